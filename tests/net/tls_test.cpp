/*
 * Runs NumericIpv4 over a table of host texts and expects either the dotted address they stand for
 * or no result, which marks the text as a host name.
 */
#include "net/tls.h"

#include <gtest/gtest.h>

namespace {

// The resolver connects to these forms as to the address beside them; the
// certificate must be checked for that address.
TEST(NumericIpv4, ReadsEveryFormTheResolverTakesAndNothingElse) {
  // The last part fills all bytes that are left: in 10.0x10203 it is 0x010203 and gives 1.2.3. So
  // 1.16777216 is one too many for three bytes. A leading 0 means octal, making 010 an 8 and 08 no
  // number.
  const struct {
    const char* host;
    const char* address;  // nullptr: a host name
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0X7F000001", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"127.0.0.010", "127.0.0.8"},
      {"10.0x10203", "10.1.2.3"},
      {"0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"4294967295", "255.255.255.255"},
      {"4294967296", nullptr},
      {"256.1", nullptr},
      {"1.16777216", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3.4.5", nullptr},
      {"08.1", nullptr},
      {"0x", nullptr},
      {"0xg", nullptr},
      {"127..1", nullptr},
      {"127.1.", nullptr},
      {".1", nullptr},
      {"", nullptr},
      {"localhost", nullptr},
      {"1e3", nullptr},
      {"127.0.0.1 ", nullptr},
      {"::1", nullptr},
      {"00000000000000000000000001", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> a = NumericIpv4(c.host);
    if (c.address == nullptr) {
      EXPECT_FALSE(a) << c.host << " -> " << a.value_or("");
    } else {
      // A missing result is compared as the word none, so it fails with a readable message instead
      // of reading an empty optional.
      EXPECT_EQ(a.value_or("none"), c.address) << c.host;
    }
  }
}

}  // namespace
