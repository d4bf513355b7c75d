#include "store/store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <vector>

#include "common/ole_date.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/serial_ports.h"
#include "store/ion_rec.h"

std::string ExeDir;
std::string DataDir;
std::string UserDir;
std::string CfgFile;
std::string NetworkFile;
std::string CounterFile;
std::string InputFile;
std::string BmpFile;
std::string TxtFile;
std::string SelFile;
int32_t CounterBase = 0;
TCfgRec Cfg{};
std::function<bool(const TCounterTrim&)> BeforeCounterTrim;

namespace {

// What the settings file holds, as far as this run knows; nothing when it
// is missing, short or its last write failed.
std::optional<TCfgRec> SavedCfg;

constexpr int64_t kTrimAbove = 1000000;
constexpr int64_t kTrimKeep = 800000;
constexpr size_t kCopyChunk = sizeof(TIonRec) * kRecBufLen;

// Copies the bytes of src from offset up to end, or up to its end if that
// comes first, into dst; the number copied, -1 on any failure.
int64_t CopyRange(const TFile& src, int64_t offset, int64_t end, const TFile& dst) {
  std::vector<char> chunk(kCopyChunk);
  const int64_t start = offset;
  while (offset < end) {
    const auto want = static_cast<size_t>(std::min<int64_t>(end - offset, kCopyChunk));
    const int64_t n = src.ReadAt(offset, chunk.data(), want);
    if (n < 0) return -1;
    if (n == 0) break;
    if (!dst.WriteAll(chunk.data(), static_cast<size_t>(n))) return -1;
    offset += n;
  }
  return offset - start;
}

bool SameBytes(const TFile& a, int64_t aOffset, const TFile& b, int64_t bOffset, int64_t length) {
  const auto chunk = static_cast<size_t>(std::min<int64_t>(length, kCopyChunk));
  std::vector<char> x(chunk);
  std::vector<char> y(chunk);
  for (int64_t done = 0; done < length;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(length - done, kCopyChunk));
    const auto whole = static_cast<int64_t>(n);
    if (a.ReadAt(aOffset + done, x.data(), n) != whole ||
        b.ReadAt(bOffset + done, y.data(), n) != whole || std::memcmp(x.data(), y.data(), n) != 0)
      return false;
    done += whole;
  }
  return true;
}

TIonRec RecAt(const TFile& f, int64_t offset) {
  TIonRec rec;
  f.ReadAt(offset, &rec, sizeof rec);
  return rec;
}

std::string ArchiveDate(double time, double today) {
  const TDateTimeParts p = DecodeOleDate(TimePlausible(time) ? time : today);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return text;
}

std::vector<std::string> ArchivesIn(const std::string& dir) {
  static const std::regex kName(R"(Ions_\d{4}-\d{2}-\d{2}_\d{4}-\d{2}-\d{2}(_\d+)?\.dat)");
  std::vector<std::string> found;
  for (const std::string& name : FileNamesIn(dir)) {
    if (std::regex_match(name, kName)) found.push_back(dir + "/" + name);
  }
  return found;
}

// Bytes of an archive whose whole content equals the log from offset on,
// without reaching past end; 0 for any other file.
int64_t ArchiveMatch(const TFile& log, int64_t offset, int64_t end, const std::string& archive) {
  const TFile f = OpenRegular(archive, TFileAccess::Read);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  if (size <= 0 || size % kRecSize != 0 || size > end - offset) return 0;
  // First and last record first: a full compare only for a likely match.
  const int64_t last = size - kRecSize;
  const bool same = SameBytes(f, 0, log, offset, kRecSize) &&
                    SameBytes(f, last, log, offset + last, kRecSize) &&
                    SameBytes(f, 0, log, offset, size);
  return same ? size : 0;
}

// How far the log's first bytes up to end are already held, in order, by
// archives of an earlier start that ended before its trim was done; those
// archives go to trim.
int64_t ArchivedUpTo(const TFile& log, int64_t end, TCounterTrim& trim) {
  std::vector<std::string> archives = ArchivesIn(DataDir);
  int64_t done = 0;
  for (;;) {
    int64_t n = 0;
    const auto match = std::find_if(archives.begin(), archives.end(), [&](const std::string& a) {
      return (n = ArchiveMatch(log, done, end, a)) > 0;
    });
    if (match == archives.end()) return done;
    trim.Archives.emplace_back(ExtractFileName(*match), n / kRecSize);
    done += n;
    archives.erase(match);
  }
}

// The first name for an archive of these records that nothing in DATA has.
std::string FreeArchivePath(const TIonRec& first, const TIonRec& last) {
  const double today = NowOle();
  for (int n = 1;; ++n) {
    const std::string path = DataDir + "/" + ArchiveName(first, last, today, n);
    if (!PathTaken(path)) return path;
  }
}

