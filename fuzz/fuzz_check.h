// What every fuzz target shares: a failed invariant aborts with its text, and
// the program's own run-time errors end a step the way they end an action of
// the program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/checked.h"

#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

// Runs step and tells whether it completed. An overflow or a bound stops it
// with ERunError, which is expected; any other error escapes as a finding.
template <typename F>
bool CompletesOrStops(F&& step) {
  try {
    step();
    return true;
  } catch (const ERunError& e) {
    const std::string what = e.what();
    if (what != "Integer overflow" && what != "Range check error") throw;
    return false;
  }
}
