// velm-collect's commands of the page's side, for administrators on a
// terminal. Each gives the program's exit status.
#pragma once

#include <string>

// --status FOLDER: every station of the folder, one line each.
int PrintStatus(const std::string& folder);
// --hash-password: the first line of stdin as the value of a user= line.
int PrintPasswordHash();