// Archives the log's bytes from begin to end; true once they are on disk,
// and the archive goes to trim.
bool ArchiveRange(const TFile& log, int64_t begin, int64_t end, TCounterTrim& trim) {
  if (begin == end) return true;
  const std::string path = FreeArchivePath(RecAt(log, begin), RecAt(log, end - kRecSize));
  const bool written = WriteFileInOneStep(
      path, ChangeExt(CounterFile, "tmp"), PermissionsOf(CounterFile, 0644),
      [&](const TFile& dst) { return CopyRange(log, begin, end, dst) == end - begin; });
  if (written) trim.Archives.emplace_back(ExtractFileName(path), (end - begin) / kRecSize);
  return written;
}

void TrimCounterLog() {
  TFile log = OpenRegular(CounterFile, TFileAccess::Read);
  const int64_t size = log.IsOpen() ? log.Size() : -1;
  const int64_t count = size / kRecSize;
  if (count <= kTrimAbove) return;
  const int64_t cut = (count - kTrimKeep) * kRecSize;
  TCounterTrim trim;
  trim.CutRecords = count - kTrimKeep;
  trim.FirstCut = RecAt(log, 0);
  trim.FirstKept = RecAt(log, cut);
  // The readings cut off go to an archive first, and the log is replaced
  // only once that is on disk; if the archive cannot be written, the log
  // stays untrimmed until a later start manages it.
  if (!ArchiveRange(log, ArchivedUpTo(log, cut, trim), cut, trim)) return;
  if (BeforeCounterTrim && !BeforeCounterTrim(trim)) return;
  // Windows renames nothing over a file that is open.
  log = TFile();
  KeepFileTail(CounterFile, cut);
}

}  // namespace

std::string StoreFolder(const std::string& dir) {
  ExeDir = ExecutableDir();
  if (dir.empty()) return FilesFolder(ExeDir, UserDataDir());
  return EnsureDirectories(dir) && FolderWritable(dir) ? dir : "";
}

std::string FilesFolder(const std::string& exeDir, const std::string& userDir) {
  const bool portable = FolderWritable(exeDir) && !FileExists(exeDir + kInstalledMark);
  if (portable || userDir.empty()) return exeDir;
  return EnsureDirectories(userDir) && FolderWritable(userDir) ? userDir : exeDir;
}

void InitStoreIn(const std::string& dir) {
  DataDir = dir + "DATA";
  CfgFile = dir + "velm.cfg";
  NetworkFile = dir + kNetworkFileName;
  EnsureDirectory(DataDir);
  UserDir = dir + "User";
  EnsureDirectory(UserDir);
  UsePortsFolder(dir + "ports");
  BmpFile = UserDir + "/Ions.bmp";
  TxtFile = UserDir + "/Ions.txt";
  SelFile.clear();
  InputFile = DataDir + "/Ions.dat";
  CounterFile = InputFile;
  if (FileExists(CounterFile)) {
    TrimCounterLog();
  } else {
    CreateRegular(CounterFile);
  }
}

bool LoadCfg() {
  SavedCfg.reset();
  if (!FileExists(CfgFile)) return false;
  const TFile f = OpenRegular(CfgFile, TFileAccess::Read);
  if (!f.IsOpen()) return true;
  // One byte more tells a file of the right length from a longer one.
  unsigned char buf[sizeof(TCfgRec) + 1];
  const int64_t n = f.ReadAt(0, buf, sizeof buf);
  // A short file fills only the leading fields.
  if (n > 0) std::memcpy(&Cfg, buf, std::min(static_cast<size_t>(n), sizeof Cfg));
  if (n == sizeof Cfg) SavedCfg = Cfg;
  return true;
}

void SaveCfg() {
  // A crash or a full disk while writing leaves the previous settings.
  const bool saved =
      WriteFileInOneStep(CfgFile, ChangeExt(CfgFile, "tmp"), PermissionsOf(CfgFile, 0644),
                         [](const TFile& f) { return f.WriteAll(&Cfg, sizeof Cfg); });
  if (saved) {
    SavedCfg = Cfg;
  } else {
    SavedCfg.reset();
  }
}

void SaveCfgChanges() {
  if (!SavedCfg || std::memcmp(&*SavedCfg, &Cfg, sizeof Cfg) != 0) SaveCfg();
}

std::string ArchiveName(const TIonRec& first, const TIonRec& last, double today, int n) {
  std::string name = "Ions_" + ArchiveDate(first.Time, today) + "_" + ArchiveDate(last.Time, today);
  if (n > 1) name.append("_").append(std::to_string(n));
  return name + ".dat";
}

std::string ChangeExt(const std::string& path, const std::string& ext) {
  return path.substr(0, path.rfind('.')) + "." + ext;
}

void KeepFileTail(const std::string& path, int64_t offset) {
  TFile src = OpenRegular(path, TFileAccess::ReadWrite);
  if (!src.IsOpen()) return;
  // The kept tail replaces the log only once it is safely on disk; src is
  // closed first, since Windows renames nothing over an open file.
  WriteFileInOneStep(path, ChangeExt(path, "tmp"), PermissionsOf(path, 0644),
                     [&](const TFile& dst) {
                       const bool copied = CopyRange(src, offset, INT64_MAX, dst) >= 0;
                       src = TFile();
                       return copied;
                     });
}
