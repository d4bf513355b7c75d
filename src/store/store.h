// Folders, paths and the settings file of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/ion_rec.h"

struct TCfgRec {
  int32_t FormLeft;
  int32_t FormTop;
  int32_t FormHeight;
  int32_t FormWidth;
  int32_t MonLeft;
  int32_t MonTop;
  int32_t MonHeight;
  int32_t MonWidth;
  int32_t MonFontSize;
  int32_t PortNum;
  int32_t PageIndex;
  int32_t sbLPos;
  int32_t sbrPos;
  int32_t sbTPos;
  int32_t sbbPos;
  int32_t Flags;
  uint8_t MonVisible;
  uint8_t ParamVisible;
  uint8_t Reserved[2];
};
static_assert(sizeof(TCfgRec) == 68);
static_assert(offsetof(TCfgRec, MonLeft) == 16 && offsetof(TCfgRec, PortNum) == 36);
static_assert(offsetof(TCfgRec, PageIndex) == 40 && offsetof(TCfgRec, sbLPos) == 44);
static_assert(offsetof(TCfgRec, Flags) == 60 && offsetof(TCfgRec, MonVisible) == 64);
static_assert(offsetof(TCfgRec, ParamVisible) == 65 && offsetof(TCfgRec, Reserved) == 66);

// The executable's folder, ending in '/'; the files live there or in the
// user's folder (FilesFolder).
extern std::string ExeDir;
extern std::string DataDir;
extern std::string UserDir;
extern std::string CfgFile;
// The settings of publishing, beside velm.cfg.
extern std::string NetworkFile;
constexpr char kNetworkFileName[] = "velm-network.ini";
extern std::string CounterFile;
extern std::string InputFile;
extern std::string BmpFile;
extern std::string TxtFile;
extern std::string SelFile;

// The counter log's record count when the main window was created.
extern int32_t CounterBase;

extern TCfgRec Cfg;

// What the start-up trim is about to do: the log's first CutRecords records
// are in these archives of DATA (file name, record count), in order, and the
// log will keep the records from FirstKept on.
struct TCounterTrim {
  int64_t CutRecords = 0;
  std::vector<std::pair<std::string, int64_t>> Archives;
  TIonRec FirstCut;
  TIonRec FirstKept;
};
// Asked once the archives are on disk and before the log is replaced; the
// log stays untrimmed when it answers false.
extern std::function<bool(const TCounterTrim&)> BeforeCounterTrim;

// Start-up step: ExeDir from the executable's real folder, and the one
// folder for the files of this run: dir, made with its missing parents,
// when given (absolute, ending in '/'); FilesFolder otherwise. "" when the
// given dir cannot be made or a file cannot be created there. Then
// InitStoreIn there.
std::string StoreFolder(const std::string& dir);
// Paths in dir (ending in '/'), the folders, the ports folder dir/ports of
// the serial layer, the counter log created or trimmed. What a trim cuts
// off the log is kept in an archive log in DATA, never deleted.
void InitStoreIn(const std::string& dir);
// The file that the Windows setup puts beside the program: the copy is
// installed, though its folder may be writable.
constexpr const char* kInstalledMark = "installed.txt";
// The one folder for DATA, User, velm.cfg and ports in a run: exeDir while
// a file can be created there and kInstalledMark is not there (a portable
// copy); otherwise userDir (an installed copy), created with its missing
// parents; exeDir again when userDir is "" (no home) or cannot be made
// writable.
std::string FilesFolder(const std::string& exeDir, const std::string& userDir);

bool LoadCfg();
void SaveCfg();
// SaveCfg when Cfg differs from what the settings file was last known to
// hold; one that failed is tried again at the next call.
void SaveCfgChanges();

// File name of the archive of the records first to last: "Ions_" and the
// local dates of both, today's standing in for an implausible time; n > 1
// adds "_n", which keeps it apart from an existing file.
std::string ArchiveName(const TIonRec& first, const TIonRec& last, double today, int n);

std::string ChangeExt(const std::string& path, const std::string& ext);
// Keeps the bytes from offset to the end; the file is replaced in one step
// and stays as it was on any failure.
void KeepFileTail(const std::string& path, int64_t offset);
