// A station's logs: one per month of the readings' own time, each with its
// seqs beside it, and what any end may leave behind cut back on opening.
#include "collect/station_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

#include "common/ole_date.h"
#include "store/ion_rec.h"
#include "temp_dir.h"

namespace {

// Noon is exactly half a day in an OLE date, so the time has no rounding error. plus goes into the
// two integer fields as plus and plus + 1, so records made with different values differ in their
// bytes.
TIonRec RecOn(int year, int month, int day, int32_t plus) {
  TDateTimeParts p;
  p.Year = year;
  p.Month = month;
  p.Day = day;
  p.Hour = 12;
  return TIonRec{EncodeOleDate(p), plus, plus + 1};
}

// Eight bytes per seq in the machine's own byte order with nothing between them: {5, 6} gives 16
// bytes, 6 starting at byte 8.
std::string SeqBytes(std::initializer_list<int64_t> seqs) {
  std::string bytes;
  for (const int64_t s : seqs) bytes.append(reinterpret_cast<const char*>(&s), sizeof s);
  return bytes;
}

// The records' memory one after the other, 16 bytes each, which is compared byte for byte with a
// .dat file.
std::string RecBytes(std::initializer_list<TIonRec> recs) {
  std::string bytes;
  for (const TIonRec& r : recs) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  return bytes;
}

class StationLog : public ::testing::Test {
 protected:
  // Not created by the fixture: a test that writes files there itself has to call EnsureDirectory
  // first, and the others leave that to Append.
  std::string Dir() const { return dir_.Path() + "lab-1/"; }

  // An empty result means that Open succeeded but found no seq; a failed Open is reported as a
  // test failure with its reason.
  std::optional<int64_t> OpenLast(TStationLog& log) {
    std::optional<int64_t> last;
    std::string why;
    EXPECT_TRUE(log.Open(last, why)) << why;
    return last;
  }

  void Append(TStationLog& log, int64_t seq, const TIonRec& rec) {
    std::string why;
    EXPECT_TRUE(log.Append(seq, rec, why)) << why;
  }

