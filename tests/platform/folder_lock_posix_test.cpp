// The lock of a folder held by another process, as two programs hold it:
// asked across processes, freed by a kill, and a pid in the lock file that
// is not the holder's never signalled; other users' programs too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/folder_lock.h"
#include "process.h"
#include "pty_port.h"
#include "temp_dir.h"

namespace {

// The command that runs folder_lock_holder on dir: as the user uid ("": as
// this one), with the umask 077 when tight.
std::vector<std::string> HolderCommand(const std::string& dir, const std::string& uid = "",
                                       bool tight = false) {
  std::vector<std::string> args;
  if (!uid.empty()) args = {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=65534", "--clear-groups"};
  if (tight) args.insert(args.end(), {"/bin/sh", "-c", "umask 077 && exec \"$0\" \"$1\""});
  args.insert(args.end(), {VELM_LOCK_HOLDER, dir});
  return args;
}

// folder_lock_holder on a folder, its output in a file.
class THolder {
 public:
  THolder(const std::string& dir, std::string out) : THolder(HolderCommand(dir), std::move(out)) {}
  THolder(const std::vector<std::string>& command, std::string out) : out_(std::move(out)) {
    pid_ = Spawn(command, "", out_);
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

// Users who share a folder they may all write: whoever holds it first, the
// program of any other user finds it in use, also when the lock file is
// another's and may not be written, or was made under a tight umask.
TEST(FolderLockPosix, AFolderHeldByOneUserIsInUseForEveryOther) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  struct TCase {
    const char* First;  // uid; "": this one, root
    const char* Second;
    bool Tight;  // the first one's umask is 077
  };
  const TCase cases[] = {{"", "65534", false},
                         {"65534", "", false},
                         {"65534", "65533", false},
                         {"65533", "65534", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("first ") + c.First + ", second " + c.Second);
    TempDir shared;
    ASSERT_EQ(chmod(shared.Path().c_str(), 0777), 0);
    TempDir work;
    THolder first(HolderCommand(shared.Path(), c.First, c.Tight), work.Path() + "first");
    ASSERT_TRUE(first.Says("held\n"));
    THolder second(HolderCommand(shared.Path(), c.Second), work.Path() + "second");
    EXPECT_TRUE(second.Says("busy\n")) << ReadBytes(work.Path() + "second");
    second.Kill();
    first.Kill();
    THolder later(HolderCommand(shared.Path(), c.Second), work.Path() + "later");
    EXPECT_TRUE(later.Says("held\n")) << "the folder is free once its holder is gone";
  }
}

}  // namespace
