/*
 * Writes the collector's lines with their time and holds back repeated refusals: Refused writes
 * the first of a kind and counts the rest, and Tick writes the count and forgets the kind after a
 * minute.
 */
#include "collect/journal.h"

#include <cstdio>

#include "common/ole_date.h"
#include "common/text.h"

namespace {

constexpr auto kHoldFor = std::chrono::minutes(1);

}  // namespace

std::string Printable(std::string_view text, size_t max) {
  std::string out;
  // Works byte by byte, so one two-byte UTF-8 letter becomes two question marks.
  for (const char c : text.substr(0, max)) out += c >= ' ' && c <= '~' ? c : '?';
  if (text.size() > max) out += "...";
  return out;
}

TJournal::TJournal(TSink sink) : sink_(std::move(sink)) {
  if (!sink_) {
    sink_ = [](const std::string& line) {
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    };
  }
}

void TJournal::Line(std::string_view text) {
  std::string line = Rfc3339Text(NowOle());
  line.append(" ").append(text).append("\n");
  sink_(line);
}

void TJournal::Refused(const std::string& kind, std::string_view text, TClock::time_point now) {
  // First closes any minute that is over, so this refusal opens a new one instead of joining the
  // old count.
  Tick(now);
  const auto [it, first] = kinds_.try_emplace(kind, TKind{now, 0});
  if (first) {
    Line(text);
  } else {
    ++it->second.Held;
  }
}

void TJournal::Tick(TClock::time_point now) {
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now - it->second.Since < kHoldFor) {
      ++it;
      continue;
    }
    if (it->second.Held > 0) {
      Line(std::to_string(it->second.Held) +
           " more messages refused in the last minute: " + it->first);
    }
    it = kinds_.erase(it);
  }
}
