// Stored passwords of the page's users.
#include "web/password.h"

#include <gtest/gtest.h>

namespace {

TEST(Password, AHashTakesItsPasswordAndNoOther) {
  const std::string stored = HashPassword("correct horse", 1000);
  ASSERT_TRUE(ValidPasswordHash(stored)) << stored;
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_TRUE(PasswordMatches(stored, "correct horse"));
  // The password is taken exactly as given: a trailing space is not trimmed.
  EXPECT_FALSE(PasswordMatches(stored, "correct horse "));
  EXPECT_FALSE(PasswordMatches(stored, ""));
  // A fresh salt each time.
  EXPECT_NE(HashPassword("correct horse", 1000), stored);
}

TEST(Password, AStoredValueOfAnotherFormMatchesNothing) {
  const std::string hash(64, 'a');
  // Rows ending in $ get a full hash added below, so only the scheme, iteration count or salt is
  // at fault: a count of zero, negative, too large or with a letter, a salt with a non-hex digit,
  // an odd number of digits or none. The last row lacks the hash field altogether.
  const char* bad[] = {
      "",
      "secret",
      "pbkdf2-sha1$1000$00ff$",
      "pbkdf2-sha256$0$00ff$",
      "pbkdf2-sha256$-1$00ff$",
      "pbkdf2-sha256$99999999999$00ff$",
      "pbkdf2-sha256$1000x$00ff$",
      "pbkdf2-sha256$1000$0gff$",
      "pbkdf2-sha256$1000$0ff$",
      "pbkdf2-sha256$1000$$",
      "pbkdf2-sha256$1000$00ff",
  };
  for (const char* b : bad) {
    // Each wrong in one part only, the hash made whole where it is missing.
    const std::string v = std::string(b) + (std::string_view(b).ends_with('$') ? hash : "");
    EXPECT_FALSE(ValidPasswordHash(v)) << v;
    EXPECT_FALSE(PasswordMatches(v, "")) << v;
  }
  // 62 hex digits are one byte short of a SHA-256 result. The next line, with all 64, shows that
  // the salt 00ff and the count 1000 used in the rows are themselves accepted.
  EXPECT_FALSE(ValidPasswordHash("pbkdf2-sha256$1000$00ff$" + hash.substr(2)));
  EXPECT_TRUE(ValidPasswordHash("pbkdf2-sha256$1000$00ff$" + hash));
}

}  // namespace
