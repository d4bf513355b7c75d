// Permissions as Linux keeps them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "net/settings.h"
#include "platform/files.h"
#include "temp_dir.h"

namespace {

// The password is never readable by others, not even while the file is
// being written: it is created 0600, also over an old world-readable file
// and over a stale temporary one.
TEST(NetworkFilePermissions, OwnerOnlyFromTheStart) {
  TempDir dir;
  const std::string path = dir.Path() + kNetworkFileName;
  WriteBytes(path, "[publish]\n");
  WriteBytes(path + ".tmp", "stale");
  chmod(path.c_str(), 0644);
  chmod((path + ".tmp").c_str(), 0666);
  const mode_t old = umask(0);
  TPublishSettings s;
  s.Username = "u";
  s.Password = "secret";
  std::string why;
  const bool saved = SavePublishSettings(path, s, why);
  umask(old);
  ASSERT_TRUE(saved) << why;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(FileExists(path + ".tmp"));
  EXPECT_EQ(LoadPublishConfig(path).Settings.Password, "secret");
}

}  // namespace
