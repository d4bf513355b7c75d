// One program per folder: the lock of a folder and the show requests of a
// later program to the holder. Locks are per object, so one process plays
// both programs here.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "platform/files.h"
#include "pty_port.h"
#include "temp_dir.h"

namespace {

TEST(FolderLock, OneHolderPerFolderUntilItLetsGo) {
  TempDir lab1;
  TempDir lab2;
  std::optional<TFolderLock> first(std::in_place, lab1.Path());
  ASSERT_EQ(first->Claim(), TFolderClaim::Held);
  EXPECT_EQ(TFolderLock(lab1.Path()).Claim(), TFolderClaim::Busy);
  EXPECT_EQ(TFolderLock(lab1.Path() + "./").Claim(), TFolderClaim::Busy) << "another spelling";
  EXPECT_EQ(TFolderLock(lab2.Path()).Claim(), TFolderClaim::Held) << "another folder is free";
  first.reset();
  EXPECT_TRUE(FileExists(lab1.Path() + "velm.lock"));
  EXPECT_EQ(TFolderLock(lab1.Path()).Claim(), TFolderClaim::Held) << "the file left blocks nothing";
}

TEST(FolderLock, ALaterProgramAsksTheHolderToShowItsWindows) {
  TempDir dir;
  const TFolderLock holder(dir.Path());
  const TFolderLock later(dir.Path());
  ASSERT_EQ(later.Claim(), TFolderClaim::Busy);
  EXPECT_FALSE(holder.AskHolderToShow()) << "a holder asks no one";
  // Asked while no one serves the requests yet, as during the holder's
  // start-up: kept until then.
  EXPECT_TRUE(later.AskHolderToShow());
  std::atomic<int> shown{0};
  RouteShowRequests([&] { ++shown; });
  EXPECT_TRUE(WaitUntil([&] { return shown >= 1; }));
  EXPECT_TRUE(later.AskHolderToShow());
  EXPECT_TRUE(WaitUntil([&] { return shown >= 2; }));
  RouteShowRequests(nullptr);
}

TEST(FolderLock, NoLockWhereTheLockFileCannotBeOpened) {
  TempDir dir;
  ASSERT_TRUE(EnsureDirectory(dir.Path() + "velm.lock"));
  const TFolderLock lock(dir.Path());
  EXPECT_EQ(lock.Claim(), TFolderClaim::None);
  EXPECT_FALSE(lock.AskHolderToShow());
  EXPECT_EQ(TFolderLock(dir.Path() + "missing/").Claim(), TFolderClaim::None);
}

}  // namespace
