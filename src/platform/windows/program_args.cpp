#include "platform/program_args.h"

#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shellapi.h>

#include "platform/windows/wide.h"

std::vector<std::string> ProgramArgs(int, char**) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; args != nullptr && i < count; ++i) out.push_back(Utf8(args[i]));
  LocalFree(args);
  return out;
}
