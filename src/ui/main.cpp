#include <algorithm>
#include <cstdio>
#include <string_view>

#include "ui/program.h"

int main(int argc, char** argv) {
  // Answered before anything opens a window or touches a file.
  if (std::find(argv + 1, argv + argc, std::string_view("--version")) != argv + argc) {
    std::puts("velm " VELM_VERSION);
    return 0;
  }
  return RunProgram(argc, argv);
}
