// Log files where only Linux can make the case: FIFOs, file-size limits.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "log_file_fixture.h"

namespace {

TEST_F(LogFile, FifoHoldsNoRecords) {
  mkfifo(PathOf("fifo").c_str(), 0644);
  ExpectNoRecords("fifo");
}

TEST_F(CounterLog, AppendNeverLeavesAPartialRecord) {
  WriteSyntheticLog(CounterFile, 3);
  // Room for half a record more, as on a disk that fills up.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  limit.rlim_cur = 3 * 16 + 8;
  setrlimit(RLIMIT_FSIZE, &limit);
  AppendCounterRec({45000.0, 1, 2});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(SizeOf(CounterFile), 3 * 16);
  AppendCounterRec({45000.0, 1, 2});
  EXPECT_EQ(FileRecCount(CounterFile), 4);
}

}  // namespace
