// The central station's page over HTTP (or HTTPS with a certificate), on
// threads of its own beside the collector. The one place that uses the
// HTTP library; what a request means is TWebApi's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "collect/collect_config.h"

class TWebServer {
 public:
  using TLog = std::function<void(const std::string&)>;

  // folder: the collector's, ending in '/'; log takes the journal's lines.
  TWebServer(const TWebConfig& web, std::string folder, TLog log);
  ~TWebServer();
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;

  // Listens and serves; false, and why, when the settings do not allow it
  // or the address cannot be had.
  bool Start(std::string& why);
  // Ends every connection, the event streams included, and waits for them.
  void Stop();
  // The port listened on (the one chosen for port 0).
  int Port() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};
