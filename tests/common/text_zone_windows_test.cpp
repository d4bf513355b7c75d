// The zone through the C runtime's TZ, which takes US rules of summer time:
// the same offsets of the repeated hour through Windows' local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/ole_date.h"
#include "common/text.h"

namespace {

// Sets TZ for its lifetime and then puts the old value back, so that later tests see the zone they
// started with.
class CrtZone {
 public:
  explicit CrtZone(const char* tz) {
    // Copied before TZ is changed, as the pointer from getenv may not outlast that.
    if (const char* old = std::getenv("TZ")) old_ = old;
    _putenv_s("TZ", tz);
    _tzset();
  }
  ~CrtZone() {
    // An empty value makes _putenv_s remove the variable, which restores a TZ that was not set.
    _putenv_s("TZ", old_ ? old_->c_str() : "");
    _tzset();
  }
  CrtZone(const CrtZone&) = delete;
  CrtZone& operator=(const CrtZone&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(StampAfter, TheLogsOrderTellsThePassesApartWithWindowsLocalTime) {
  struct Step {
    TDateTimeParts when;
    const char* text;
  };
  // 01:00:00 after 01:59:59 can only be the second pass, hence -05:00 from there on. 02:30 on 8
  // March does not exist and keeps the offset before the change.
  const std::vector<Step> night = {
      {{2026, 11, 1, 0, 59, 59, 0}, "2026-11-01T00:59:59.000-04:00"},
      {{2026, 11, 1, 1, 30, 0, 0}, "2026-11-01T01:30:00.000-04:00"},
      {{2026, 11, 1, 1, 59, 59, 0}, "2026-11-01T01:59:59.000-04:00"},
      {{2026, 11, 1, 1, 0, 0, 0}, "2026-11-01T01:00:00.000-05:00"},
      {{2026, 11, 1, 1, 45, 0, 0}, "2026-11-01T01:45:00.000-05:00"},
      {{2026, 11, 1, 2, 0, 0, 0}, "2026-11-01T02:00:00.000-05:00"},
      {{2026, 3, 8, 1, 59, 59, 0}, "2026-03-08T01:59:59.000-05:00"},
      {{2026, 3, 8, 2, 30, 0, 0}, "2026-03-08T02:30:00.000-05:00"},
      {{2026, 3, 8, 3, 0, 0, 0}, "2026-03-08T03:00:00.000-04:00"},
  };
  const CrtZone zone("EST5EDT");
  std::optional<TLocalStamp> before;
  for (const Step& step : night) {
    const TLocalStamp stamp = StampAfter(EncodeOleDate(step.when), before);
    EXPECT_EQ(Rfc3339Text(stamp.Time, stamp.Offset), step.text);
    // Without the previous stamp, the second pass could not be told from the first.
    before = stamp;
  }
}

}  // namespace
