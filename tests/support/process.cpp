/*
 * Starts a child program with its output redirected to files, leaving it to the caller to wait for
 * it.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

pid_t Spawn(std::vector<std::string> args, const std::string& cwd, const std::string& out,
            const std::string& err) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is a copy of its own and outlives the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Errors are appended while output is truncated, so a log survives restarts.
  if (!err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
