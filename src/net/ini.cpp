/*
 * Turns settings text into sections of name and value pairs and writes a single section back as
 * text. ReadIniFile checks that the file exists and is small enough, loads it and passes it to
 * ParseIni, which adds each pair to the section opened last. A refusal comes back as a TIniFile
 * with no sections and a filled Error, so callers have to test Error before taking an empty result
 * for an empty file. Lookups run in file order and compare names exactly, case included.
 */
#include "net/ini.h"

#include <algorithm>

#include "platform/files.h"

namespace {

// The carriage return is in the set because ParseIni splits at '\n' alone, so lines of a CRLF file
// still end in one.
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

TIniFile Refuse(size_t line, const std::string& why) {
  TIniFile f;
  f.Error = "line " + std::to_string(line) + ": " + why;
  return f;
}

}  // namespace

// The pointer leads into Values and is valid only until Values changes. For a name on several
// lines it is the first value.
const std::string* TIniSection::Find(std::string_view name) const {
  const auto it =
      std::find_if(Values.begin(), Values.end(), [&](const auto& v) { return v.first == name; });
  return it == Values.end() ? nullptr : &it->second;
}

std::vector<std::string> TIniSection::All(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [n, v] : Values)
    if (n == name) all.push_back(v);
  return all;
}

const TIniSection* TIniFile::Section(std::string_view name) const {
  const auto it = std::find_if(Sections.begin(), Sections.end(),
                               [&](const TIniSection& s) { return s.Name == name; });
  return it == Sections.end() ? nullptr : &*it;
}

TIniFile ParseIni(std::string_view text, const std::vector<std::string_view>& lists) {
  if (text.find('\0') != std::string_view::npos) return Refuse(1, "not a UTF-8 text file");
  // The byte order mark some editors put first.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  TIniFile f;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = Trim(text.substr(at, end - at));
    // After a last line without '\n' this lands one past the end and stops the loop: "a\nb" gives
    // at = 2, then 4, with size 3.
    at = end + 1;
    ++number;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      f.Sections.push_back({std::string(Trim(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    // The first '=' splits, so "key=a=b" has the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || f.Sections.empty())
      return Refuse(number, "not [section] or name=value");
    const std::string name(Trim(line.substr(0, eq)));
    TIniSection& section = f.Sections.back();
    const bool list = std::find(lists.begin(), lists.end(), name) != lists.end();
    // Only the current section is searched. A repeated header opens a second section of that name,
    // which Section() never returns.
    if (!list && section.Find(name) != nullptr) return Refuse(number, name + " given twice");
    section.Values.emplace_back(name, std::string(Trim(line.substr(eq + 1))));
  }
  return f;
}

std::optional<TIniFile> ReadIniFile(const std::string& path,
                                    const std::vector<std::string_view>& lists) {
  if (!FileExists(path)) return std::nullopt;
  const TFile file = OpenRegular(path, TFileAccess::Read);
  const int64_t size = file.IsOpen() ? file.Size() : -1;
  TIniFile refused;
  if (size < 0) {
    refused.Error = "cannot be read";
    return refused;
  }
  if (size > static_cast<int64_t>(kMaxIniSize)) {
    refused.Error = "too large for a settings file";
    return refused;
  }
  std::string text(static_cast<size_t>(size), '\0');
  const int64_t n = file.ReadAt(0, text.data(), text.size());
  // A short read, as when the file shrinks after Size(), is refused instead of parsing the zero
  // bytes left over.
  if (n != size) {
    refused.Error = "cannot be read";
    return refused;
  }
  return ParseIni(text, lists);
}

std::string IniText(const TIniSection& section) {
  std::string text = "[" + section.Name + "]\n";
  for (const auto& [name, value] : section.Values) text += name + "=" + value + "\n";
  return text;
}
