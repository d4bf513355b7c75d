/*
 * Holds at most one publisher, built from the settings file and replaced whole when the settings
 * change.
 */
#include "net/publishing.h"

TPublishing::TPublishing(std::string networkFile, std::string dataDir)
    : networkFile_(std::move(networkFile)), dataDir_(std::move(dataDir)) {}

TPublishing::~TPublishing() {
  Stop();
}

void TPublishing::Start() {
  Start({});
}

void TPublishing::Start(std::vector<std::string> retired) {
  // The old publisher goes first: its destructor flushes the outbox, which the new one opens in
  // its constructor.
  Stop();
  config_ = LoadPublishConfig(networkFile_);
  if (!config_.Problem.empty()) return;
  publisher_ = std::make_unique<TPublisher>(dataDir_, config_.Settings, std::move(retired));
  // A new publisher takes the counter to be measuring until told otherwise.
  publisher_->Measuring(measuring_);
}

bool TPublishing::Apply(const TPublishSettings& s, std::string& why) {
  if (!SavePublishSettings(networkFile_, s, why)) return false;
  // The argument is worked out before Start reloads config_, so it still compares the old settings
  // with the new.
  Start(RetiredTopics(config_.Settings, s));
  return true;
}

void TPublishing::Stop() {
  publisher_.reset();
}

void TPublishing::Logged(const TIonRec& rec) {
  if (publisher_) publisher_->Logged(rec);
}

void TPublishing::Measuring(bool measuring) {
  measuring_ = measuring;
  if (publisher_) publisher_->Measuring(measuring);
}

std::string TPublishing::StatusLine() const {
  if (publisher_) return publisher_->Status().Text;
  return "Not publishing: " + config_.Problem;
}
