#include "store/store.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "store/file_io.h"
#include "store/ion_rec.h"

std::string ExeDir;
std::string DataDir;
std::string UserDir;
std::string CfgFile;
std::string CounterFile;
std::string InputFile;
std::string BmpFile;
std::string TxtFile;
std::string SelFile;
int32_t CounterBase = 0;
TCfgRec Cfg{};

namespace {

constexpr int64_t kTrimAbove = 1000000;
constexpr int64_t kTrimKeep = 800000;
constexpr size_t kCopyChunk = sizeof(TIonRec) * kRecBufLen;

std::string ExecutableDir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  const std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

void EnsureDirectory(const std::string& dir) {
  if (!DirectoryExists(dir)) ::mkdir(dir.c_str(), 0755);
}

// Copies from offset to the end of src into dst; false on any failure.
bool CopyTail(const TFile& src, int64_t offset, const TFile& dst) {
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    const int64_t n = src.ReadAt(offset, chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!dst.WriteAll(chunk.data(), static_cast<size_t>(n))) return false;
    offset += n;
  }
}

void TrimCounterLog() {
  const TFile f = OpenRegular(CounterFile, O_RDONLY);
  const int64_t size = f.IsOpen() ? f.Size() : -1;
  const int64_t count = size / kRecSize;
  if (count > kTrimAbove) KeepFileTail(CounterFile, (count - kTrimKeep) * kRecSize);
}

}  // namespace

void InitStore() {
  InitStoreIn(ExecutableDir());
}

void InitStoreIn(const std::string& exeDir) {
  ExeDir = exeDir;
  DataDir = ExeDir + "DATA";
  CfgFile = ExeDir + "velm.cfg";
  EnsureDirectory(DataDir);
  UserDir = ExeDir + "User";
  EnsureDirectory(UserDir);
  BmpFile = UserDir + "/Ions.bmp";
  TxtFile = UserDir + "/Ions.txt";
  SelFile.clear();
  InputFile = DataDir + "/Ions.dat";
  CounterFile = InputFile;
  if (FileExists(CounterFile)) {
    TrimCounterLog();
  } else {
    CreateFile(CounterFile);
  }
}

bool LoadCfg() {
  if (!FileExists(CfgFile)) return false;
  const TFile f = OpenRegular(CfgFile, O_RDONLY);
  if (!f.IsOpen()) return true;
  unsigned char buf[sizeof(TCfgRec)];
  const int64_t n = f.ReadAt(0, buf, sizeof buf);
  // A short file fills only the leading fields.
  if (n > 0) std::memcpy(&Cfg, buf, static_cast<size_t>(n));
  return true;
}

void SaveCfg() {
  // A crash or a full disk while writing leaves the previous settings.
  WriteFileInOneStep(CfgFile, ChangeExt(CfgFile, "tmp"), PermissionsOf(CfgFile, 0644),
                     [](const TFile& f) { return f.WriteAll(&Cfg, sizeof Cfg); });
}

std::string ChangeExt(const std::string& path, const std::string& ext) {
  return path.substr(0, path.rfind('.')) + "." + ext;
}

void KeepFileTail(const std::string& path, int64_t offset) {
  const TFile src = OpenRegular(path, O_RDWR);
  if (!src.IsOpen()) return;
  // The kept tail replaces the log only once it is safely on disk.
  WriteFileInOneStep(path, ChangeExt(path, "tmp"), PermissionsOf(path, 0644),
                     [&](const TFile& dst) { return CopyTail(src, offset, dst); });
}
