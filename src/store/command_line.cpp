/*
 * Reads the arguments from left to right into one TCommandLine. Help, version and the first
 * mistake return at once, so whatever follows them is not looked at.
 */
#include "store/command_line.h"

#include "platform/files.h"

namespace {

TCommandLine Wrong(std::string error) {
  return {TCommand::Wrong, "", std::move(error)};
}

// A word after --dir that is no folder: none at all, an empty one, or the
// next option.
bool NoFolder(const std::vector<std::string>& args, size_t at) {
  // The range test must come first. Passing all three also guarantees the caller a first character
  // to look at.
  return at >= args.size() || args[at].empty() || args[at][0] == '-';
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") return {TCommand::Help, "", ""};
    if (arg == "--version") return {TCommand::Version, "", ""};
    if (arg != "--dir")
      return Wrong((arg.starts_with('-') ? "unknown option " : "unexpected argument ") + arg);
    // An accepted --dir leaves Dir non-empty, so a filled Dir marks an earlier one.
    if (!line.Dir.empty()) return Wrong("--dir given twice");
    if (NoFolder(args, i + 1)) return Wrong("--dir needs a folder");
    // Steps over the folder, which the loop would otherwise take for an unexpected argument.
    const std::string& folder = args[++i];
    if (folder[0] == '~')
      return Wrong("the folder " + folder + " starts with ~, which is not expanded here;" +
                   " write the whole path");
    line.Dir = NormalPath(folder);
    if (line.Dir.empty()) return Wrong("the folder " + folder + " cannot be found from here");
    // "/data" becomes "/data/", while "/" stays as it is.
    if (line.Dir.back() != '/') line.Dir += '/';
  }
  return line;
}
