// The page's requests as plain calls: a request in, a response out, no
// sockets, so that every answer can be tried without a server. Read-only:
// no request changes the collector's folder (the summaries beside the logs
// are a cache of the web side).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "collect/collect_config.h"

struct TRequest {
  std::string Method;  // GET, POST, ...
  std::string Path;    // decoded, without the query
  // Query and form fields; a name given twice is refused.
  std::multimap<std::string, std::string> Params;
  std::string Cookie;  // the Cookie header
  bool Https = false;
};

struct TResponse {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  // A long body in pieces (downloads); Body is unused then.
  std::function<bool(std::string&)> Stream;
};

// Login sessions, kept in memory: a restart logs everyone out.
class TSessions {
 public:
  static constexpr size_t kMax = 1000;
  static constexpr int64_t kIdleMs = 12LL * 3600 * 1000;

  // A new session's token; the oldest session goes when there are kMax.
  std::string Open(const std::string& user, int64_t nowMs);
  bool Valid(const std::string& token, int64_t nowMs);
  void Close(const std::string& token);

 private:
  struct TSession {
    std::string User;
    int64_t LastUse = 0;
  };
  std::mutex mutex_;
  std::map<std::string, TSession> sessions_;
};

// Whether a listen address reaches only this machine.
bool IsLoopback(const std::string& host);
// Why the page may not be served with these settings; empty when it may.
std::string WebConfigProblem(const TWebConfig& web);

class TWebApi {
 public:
  // folder: the collector's, ending in '/'.
  TWebApi(const TWebConfig& web, std::string folder);

  TResponse Handle(const TRequest& request);
  // Whether a request to path may go on (the event stream's check).
  bool Allowed(const TRequest& request);
  bool LoginRequired() const { return !web_.Users.empty(); }

 private:
  TResponse Login(const TRequest& request);
  TResponse Logout(const TRequest& request);
  TResponse Api(const TRequest& request);
  TResponse Stations();
  TResponse Spark(const std::string& station);
  TResponse Series(const TRequest& request, const std::string& station);
  TResponse Range(const std::string& station);
  TResponse Download(const TRequest& request, const std::string& station);

  // Whether password is user's, with at most kMaxChecks checks at a time:
  // each costs a core for a while, and a flood of logins must leave the
  // collector its share.
  bool Check(const std::string& user, const std::string& password);

  static constexpr int kMaxChecks = 2;
  TWebConfig web_;
  std::string folder_;
  TSessions sessions_;
  std::mutex checkMutex_;
  std::condition_variable checkDone_;
  int checks_ = 0;
};

// The session token of a Cookie header; empty when none.
std::string SessionCookie(const std::string& cookieHeader);
// The page's files, built into the program.
const std::string* PageFile(const std::string& name);
