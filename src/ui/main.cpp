/*
 * Parses the command line and either answers it on the spot or hands over to RunProgram, whose
 * result becomes the exit status. Help and version go to standard output and end with 0. A wrong
 * command line puts its error and the usage text on standard error and ends with 2.
 */
#include <cstdio>

#include "platform/program_args.h"
#include "store/command_line.h"
#include "ui/program.h"

namespace {

constexpr char kUsage[] =
    "usage: velm [--dir FOLDER]\n"
    "       velm --help | --version\n"
    "\n"
    "Logs and charts the readings of the Velmora 7k air-ion counter.\n"
    "  --dir FOLDER  keep the program's files in FOLDER: DATA, User, velm.cfg,\n"
    "                velm-network.ini and ports. FOLDER is made when missing; a\n"
    "                relative one is taken from the current folder. Without it\n"
    "                the files are beside the program or in the user's data folder.\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "One program per folder: started on a folder whose program is running, velm\n"
    "brings that one's windows to the front and ends.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything opens a window or touches a file.
  const TCommandLine line = ParseCommandLine(ProgramArgs(argc, argv));
  switch (line.Command) {
    case TCommand::Help:
      std::fputs(kUsage, stdout);
      return 0;
    case TCommand::Version:
      // VELM_VERSION has to be a string literal, since the compiler joins it to the text before
      // it.
      std::puts("velm " VELM_VERSION);
      return 0;
    case TCommand::Wrong:
      std::fprintf(stderr, "velm: %s\n%s", line.Error.c_str(), kUsage);
      return 2;
    case TCommand::Run:
      break;
  }
  return RunProgram(argv[0], line.Dir);
}
