// The central station: subscribed to every station's readings in a session
// the broker keeps while it is away, it writes each station's readings into
// its logs, each seq once and in order, and asks a station again for what
// went missing. A reading counts as received once its record is in the
// file: the broker hears so only after the append, so a collector killed at
// any moment loses nothing the broker or the station cannot bring again.
//
// Each series of seqs has a folder of its own: FOLDER/STATION, its id in
// FOLDER/STATION/series; another series under the same name goes to
// FOLDER/STATION~2, ~3, ... Beside the logs, station.txt tells the station's
// state to whoever reads the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "collect/collect_config.h"
#include "collect/journal.h"
#include "collect/seq_order.h"
#include "collect/station_log.h"
#include "collect/waiting_log.h"

class TMqttClient;

struct TCollectLimits {
  TRepairOptions Repair;
  // Stations with their files held open; the others open theirs again.
  size_t OpenStations = 1024;
  size_t Stations = 100000;
};

class TCollector {
 public:
  TCollector(TCollectConfig config, TJournal& journal, TCollectLimits limits = {});
  ~TCollector();
  TCollector(const TCollector&) = delete;
  TCollector& operator=(const TCollector&) = delete;

  // Collects until stopping() says so, then ends in order: the logs on the
  // disk, the broker told.
  void Run(const std::function<bool()>& stopping);

 private:
  struct TStation;
  struct TStatus {
    std::string Text = "unknown";
    std::string Time;
  };

  void Connect();
  void Serve();
  void Lost(std::string why);
  void Connected();
  void Message(const std::string& topic, std::string_view payload);
  void Reading(const std::string& name, const std::string& topic, std::string_view payload);
  void Gone(const std::string& name, const std::string& topic, std::string_view payload);
  void Status(const std::string& name, const std::string& topic, std::string_view payload);
  void Refuse(const std::string& kind, const std::string& topic, const std::string& why);
  bool Admitted(const std::string& name, const std::string& topic);
  TStation* Station(const std::string& name, const std::string& series, const std::string& topic);
  TStation* Load(const std::string& name, const std::string& folder, const std::string& series);
  void LoadFolders(const std::string& name);
  std::string FolderFor(const std::string& name, const std::string& series, std::string& why);
  bool Write(TStation& s, int64_t seq, const TIonRec& rec);
  void Report(TStation& s, const TRepairStep& step);
  void KeepOpen(TStation& s);
  void BeforeWrite();
  void Repair();
  void Sync();
  // Each station.txt that changed, at most most of them.
  void WriteStates(size_t most);
  void Finish();

  TCollectConfig config_;
  TJournal& journal_;
  TCollectLimits limits_;
  std::string where_;
  std::unique_ptr<TMqttClient> client_;
  // By folder name.
  std::unordered_map<std::string, std::unique_ptr<TStation>> stations_;
  // By station name and series.
  std::unordered_map<std::string, TStation*> series_;
  // The latest status of each station name, as received.
  std::unordered_map<std::string, TStatus> statuses_;
  // The stations' folders by their names in upper case: names that differ
  // only in case would share a folder on Windows.
  std::unordered_map<std::string, std::string> folderNames_;
  // Stations with open files, the most recently written first.
  std::list<TStation*> open_;
  // Why a log could not be written in this step.
  std::string writeFailure_;
  bool writeBlocked_ = false;
  std::string lastFailure_;
  TCollectClock::time_point retryAt_;
  TCollectClock::duration backoff_;
  TCollectClock::time_point repairedAt_;
  TCollectClock::time_point syncedAt_;
  bool unsynced_ = false;
};
