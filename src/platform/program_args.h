// The program's command line.
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name, in UTF-8: argv on Linux; on
// Windows the wide command line, since argv there is in the ANSI code page,
// which cannot spell every folder name.
std::vector<std::string> ProgramArgs(int argc, char** argv);
