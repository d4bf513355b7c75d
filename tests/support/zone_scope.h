// The local zone set through TZ, which only the C library of Linux reads at
// run time.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// TZ for the life of the object, restored afterwards. Set while no other
// thread reads the local time.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};
