// The folders the program keeps its files in.
#pragma once

#include <string>

// The folder of the program's own file (its real path), ending in '/'.
std::string ExecutableDir();
// The user's folder for the program's files, ending in '/': $XDG_DATA_HOME/velm/
// (by default ~/.local/share/velm/) on Linux, %LOCALAPPDATA%\velm\ on Windows;
// "" when the system names none.
std::string UserDataDir();
// Whether a file can be created in dir now: tried, since permission bits
// do not tell of read-only disks or of the rights root has.
bool FolderWritable(const std::string& dir);
