#include "temp_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velm-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteRecs(const std::string& path, const std::vector<TIonRec>& recs) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(recs.data()),
            static_cast<std::streamsize>(recs.size() * sizeof(TIonRec)));
}

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TIonRec SyntheticRec(int32_t i) {
  return TIonRec{40000.0 + i / 86400.0, i, i % 1000};
}

void WriteSyntheticLog(const std::string& path, int32_t n, int extraBytes) {
  std::vector<TIonRec> recs(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) recs[static_cast<size_t>(i)] = SyntheticRec(i);
  WriteRecs(path, recs);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(extraBytes, '\0');
}
