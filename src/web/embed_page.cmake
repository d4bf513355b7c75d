# Writes OUT, a C++ source of the page's files (FILES, paths between '|'),
# each as bytes under its file name, for PageFile (api.h).
set(arrays "")
set(entries "")
set(n 0)
string(REPLACE "|" ";" files "${FILES}")
foreach(path ${files})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  # A 0 at the end, so that an empty file makes an array too.
  # Unsigned: UTF-8 bytes above 0x7f do not fit a signed char.
  string(APPEND arrays "const unsigned char kFile${n}[] = {${bytes}0};\n")
  string(APPEND entries
    "      {\"${name}\", std::string(reinterpret_cast<const char*>(kFile${n}), ${length})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp
  "// Made by embed_page.cmake from src/web/page; not to be edited.\n"
  "#include <map>\n#include <string>\n\n#include \"web/api.h\"\n\n"
  "namespace {\n\n${arrays}\n"
  "const std::map<std::string, std::string>& Files() {\n"
  "  static const std::map<std::string, std::string> files = {\n${entries}  };\n"
  "  return files;\n}\n\n}  // namespace\n\n"
  "const std::string* PageFile(const std::string& name) {\n"
  "  const auto it = Files().find(name);\n"
  "  return it == Files().end() ? nullptr : &it->second;\n}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
