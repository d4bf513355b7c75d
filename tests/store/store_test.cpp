/*
 * Starts the store in a folder of the test's own and checks what is then on disk: the reading log,
 * its archives and the settings file. A start that finds more than 1000000 records of 16 bytes
 * keeps the newest 800000 in the log and moves the older ones to a dated archive. The tests work
 * through the store's globals, such as Cfg and CfgFile, and swap RenameFile to make the last step
 * of a write fail. Synthetic records carry their own index in Plus, so a lost, repeated or
 * misplaced record can be told apart.
 */
#include "store/store.h"

#include <cmath>

#include "common/ole_date.h"
#include "store_fixture.h"

namespace {

TEST_F(Store, FirstStartInAnEmptyFolder) {
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(fs::is_directory(dir_.Path() + "DATA"));
  EXPECT_TRUE(fs::is_directory(dir_.Path() + "User"));
  // SizeOf gives -1 for a missing file, so 0 proves that the start has created an empty log.
  EXPECT_EQ(SizeOf(Log()), 0);
  EXPECT_EQ(CounterFile, Log());
  EXPECT_EQ(InputFile, CounterFile);
  EXPECT_EQ(CfgFile, dir_.Path() + "velm.cfg");
  EXPECT_EQ(BmpFile, dir_.Path() + "User/Ions.bmp");
  EXPECT_EQ(TxtFile, dir_.Path() + "User/Ions.txt");
  EXPECT_FALSE(LoadCfg());
}

TEST_F(Store, TrimKeepsTheNewestRecordsAndArchivesTheRest) {
  // 1000000 records are still left alone; one more triggers the trim to 800000 * 16 = 12800000
  // bytes. The 8 extra bytes are half a record at the end, which stays behind the kept records.
  const struct {
    int32_t records;
    int extra;
    int64_t sizeAfter;
  } cases[] = {{1000000, 0, 16000000}, {1000001, 0, 12800000}, {1000001, 8, 12800008}};
  for (const auto& c : cases) {
    MakeLog(c.records, c.extra);
    InitStoreIn(dir_.Path());
    EXPECT_EQ(SizeOf(Log()), c.sizeAfter) << c.records;
    // With 1000001 records the log now begins at record 200001, and records 0 to 200000 are in the
    // archive.
    const int32_t first = c.records > 1000000 ? c.records - 800000 : 0;
    EXPECT_EQ(ReadAvgRec(Log(), 0, 1).Plus, first);
    EXPECT_EQ(ReadAvgRec(Log(), int32_t(c.sizeAfter / 16) - 1, 1).Plus, c.records - 1);
    EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));
    if (first == 0) {
      EXPECT_TRUE(Archives().empty());
      continue;
    }
    EXPECT_EQ(Archives(), std::vector<std::string>{kFirstArchive});
    EXPECT_EQ(SizeOf(Data() + kFirstArchive), 200001 * 16);
    ExpectEachRecordOnce(c.records);
  }
}

TEST_F(Store, SecondTrimAddsASecondArchive) {
  MakeLog(1000001);
  InitStoreIn(dir_.Path());
  // The log holds records 200001 to 1000000 after the first trim. Another 200001 bring it to
  // 1000001 again, so records 200001 to 400001 leave it; the last of them lies 4.6 days after
  // 2009-07-06, hence the 10th in the name.
  AppendToLog(1000001, 1200002);
  InitStoreIn(dir_.Path());
  EXPECT_EQ(Archives(),
            (std::vector<std::string>{kFirstArchive, "Ions_2009-07-08_2009-07-10.dat"}));
  EXPECT_EQ(FileRecCount(Log()), 800000);
  ExpectEachRecordOnce(1200002);
}

TEST_F(Store, ExistingArchiveNamesAreNeverOverwritten) {
  MakeLog(1000001);
  // The plain name and the one with _2 are both taken, so the archive has to go to _3.
  WriteBytes(Data() + kFirstArchive, "mine");
  WriteBytes(Data() + "Ions_2009-07-06_2009-07-08_2.dat", "mine too");
  InitStoreIn(dir_.Path());
  EXPECT_EQ(ReadBytes(Data() + kFirstArchive), "mine");
  EXPECT_EQ(ReadBytes(Data() + "Ions_2009-07-06_2009-07-08_2.dat"), "mine too");
  EXPECT_EQ(SizeOf(Data() + "Ions_2009-07-06_2009-07-08_3.dat"), 200001 * 16);
  EXPECT_EQ(FileRecCount(Log()), 800000);
}

