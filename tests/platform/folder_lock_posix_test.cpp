// The lock of a folder held by another process, as two programs hold it:
// asked across processes, freed by a kill, and a pid in the lock file that
// is not the holder's never signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "platform/folder_lock.h"
#include "process.h"
#include "pty_port.h"
#include "temp_dir.h"

namespace {

// folder_lock_holder on a folder, its output in a file.
class THolder {
 public:
  THolder(const std::string& dir, std::string out) : out_(std::move(out)) {
    pid_ = Spawn({VELM_LOCK_HOLDER, dir}, "", out_);
  }
  ~THolder() { Kill(); }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;

  bool Says(const std::string& text) {
    return WaitUntil([&] { return ReadBytes(out_) == text; });
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

TEST(FolderLockPosix, AHolderElsewhereIsAskedAndAKillFreesTheFolder) {
  TempDir dir;
  TempDir work;
  THolder holder(dir.Path(), work.Path() + "said");
  ASSERT_TRUE(holder.Says("held\n"));
  const TFolderLock later(dir.Path());
  ASSERT_EQ(later.Claim(), TFolderClaim::Busy);
  EXPECT_TRUE(later.AskHolderToShow());
  EXPECT_TRUE(holder.Says("held\nshown\n"));
  holder.Kill();
  EXPECT_EQ(TFolderLock(dir.Path()).Claim(), TFolderClaim::Held);
}

TEST(FolderLockPosix, APidInTheLockFileThatIsNotTheHoldersIsNeverSignalled) {
  TempDir dir;
  TempDir work;
  THolder holder(dir.Path(), work.Path() + "said");
  ASSERT_TRUE(holder.Says("held\n"));
  // Would end by the show signal, which it does not catch.
  const pid_t bystander = Spawn({"/bin/sleep", "60"});
  ASSERT_GT(bystander, 0);
  for (const std::string& text : {std::to_string(bystander) + "\n", std::string("12ab\n")}) {
    SCOPED_TRACE(text);
    WriteBytes(dir.Path() + "velm.lock", text);
    const TFolderLock later(dir.Path());
    ASSERT_EQ(later.Claim(), TFolderClaim::Busy);
    EXPECT_FALSE(later.AskHolderToShow());
  }
  EXPECT_EQ(waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander lives";
  EXPECT_EQ(ReadBytes(work.Path() + "said"), "held\n");
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
}

}  // namespace
