// Publishing as the program runs it: the settings file read at the start
// and written by the page "Network", the publisher they start, and the
// status line the page shows. Without settings nothing is started and no
// socket is opened.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/publisher.h"
#include "net/settings.h"

class TPublishing {
 public:
  TPublishing(std::string networkFile, std::string dataDir);
  ~TPublishing();
  TPublishing(const TPublishing&) = delete;
  TPublishing& operator=(const TPublishing&) = delete;

  // Reads the settings file and publishes when it says so.
  void Start();
  // Saves new settings and publishes anew with them; false, and why, when
  // they cannot be saved.
  bool Apply(const TPublishSettings& s, std::string& why);
  // Ends publishing in order: the broker told, the acknowledged readings
  // on disk.
  void Stop();
  // A reading has just been appended to the counter log.
  void Logged(const TIonRec& rec);
  // Whether the counter brings readings, for this publisher and the next.
  void Measuring(bool measuring);

  // The settings as last read or applied.
  const TPublishSettings& Settings() const { return config_.Settings; }
  std::string StatusLine() const;

 private:
  void Start(std::vector<std::string> retired);

  std::string networkFile_;
  std::string dataDir_;
  TPublishConfig config_;
  // Nothing is measured until the counter's port says otherwise.
  bool measuring_ = false;
  std::unique_ptr<TPublisher> publisher_;
};
