// Publishing the counter log to an MQTT broker, in a thread of its own, so
// that acquisition, logging and the windows never wait on the network.
// Every reading not yet acknowledged by the broker is sent, oldest first,
// also those of earlier runs; the live ones also go to the retained state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/settings.h"
#include "store/ion_rec.h"

struct TPublishStatus {
  enum TState { psStarting, psConnecting, psConnected, psDown, psStopped };
  TState State = psStarting;
  // The status line, in words a user understands.
  std::string Text;
  // Readings logged but not yet acknowledged.
  int64_t Waiting = 0;
};

class TPublisher {
 public:
  // Publishes the counter log of dataDir with settings that have no problem;
  // empties the retained topics retired on the first connection.
  TPublisher(const std::string& dataDir, const TPublishSettings& settings,
             std::vector<std::string> retired = {});
  // The orderly end: "offline" to the broker and the acknowledged readings
  // on disk, within a few seconds at most.
  ~TPublisher();
  TPublisher(const TPublisher&) = delete;
  TPublisher& operator=(const TPublisher&) = delete;

  // A reading has just been appended to the counter log.
  void Logged(const TIonRec& rec);
  // Whether the counter brings readings: the retained status says "online"
  // while it does (as it does until told otherwise), "idle" while not.
  void Measuring(bool measuring);
  TPublishStatus Status() const;

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};
