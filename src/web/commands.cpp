/*
 * Runs the two terminal commands: results go to stdout, complaints to stderr, and the return value
 * is the exit status, 0 or 1.
 */
#include "web/commands.h"

#include <cstdio>
#include <iostream>

#include "platform/files.h"
#include "web/password.h"
#include "web/stations.h"

int PrintStatus(const std::string& folder) {
  // StationNames and ViewStation get the folder with a closing slash; messages show it as it was
  // given.
  const std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  if (!DirectoryExists(dir)) {
    std::fprintf(stderr, "velm-collect: no folder %s\n", NativePath(folder).c_str());
    return 1;
  }
  std::vector<TStationView> views;
  const int64_t now = NowUtcMs();
  for (const std::string& name : StationNames(dir)) views.push_back(ViewStation(dir, name, now));
  if (views.empty()) {
    std::printf("no stations in %s\n", NativePath(folder).c_str());
    return 0;
  }
  std::fputs(StatusTable(views).c_str(), stdout);
  return 0;
}

int PrintPasswordHash() {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::fputs("velm-collect: no password on stdin\n", stderr);
    return 1;
  }
  // Input with Windows line ends keeps a '\r' after getline; left in, it would become part of the
  // password and the login would fail.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  const std::string hash = HashPassword(password);
  if (hash.empty()) {
    std::fputs("velm-collect: the system gives no random numbers for a salt\n", stderr);
    return 1;
  }
  std::puts(hash.c_str());
  return 0;
}
