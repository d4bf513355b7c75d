// The collector's journal: one line per event on stderr, each with the local
// time, which systemd's journal keeps. Refused messages come from outside,
// so a flood of them must not flood the journal: the first of each kind is
// written, the rest only counted, once a minute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class TJournal {
 public:
  using TSink = std::function<void(const std::string& line)>;
  using TClock = std::chrono::steady_clock;

  // sink takes whole lines, the time in front; empty: stderr.
  explicit TJournal(TSink sink = {});

  void Line(std::string_view text);
  // A message refused, kind saying why in a few fixed words.
  void Refused(const std::string& kind, std::string_view text, TClock::time_point now);
  // Writes the counts of the refusals held back for a minute.
  void Tick(TClock::time_point now);

 private:
  struct TKind {
    TClock::time_point Since;
    int64_t Held = 0;
  };

  TSink sink_;
  std::map<std::string, TKind> kinds_;
};

// Outside text as it may appear in a line: printable ASCII, at most max
// bytes, anything else as '?'.
std::string Printable(std::string_view text, size_t max = 120);
