/*
 * Copies argv without its first entry; argc 0 gives an empty list.
 */
#include "platform/program_args.h"

std::vector<std::string> ProgramArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