TEST(ArchiveName, LocalDatesOfFirstAndLastRecord) {
  const double today = 46000.7;  // 2025-12-09
  const double nan = std::nan("");
  // The limits of a plausible time lie between the rows: -0.5 and 100000.5 keep their own dates,
  // while -0.6, 100001.5, 1e300 and NaN are replaced by the date of today. The number n is added
  // to the name from 2 on.
  const struct {
    TIonRec first, last;
    int n;
    const char* name;
  } cases[] = {
      {{40000.0, 1, 1}, {40002.31, 1, 1}, 1, "Ions_2009-07-06_2009-07-08.dat"},
      {{40000.0, 1, 1}, {40002.31, 1, 1}, 2, "Ions_2009-07-06_2009-07-08_2.dat"},
      {{40000.99, 1, 1}, {40000.999999, 1, 1}, 12, "Ions_2009-07-06_2009-07-06_12.dat"},
      {{nan, 1, 1}, {40002.31, 1, 1}, 1, "Ions_2025-12-09_2009-07-08.dat"},
      {{-0.5, 1, 1}, {100001.5, 1, 1}, 1, "Ions_1899-12-30_2025-12-09.dat"},
      {{-0.6, 1, 1}, {100000.5, 1, 1}, 1, "Ions_2025-12-09_2173-10-14.dat"},
      // Only the time counts: implausible values keep their date.
      {{40000.0, -1, 1000000}, {1e300, 1, 1}, 1, "Ions_2009-07-06_2025-12-09.dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveName(c.first, c.last, today, c.n), c.name) << c.first.Time;
  }
}

TEST_F(Store, ImplausibleTimesAreNamedWithTheDateOfTheTrim) {
  MakeLog(1000001);
  const TIonRec broken{std::nan(""), 0, 0};
  std::string bytes = ReadBytes(Log());
  bytes.replace(0, sizeof broken, reinterpret_cast<const char*>(&broken), sizeof broken);
  WriteBytes(Log(), bytes);
  // Midnight may pass during the start, so the date is taken before and after it and either name
  // is accepted.
  const double before = NowOle();
  InitStoreIn(dir_.Path());
  const double after = NowOle();
  const auto named = [&](double today) {
    return ArchiveName(broken, SyntheticRec(200000), today, 1);
  };
  ASSERT_EQ(Archives().size(), 1u);
  EXPECT_TRUE(Archives()[0] == named(before) || Archives()[0] == named(after)) << Archives()[0];
}

TEST_F(Store, FailedTrimLeavesTheLogIntact) {
  MakeLog(1000001);
  const std::string before = ReadBytes(Log());

  // A directory of that name keeps a file from being opened there, so the trim fails before any
  // rename.
  fs::create_directory(Data() + "Ions.tmp");  // the temporary file cannot be made
  InitStoreIn(dir_.Path());
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 16 MB strings on a mismatch.
  EXPECT_TRUE(ReadBytes(Log()) == before);
  EXPECT_TRUE(Archives().empty());
  fs::remove(Data() + "Ions.tmp");

  RenameFile = [](const char*, const char*) { return -1; };
  InitStoreIn(dir_.Path());
  EXPECT_TRUE(ReadBytes(Log()) == before);
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(fs::exists(Data() + "Ions.tmp"));
}

// When only the log's rename fails, the archive is already in place but the log still holds the
// archived records. The next trims must skip those: the first archives 0 to 200000, the second
// 200001 to 200005 and the third 200006 to 200008. The last two cover the same day, so the third
// gets _2.
TEST_F(Store, RunAfterAnUnfinishedTrimArchivesOnlyItsOwnReadings) {
  MakeLog(1000001);
  RenameFile = FailLogRename;
  InitStoreIn(dir_.Path());
  EXPECT_EQ(FileRecCount(Log()), 1000001);
  AppendToLog(1000001, 1000006);  // the run goes on with the untrimmed log
  InitStoreIn(dir_.Path());       // and the same happens once more
  AppendToLog(1000006, 1000009);
  RenameFile = RenameOver;
  InitStoreIn(dir_.Path());
  EXPECT_EQ(Archives(), (std::vector<std::string>{kFirstArchive, "Ions_2009-07-08_2009-07-08.dat",
                                                  "Ions_2009-07-08_2009-07-08_2.dat"}));
  EXPECT_EQ(SizeOf(Data() + "Ions_2009-07-08_2009-07-08_2.dat"), 3 * 16);
  EXPECT_EQ(FileRecCount(Log()), 800000);
  ExpectEachRecordOnce(1000009);
}

TEST_F(Store, FailedRenameKeepsThePreviousSettings) {
  const std::string saved = SavedThenChangedSettings();
  RenameFile = [](const char*, const char*) { return -1; };
  SaveCfg();
  ExpectSettingsFile(saved);
}

TEST_F(Store, SettingsChangesAreWrittenAndAFailedWriteIsTriedAgain) {
  // Reads the port from the file's bytes, not through LoadCfg, which would overwrite the Cfg under
  // test.
  const auto fileCfgPort = [] {
    int32_t port = -1;
    std::memcpy(&port, ReadBytes(CfgFile).data() + offsetof(TCfgRec, PortNum), sizeof port);
    return port;
  };
  InitStoreIn(dir_.Path());
  Cfg = TCfgRec{};
  EXPECT_FALSE(LoadCfg());
  SaveCfgChanges();
  EXPECT_EQ(SizeOf(CfgFile), 68) << "a missing file is written";
  Cfg.PortNum = 3;
  SaveCfgChanges();
  const std::string saved = ReadBytes(CfgFile);
  EXPECT_EQ(fileCfgPort(), 3);
  Cfg.PortNum = 4;
  RenameFile = [](const char*, const char*) { return -1; };
  SaveCfgChanges();
  ExpectSettingsFile(saved);
  RenameFile = RenameOver;
  SaveCfgChanges();
  EXPECT_EQ(fileCfgPort(), 4) << "the change that failed, written at the next call";
  // A file of another length is made the 68 bytes at the next call.
  for (const size_t length : {40, 1000}) {
    // No setting is changed after loading, so the wrong length alone must cause the write.
    WriteBytes(CfgFile, std::string(length, '\1'));
    EXPECT_TRUE(LoadCfg());
    SaveCfgChanges();
    EXPECT_EQ(SizeOf(CfgFile), 68) << length;
  }
}

TEST_F(Store, SettingsFilesOfAnyLength) {
  InitStoreIn(dir_.Path());
  std::string bytes(1000, '\0');
  // Each 32-bit field at offset i reads as i / 4 + 1 on a little-endian machine. PortNum at offset
  // 36 gives 10 and just fits into 40 bytes; PageIndex at 40 gives 11 and is cut off there, so it
  // stays 0. An empty file still counts as loaded.
  for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = static_cast<char>(i / 4 + 1);
  const struct {
    size_t length;
    int32_t portNum, pageIndex, flags;
    uint8_t paramVisible;
  } cases[] = {{40, 10, 0, 0, 0}, {68, 10, 11, 16, 17}, {1000, 10, 11, 16, 17}, {0, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    Cfg = TCfgRec{};
    WriteBytes(CfgFile, bytes.substr(0, c.length));
    EXPECT_TRUE(LoadCfg());
    EXPECT_EQ(Cfg.PortNum, c.portNum) << c.length;
    EXPECT_EQ(Cfg.PageIndex, c.pageIndex) << c.length;
    EXPECT_EQ(Cfg.Flags, c.flags) << c.length;
    EXPECT_EQ(Cfg.MonVisible, c.paramVisible) << c.length;
  }
}

TEST_F(Store, SettingsRoundTripByteForByte) {
  InitStoreIn(dir_.Path());
  // 7 and 256 share no factor, so the 68 bytes all differ and a swapped or shifted byte shows up.
  for (size_t i = 0; i < sizeof Cfg; ++i) reinterpret_cast<uint8_t*>(&Cfg)[i] = uint8_t(i * 7);
  const TCfgRec saved = Cfg;
  SaveCfg();
  EXPECT_EQ(SizeOf(CfgFile), 68);
  Cfg = TCfgRec{};
  EXPECT_TRUE(LoadCfg());
  EXPECT_EQ(std::memcmp(&Cfg, &saved, sizeof Cfg), 0);
}

// The setup's mark makes a copy installed though its folder is writable, as
// a per-user install's is; the program's folder then stays as the setup left it.
TEST(FilesFolder, InstalledMarkSendsTheFilesToTheUsersFolder) {
  TempDir dir;
  const std::string d = dir.Path();
  const std::string exe = d + "program/";
  fs::create_directory(exe);
  // A regular file where the last row needs a parent folder, so creating the folder must fail.
  WriteBytes(d + "file", "");
  const struct {
    const char* name;
    bool marked;
    std::string userDir;
    std::string folder;
  } cases[] = {
      {"unmarked: a portable copy", false, d + "user/velm/", exe},
      {"marked: the user's folder, made with its parents", true, d + "user/velm/",
       d + "user/velm/"},
      {"marked, the system names no user folder", true, "", exe},
      {"marked, the user's folder cannot be made", true, d + "file/velm/", exe},
  };
  // The mark stays once it is written, so the unmarked row has to come first. It also shows that
  // the user's folder is not made without the mark, before the second row makes it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.marked) WriteBytes(exe + kInstalledMark, "");
    EXPECT_EQ(FilesFolder(exe, c.userDir), c.folder);
    EXPECT_EQ(fs::is_directory(c.userDir), c.folder == c.userDir);
  }
  // The mark is the one entry: nothing else may be left in the program's folder, not even by the
  // rows that fall back to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(exe), fs::directory_iterator()), 1);
}

// The last dot of the whole path counts, even one in a folder's name: /my.folder/Sel becomes
// /my.txt. Without a dot the extension is appended.
TEST(ChangeExt, ReplacesFromTheLastDot) {
  const struct {
    const char *path, *ext, *result;
  } cases[] = {{"/x/Sel.dat", "txt", "/x/Sel.txt"},
               {"a.b.c", "tmp", "a.b.tmp"},
               {"/x/Sel", "txt", "/x/Sel.txt"},
               {"/my.folder/Sel", "txt", "/my.txt"},
               {"", "tmp", ".tmp"}};
  for (const auto& c : cases) EXPECT_EQ(ChangeExt(c.path, c.ext), c.result) << c.path;
}

}  // namespace