  TempDir dir_;
};

TEST_F(StationLog, RecordsGoToTheLogOfTheirMonthWithTheirSeqsBeside) {
  TStationLog log(Dir());
  // The folder does not exist yet. Opening it is no error, it only yields no last seq.
  EXPECT_FALSE(OpenLast(log));
  const TIonRec nov = RecOn(2026, 11, 30, 10);
  const TIonRec dec1 = RecOn(2026, 12, 1, 20);
  const TIonRec dec2 = RecOn(2026, 12, 31, 30);
  Append(log, 7, nov);
  Append(log, 8, dec1);
  Append(log, 9, dec2);
  log.Close();
  EXPECT_EQ(ReadBytes(Dir() + "Ions_2026-11.dat"), RecBytes({nov}));
  EXPECT_EQ(ReadBytes(Dir() + "Ions_2026-11.seq"), SeqBytes({7}));
  // The first and the last day of December share one log, while 30 November, a day before the
  // first, has its own.
  EXPECT_EQ(ReadBytes(Dir() + "Ions_2026-12.dat"), RecBytes({dec1, dec2}));
  EXPECT_EQ(ReadBytes(Dir() + "Ions_2026-12.seq"), SeqBytes({8, 9}));
  // A log the program reads like any other.
  EXPECT_EQ(FileRecCount(Dir() + "Ions_2026-12.dat"), 2);
  TStationLog again(Dir());
  EXPECT_EQ(OpenLast(again), 9);
}

TEST_F(StationLog, TheLastSeqIsTheHighestOfAllMonths) {
  TStationLog log(Dir());
  // Appended without an Open before it, which Append has to allow.
  Append(log, 1, RecOn(2026, 12, 1, 1));
  // The higher seq is now in the earlier month, so taking the last seq from the newest log alone
  // would give 1 instead of 2.
  Append(log, 2, RecOn(2026, 11, 1, 2));  // the station's clock went back
  log.Close();
  TStationLog again(Dir());
  EXPECT_EQ(OpenLast(again), 2);
}

TEST_F(StationLog, WhatAnEndLeavesHalfWrittenIsCutBackOnOpening) {
  const TIonRec a = RecOn(2026, 12, 1, 1);
  const TIonRec b = RecOn(2026, 12, 2, 2);
  // records is how many whole pairs of record and seq must survive the opening.
  struct Case {
    const char* name;
    std::string dat;
    std::string seq;
    int64_t records;
  };
  // The cut-off lengths leave one whole item and a part: 20 bytes are a record of 16 and 4 bytes
  // more, 12 bytes are a seq of 8 and 4 more. In the case with zeros both files hold four items,
  // so their sizes agree and only the seqs, 0 after 6, show where the good part ends.
  const Case cases[] = {
      {"a record without its seq", RecBytes({a, b}), SeqBytes({5}), 1},
      {"a seq without its record", RecBytes({a}), SeqBytes({5, 6}), 1},
      {"half a record", RecBytes({a, b}).substr(0, 20), SeqBytes({5, 6}), 1},
      {"half a seq", RecBytes({a, b}), SeqBytes({5, 6}).substr(0, 12), 1},
      {"zeros after a power cut", RecBytes({a, b, b, b}), SeqBytes({5, 6, 0, 0}), 2},
      {"whole", RecBytes({a, b}), SeqBytes({5, 6}), 2},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no log of the case before is found on opening.
    TempDir dir;
    const std::string station = dir.Path() + "lab-1/";
    ASSERT_TRUE(EnsureDirectory(station));
    WriteBytes(station + "Ions_2026-12.dat", c.dat);
    WriteBytes(station + "Ions_2026-12.seq", c.seq);
    TStationLog log(station);
    std::optional<int64_t> last;
    std::string why;
    ASSERT_TRUE(log.Open(last, why)) << c.name << ": " << why;
    // The seqs start at 5, so one record kept gives 5 and two give 6.
    EXPECT_EQ(last, 4 + c.records) << c.name;
    EXPECT_EQ(SizeOf(station + "Ions_2026-12.dat"), c.records * kRecSize) << c.name;
    EXPECT_EQ(SizeOf(station + "Ions_2026-12.seq"), c.records * kSeqSize) << c.name;
    // Appends go on at the new end.
    ASSERT_TRUE(log.Append(10, b, why)) << c.name;
    log.Close();
    // Skipping the seqs that were kept must leave exactly the new one; a remnant of a half-written
    // seq would shift its bytes.
    EXPECT_EQ(ReadBytes(station + "Ions_2026-12.seq").substr(c.records * kSeqSize), SeqBytes({10}))
        << c.name;
  }
}

TEST_F(StationLog, ALogWithoutItsSeqsIsNeverWrittenOrCut) {
  ASSERT_TRUE(EnsureDirectory(Dir()));
  const std::string foreign = RecBytes({RecOn(2026, 12, 1, 1)});
  WriteBytes(Dir() + "Ions_2026-12.dat", foreign);
  TStationLog log(Dir());
  // The record without a .seq file neither makes Open fail nor counts towards the last seq.
  EXPECT_FALSE(OpenLast(log));
  std::string why;
  // Refused although the folder is writable, as the record is of the month whose log has no seqs.
  // The reason has to name the file that is absent.
  EXPECT_FALSE(log.Append(1, RecOn(2026, 12, 2, 2), why));
  EXPECT_NE(why.find("has no Ions_2026-12.seq"), std::string::npos) << why;
  EXPECT_EQ(ReadBytes(Dir() + "Ions_2026-12.dat"), foreign);
  // Another month is the collector's own.
  EXPECT_TRUE(log.Append(1, RecOn(2027, 1, 2, 2), why)) << why;
}

TEST_F(StationLog, AFolderThatCannotBeMadeFailsTheAppendWithAReason) {
  // The path is Dir() without its final slash, so a plain file takes the folder's name and the
  // folder cannot be created.
  WriteBytes(dir_.Path() + "lab-1", "a file where the folder should be");
  TStationLog log(Dir());
  std::string why;
  EXPECT_FALSE(log.Append(1, RecOn(2026, 12, 2, 2), why));
  EXPECT_NE(why.find("cannot make the folder"), std::string::npos) << why;
}

#ifdef __linux__
// Runs step in a child whose every pread fails with EIO, as a disk does that
// cannot give a block back; the child's exit status is step's.
int WithFailingReads(const std::function<int()>& step) {
  // A seccomp filter cannot be taken off again, so it is set in a child and the test's own reads
  // go on working.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Loads the system call's number and compares it with pread64: if equal, the next statement
    // returns EIO; if not, one statement is skipped and the call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pread64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without no_new_privs an unprivileged process may not install a filter. Status 99 tells a
    // failed setup from the steps' 0 and 1, and _exit ends the child without running the exit
    // handlers or flushing the output buffers copied from the parent.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(99);
    ::_exit(step());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which can't be mistaken for a step's success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StationLog, AReadErrorCutsNothingAndTheLogIsWholeWhenReadsWorkAgain) {
  const TIonRec a = RecOn(2026, 12, 1, 1);
  const TIonRec b = RecOn(2026, 12, 2, 2);
  // 0: refused with a reason, as it should; 1: went on as if the log were empty.
  const std::pair<const char*, std::function<int(TStationLog&)>> ways[] = {
      {"open",
       [](TStationLog& log) {
         std::optional<int64_t> last;
         std::string why;
         return !log.Open(last, why) && why.find("cannot read") != std::string::npos ? 0 : 1;
       }},
      {"append",
       [&](TStationLog& log) {
         std::string why;
         // No Open comes first, so the read that fails here is one Append makes itself.
         return !log.Append(9, b, why) && why.find("cannot read") != std::string::npos ? 0 : 1;
       }},
  };
  for (const auto& [name, way] : ways) {
    TempDir dir;
    const std::string station = dir.Path() + "lab-1/";
    ASSERT_TRUE(EnsureDirectory(station));
    WriteBytes(station + "Ions_2026-12.dat", RecBytes({a, b}));
    WriteBytes(station + "Ions_2026-12.seq", SeqBytes({7, 8}));
    // way is a structured binding, which C++17 does not let a lambda capture by its plain name,
    // hence the reference with an initializer. The log is constructed in the child, so the parent
    // shares no state with it.
    EXPECT_EQ(WithFailingReads([&, &way = way] {
                TStationLog log(station);
                return way(log);
              }),
              0)
        << name;
    // Taking the error for an empty log would have cut these files or written seq 9 into them.
    EXPECT_EQ(ReadBytes(station + "Ions_2026-12.dat"), RecBytes({a, b})) << name;
    EXPECT_EQ(ReadBytes(station + "Ions_2026-12.seq"), SeqBytes({7, 8})) << name;
    // Tried again once the disk reads: every record there, appends after them.
    TStationLog log(station);
    std::optional<int64_t> last;
    std::string why;
    ASSERT_TRUE(log.Open(last, why)) << name << ": " << why;
    // Both records count again, the last having seq 8, and the append below must land behind them.
    EXPECT_EQ(last, 8) << name;
    ASSERT_TRUE(log.Append(9, b, why)) << name << ": " << why;
    log.Close();
    EXPECT_EQ(ReadBytes(station + "Ions_2026-12.seq"), SeqBytes({7, 8, 9})) << name;
  }
}
#endif

TEST(StationFolder, DeviceNamesOfWindowsAreNoFolders) {
  // An empty problem text means the name is accepted. The device names are refused in upper, lower
  // and mixed case, but only as the whole name: COM1 is refused, COM10 and COMA are not.
  for (const char* name : {"CON", "con", "Prn", "AUX", "nul", "COM1", "com9", "LPT3"})
    EXPECT_FALSE(StationFolderProblem(name).empty()) << name;
  for (const char* name : {"lab-1", "CONSOLE", "COM10", "COMA", "nul_"})
    EXPECT_TRUE(StationFolderProblem(name).empty()) << name;
}

TEST(MonthLog, TheNameHasTheYearAndMonthOfTheLocalTime) {
  EXPECT_EQ(MonthLogName(RecOn(2026, 1, 31, 0)), "Ions_2026-01");
  // The year is padded to four digits and the month to two. The name has no extension; .dat and
  // .seq are added to it.
  EXPECT_EQ(MonthLogName(RecOn(999, 12, 1, 0)), "Ions_0999-12");
}

}  // namespace
