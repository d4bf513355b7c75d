// Child programs of the tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts args[0] with args in cwd (empty: here), its output to out and its
// errors to err (empty: ours); -1 when it cannot be started.
pid_t Spawn(std::vector<std::string> args, const std::string& cwd = "",
            const std::string& out = "/dev/null", const std::string& err = "");
