// The password as Windows keeps it: sealed with the user's key.
#include <gtest/gtest.h>

#include "net/settings.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace {

TEST(NetworkFileOnWindows, ThePasswordIsStoredSealedAndAPlainOneIsRead) {
  TempDir dir;
  const std::string path = dir.Path() + kNetworkFileName;
  TPublishSettings s;
  s.Username = "lab1";
  s.Password = "secret one";
  std::string why;
  ASSERT_TRUE(SavePublishSettings(path, s, why)) << why;
  const std::string text = ReadBytes(path);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // The plain entry stays in the file but empty; the sealed text has an entry of its own, from
  // which loading restores the password.
  EXPECT_NE(text.find("\npassword=\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\npassword_protected="), std::string::npos) << text;
  EXPECT_EQ(LoadPublishConfig(path).Settings.Password, "secret one");

  WriteBytes(path, "[publish]\nusername=lab1\npassword=typed by hand\n");
  EXPECT_EQ(LoadPublishConfig(path).Settings.Password, "typed by hand");
  // A sealed value that cannot be opened is reported, not taken as an empty password. The message
  // also goes before the one for publishing being switched off, which this file without an enabled
  // line would otherwise give.
  WriteBytes(path, "[publish]\nusername=lab1\npassword_protected=AAAA\n");
  EXPECT_EQ(LoadPublishConfig(path).Problem,
            "the stored password cannot be read by this user; type it again");
}

}  // namespace
