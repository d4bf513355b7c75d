// The parts of temp_dir.h that are the same on every system. Paths are UTF-8.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace {

// A path built from char8_t is read as UTF-8 on every system, whereas a plain char string would
// follow the code page on Windows.
std::filesystem::path Fs(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

TempDir::~TempDir() {
  // With an error code a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(Fs(path_), ec);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(Fs(path), std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(Fs(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteRecs(const std::string& path, const std::vector<TIonRec>& recs) {
  std::ofstream out(Fs(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(recs.data()),
            static_cast<std::streamsize>(recs.size() * sizeof(TIonRec)));
}

int64_t SizeOf(const std::string& path) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(Fs(path), ec);
  // -1 tells a missing file from an empty one, which gives 0.
  return ec ? -1 : static_cast<int64_t>(size);
}

TIonRec SyntheticRec(int32_t i) {
  // One record per second from day 40000: record 200000 falls on 40002.31, and record 1234 ends in
  // 234.
  return TIonRec{40000.0 + i / 86400.0, i, i % 1000};
}

void WriteSyntheticLog(const std::string& path, int32_t n, int extraBytes) {
  std::vector<TIonRec> recs(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) recs[static_cast<size_t>(i)] = SyntheticRec(i);
  WriteRecs(path, recs);
  // Appended once WriteRecs has closed the file; fewer than 16 bytes imitate a record cut short.
  std::ofstream(Fs(path), std::ios::binary | std::ios::app) << std::string(extraBytes, '\0');
}
