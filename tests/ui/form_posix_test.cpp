// The main window and the program's ends where only Linux can make the
// case: signals, file-size limits, a forked child.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

#include "platform/orderly_end.h"
#include "store/ion_rec.h"
#include "ui/graf.h"
#include "ui/program.h"
#include "ui_fixture.h"

namespace {

// The close ends the program's event loop, as it ends the program's own;
// one left ending would end the next test's loops at once.
TEST_F(FormTest, InterruptClosesTheMainWindowLikeItsCloseBox) {
  Start();
  InstallStopRoute();
  ASSERT_TRUE(Form1->isVisible());
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  bound.start(5000);
  raise(SIGINT);
  EXPECT_EQ(QCoreApplication::exec(), 0) << "ended by the close";
  bound.stop();
  EXPECT_FALSE(Form1->isVisible());
}

// A file-size limit (ulimit -f, a quota set that way) crossed by an append:
// the write fails and the half record is cut back; the program lives on.
TEST(SignalHandlersTest, FileSizeLimitFailsTheAppendInsteadOfEndingTheProgram) {
  TempDir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InstallStopRequests();
    InitStoreIn(dir.Path());
    const rlimit limit{5 * 16 + 8, 5 * 16 + 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int32_t i = 0; i < 8; ++i) AppendCounterRec(SyntheticRec(i));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(SizeOf(dir.Path() + "DATA/Ions.dat"), 5 * 16);
}

}  // namespace
