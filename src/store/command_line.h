// The program's command line: velm [--dir FOLDER], velm --help, velm --version.
#pragma once

#include <string>
#include <vector>

enum class TCommand { Run, Help, Version, Wrong };

struct TCommandLine {
  TCommand Command = TCommand::Run;
  // Run: the folder of --dir, absolute and ending in '/'; "" for the folder
  // the program chooses itself (FilesFolder).
  std::string Dir;
  // Wrong: what is wrong, for the user.
  std::string Error;
};

// args: the arguments after the program's name, UTF-8, read in order. The
// first --help or --version ends the reading. An unknown option, any other
// word, a second --dir and a --dir without a folder are wrong; so is a
// folder starting with '~', which no shell expanded and which would
// otherwise become a folder named "~". A relative folder is taken from the
// current folder.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);
