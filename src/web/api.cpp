/*
 * Turns one request into one response. Handle deals with login and logout first, then checks the
 * session cookie, then serves a built-in page file or passes /api/ paths to the calls that read
 * the collector's folder. The helpers at the top parse parameters, so that a malformed one ends in
 * a 400 before columns or a download are built. TSessions guards its token map with its own mutex;
 * Check counts running password checks under a second one. The settings and the folder are only
 * read after construction.
 */
#include "web/api.h"

#include <openssl/rand.h>

#include <charconv>
#include <optional>

#include "net/json.h"
#include "web/password.h"
#include "web/queries.h"
#include "web/stations.h"

namespace {

constexpr size_t kMaxParam = 256;
constexpr int kMaxColumns = 4000;
constexpr int64_t kDayMs = 86400000;
// The years of plausible record times (store/ion_rec.h), in local ms.
constexpr int64_t kMinMs = -25569LL * kDayMs;
constexpr int64_t kMaxMs = (100000LL - 25569) * kDayMs;
// 366 days, so that a whole leap year fits in one download.
constexpr int64_t kMaxDownloadMs = 366 * kDayMs;
constexpr char kCookieName[] = "velm_session";
// Asked of a user that does not exist, so that the answer takes as long.
constexpr char kNobodysHash[] =
    "pbkdf2-sha256$210000$00000000000000000000000000000000$"
    "0000000000000000000000000000000000000000000000000000000000000000";

TResponse Json(int status, std::string body) {
  TResponse r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

TResponse Error(int status, const std::string& why) {
  std::string body = "{\"error\":";
  AppendJsonString(body, why);
  return Json(status, body + "}");
}

TResponse Redirect(const std::string& to) {
  TResponse r;
  // 303 makes the browser fetch the target with GET, also after the POST of a form.
  r.Status = 303;
  r.ContentType = "text/plain";
  r.Headers.emplace_back("Location", to);
  return r;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

// One value of a parameter: nothing when missing, given twice or too long.
struct TParam {
  // Param sets exactly one of the two: a value, or the reason there is none.
  std::optional<std::string> Value;
  std::string Problem;
};

TParam Param(const TRequest& r, const std::string& name) {
  TParam p;
  const auto [first, last] = r.Params.equal_range(name);
  if (first == last) {
    p.Problem = name + " missing";
  } else if (std::next(first) != last) {
    p.Problem = name + " given twice";
  } else if (first->second.size() > kMaxParam) {
    p.Problem = name + " too long";
  } else {
    p.Value = first->second;
  }
  return p;
}

// Takes the whole text or nothing: from_chars skips no blanks and takes no plus sign, the end
// check refuses "12x", and a number beyond 64 bits sets ec.
std::optional<int64_t> Integer(const std::string& text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) return std::nullopt;
  return v;
}

struct TPeriod {
  int64_t From = 0;
  int64_t To = 0;
  std::string Problem;
};

// Reads from and to as the half-open period [from, to) in local milliseconds. From and To count
// only while Problem is empty.
TPeriod Period(const TRequest& r, int64_t maxLength) {
  TPeriod p;
  const TParam from = Param(r, "from");
  const TParam to = Param(r, "to");
  const auto f = from.Value ? Integer(*from.Value) : std::nullopt;
  const auto t = to.Value ? Integer(*to.Value) : std::nullopt;
  // These bounds come first because they keep the subtraction below from overflowing: both ends
  // then lie within 100000 days of each other, or to is not after from and the next test catches
  // it.
  if (!f || !t || *f < kMinMs || *t > kMaxMs) {
    p.Problem = "from and to must be local milliseconds of plausible times";
  } else if (*t <= *f) {
    p.Problem = "to must come after from";
  } else if (*t - *f > maxLength) {
    p.Problem = "the period is too long";
  } else {
    p.From = *f;
    p.To = *t;
  }
  return p;
}

}  // namespace

// Makes a token of 32 random bytes, 64 hex digits. Without random bytes it returns "" and leaves
// the map alone, which Login answers with 503.
std::string TSessions::Open(const std::string& user, int64_t nowMs) {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  const std::string token = Hex(bytes, sizeof bytes);
  const std::lock_guard lock(mutex_);
  // Oldest means longest unused, not first opened: the scan looks for the smallest LastUse. It
  // walks at most kMax entries, and only when the map is full.
  if (sessions_.size() >= kMax) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second.LastUse < oldest->second.LastUse) oldest = it;
    sessions_.erase(oldest);
  }
  sessions_[token] = {user, nowMs};
  return token;
}

// A successful check also restarts the idle time, so a session lasts as long as its requests come
// no more than 12 hours apart. An expired one is erased when its token is next shown; until then
// it still counts towards kMax.
bool TSessions::Valid(const std::string& token, int64_t nowMs) {
  const std::lock_guard lock(mutex_);
  const auto it = sessions_.find(token);
  if (it == sessions_.end()) return false;
  if (nowMs - it->second.LastUse > kIdleMs) {
    sessions_.erase(it);
    return false;
  }
  it->second.LastUse = nowMs;
  return true;
}

void TSessions::Close(const std::string& token) {
  const std::lock_guard lock(mutex_);
  sessions_.erase(token);
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Hashes are checked before the address, so a malformed one is reported on a loopback address too.
// An empty user list is accepted only there, since LoginRequired is then false and Allowed lets
// every request through.
std::string WebConfigProblem(const TWebConfig& web) {
  for (const TWebUser& u : web.Users)
    if (!ValidPasswordHash(u.Hash))
      return "the password of user " + u.Name +
             " is not a hash as velm-collect --hash-password prints it";
  if (web.Users.empty() && !IsLoopback(web.Host))
    return "the page listens on " + web.Host +
           ", beyond this machine, and so needs a login: add user=NAME:HASH lines to [web] "
           "(velm-collect --hash-password makes the HASH)";
  return "";
}

// Walks the header pair by pair: for "a=1; velm_session=ab" the first round ends at the semicolon,
// the second skips the blank and returns "ab". The key includes the '=', so a longer cookie name
// with the same beginning does not match.
std::string SessionCookie(const std::string& header) {
  const std::string key = std::string(kCookieName) + "=";
  for (size_t at = 0; at < header.size();) {
    // The last pair has no semicolon; find then gives npos, which min cuts to the header's length.
    // A rest of blanks leaves start at npos, and the test below fails.
    const size_t end = std::min(header.find(';', at), header.size());
    size_t start = header.find_first_not_of(' ', at);
    if (start < end && header.compare(start, key.size(), key) == 0)
      return header.substr(start + key.size(), end - start - key.size());
    at = end + 1;
  }
  return "";
}

TWebApi::TWebApi(const TWebConfig& web, std::string folder)
    : web_(web), folder_(std::move(folder)) {}

// Without users every request passes. Otherwise the check goes through Valid and so also keeps the
// session alive.
bool TWebApi::Allowed(const TRequest& request) {
  if (!LoginRequired()) return true;
  const std::string token = SessionCookie(request.Cookie);
  return !token.empty() && sessions_.Valid(token, NowUtcMs());
}

// The order of the tests matters: /login is answered before the session check, or a visitor
// without a session would be redirected to it over and over.
TResponse TWebApi::Handle(const TRequest& r) {
  if (r.Path == "/login") {
    if (r.Method == "POST") return Login(r);
    const std::string* form = PageFile("login.html");
    if (r.Method != "GET" || form == nullptr) return Error(405, "not here");
    TResponse page;
    page.ContentType = "text/html; charset=utf-8";
    page.Body = *form;
    return page;
  }
  if (r.Path == "/logout" && r.Method == "POST") return Logout(r);
  // The style and the script are no secret, and the login form wants them
  // too.
  const bool open = r.Path == "/style.css" || r.Path == "/app.js";
  if (!open && !Allowed(r)) {
    // A script asking for data gets a 401 in JSON; a redirect would hand it the HTML of the login
    // form instead.
    if (r.Path.rfind("/api/", 0) == 0) return Error(401, "login");
    return Redirect("/login");
  }
  if (r.Method != "GET") return Error(405, "only GET here");
  if (r.Path.rfind("/api/", 0) == 0) return Api(r);
  const std::string name = r.Path == "/" ? "index.html" : r.Path.substr(1);
  // The form is served as /login only, so its file name counts as unknown here.
  const std::string* file = name == "login.html" ? nullptr : PageFile(name);
  if (file == nullptr) return Error(404, "no such page");
  TResponse page;
  page.Body = *file;
  // A name without a dot gives npos, and npos + 1 is 0: the whole name is then taken as the
  // extension and normally ends as octet-stream.
  const std::string ext = name.substr(name.rfind('.') + 1);
  page.ContentType = ext == "html"  ? "text/html; charset=utf-8"
                     : ext == "js"  ? "text/javascript; charset=utf-8"
                     : ext == "css" ? "text/css; charset=utf-8"
                                    : "application/octet-stream";
  return page;
}

// Waits for one of the kMaxChecks slots, does the slow derivation without holding the mutex, then
// gives the slot back and wakes one waiter. Holding checkMutex_ throughout would allow just one
// check at a time.
bool TWebApi::Check(const std::string& user, const std::string& password) {
  const TWebUser* found = nullptr;
  for (const TWebUser& u : web_.Users)
    if (u.Name == user) found = &u;
  {
    std::unique_lock lock(checkMutex_);
    checkDone_.wait(lock, [&] { return checks_ < kMaxChecks; });
    ++checks_;
  }
  // An unknown user costs a derivation as well: kNobodysHash parses as a stored hash and has the
  // iteration count of kPasswordIterations. The result alone never lets anyone in, as found must
  // be set too.
  const bool right = PasswordMatches(found ? found->Hash : kNobodysHash, password);
  {
    const std::lock_guard lock(checkMutex_);
    --checks_;
  }
  checkDone_.notify_one();
  return right && found != nullptr;
}

// A missing password is checked as an empty one, and every refusal gets the same redirect,
// whichever field was wrong. A missing or repeated user is refused without a check.
TResponse TWebApi::Login(const TRequest& r) {
  const TParam user = Param(r, "user");
  const TParam password = Param(r, "password");
  const bool right = user.Value && Check(*user.Value, password.Value.value_or(""));
  if (!right) return Redirect("/login?failed=1");
  const std::string token = sessions_.Open(*user.Value, NowUtcMs());
  if (token.empty()) return Error(503, "no random numbers for a session");
  TResponse ok = Redirect("/");
  ok.Headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + token +
                                            "; HttpOnly; SameSite=Strict; Path=/" +
                                            (r.Https ? "; Secure" : ""));
  return ok;
}

// Runs before the session check in Handle, so it also works with an expired session or no cookie;
// closing an unknown token does nothing.
TResponse TWebApi::Logout(const TRequest& r) {
  sessions_.Close(SessionCookie(r.Cookie));
  TResponse bye = Redirect("/login");
  // Max-Age=0 makes the browser drop the cookie. Path must be the one Login set, since a browser
  // keeps cookies of different paths apart.
  bye.Headers.emplace_back("Set-Cookie", std::string(kCookieName) +
                                             "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
                                             (r.Https ? "; Secure" : ""));
  return bye;
}

TResponse TWebApi::Api(const TRequest& r) {
  if (r.Path == "/api/stations") return Stations();
  const bool known = r.Path == "/api/spark" || r.Path == "/api/series" || r.Path == "/api/range" ||
                     r.Path == "/api/download";
  if (!known) return Error(404, "no such call");
  const TParam station = Param(r, "station");
  if (!station.Value) return Error(400, station.Problem);
  // The name goes into a path and a file name further on, so no call below runs with a station
  // that KnownStation refuses.
  if (!KnownStation(folder_, *station.Value)) return Error(404, "no such station");
  if (r.Path == "/api/spark") return Spark(*station.Value);
  if (r.Path == "/api/series") return Series(r, *station.Value);
  if (r.Path == "/api/range") return Range(*station.Value);
  return Download(r, *station.Value);
}

TResponse TWebApi::Stations() {
  // One clock reading for the whole list, so that all stations are judged against the "now" the
  // answer carries.
  const int64_t now = NowUtcMs();
  std::string body = "{\"now\":" + std::to_string(now) + ",\"stations\":[";
  bool first = true;
  for (const std::string& name : StationNames(folder_)) {
    if (!first) body += ',';
    first = false;
    body += StationJson(ViewStation(folder_, name, now));
  }
  return Json(200, body + "]}");
}

TResponse TWebApi::Spark(const std::string& station) {
  const TStationView s = ViewStation(folder_, station, NowUtcMs());
  // The logs are in local time, so the station's offset is added to UTC: 120 minutes add 7200000
  // ms.
  return Json(200, SparkJson(folder_ + station + "/", NowUtcMs() + s.OffsetMinutes * 60000LL));
}

TResponse TWebApi::Series(const TRequest& r, const std::string& station) {
  // The widest span the bounds allow, so here the length test never refuses a period.
  const TPeriod p = Period(r, kMaxMs - kMinMs);
  if (!p.Problem.empty()) return Error(400, p.Problem);
  const TParam columns = Param(r, "columns");
  const auto n = columns.Value ? Integer(*columns.Value) : std::nullopt;
  // Checked as 64 bits, before the cast to int below; the limit also bounds the size of the
  // answer.
  if (!n || *n < 1 || *n > kMaxColumns) return Error(400, "columns must be 1 to 4000");
  const TStationView s = ViewStation(folder_, station, NowUtcMs());
  const TColumns c = ColumnsOf(folder_ + station + "/", p.From, p.To, static_cast<int>(*n));
  return Json(200, SeriesJson(station, s.Offset, c));
}

TResponse TWebApi::Range(const std::string& station) {
  const auto range = RangeOf(folder_ + station + "/");
  // A station without records is no error: the nulls let the page tell it from a failed call.
  if (!range) return Json(200, "{\"first\":null,\"last\":null,\"count\":0}");
  return Json(200, "{\"first\":" + std::to_string(range->First) +
                       ",\"last\":" + std::to_string(range->Last) +
                       ",\"count\":" + std::to_string(range->Count) + "}");
}

// Checks everything first, then returns headers and a Stream that reads the records piece by piece
// as it is called. The Stream holds its own state and needs nothing of this object.
TResponse TWebApi::Download(const TRequest& r, const std::string& station) {
  const TPeriod p = Period(r, kMaxDownloadMs);
  if (!p.Problem.empty()) return Error(400, p.Problem);
  const TParam format = Param(r, "format");
  if (!format.Value || (*format.Value != "csv" && *format.Value != "dat"))
    return Error(400, "format must be csv or dat");
  const bool csv = *format.Value == "csv";
  const TStationView s = ViewStation(folder_, station, NowUtcMs());
  TResponse d;
  d.ContentType = csv ? "text/csv; charset=utf-8" : "application/octet-stream";
  d.Headers.emplace_back("Content-Disposition",
                         "attachment; filename=\"" + station + "_" + std::to_string(p.From) + "_" +
                             std::to_string(p.To) + (csv ? ".csv" : ".dat") + "\"");
  d.Stream = DownloadPieces(folder_ + station + "/", station, s.OffsetMinutes, p.From, p.To,
                            csv ? TDownloadFormat::Csv : TDownloadFormat::Dat);
  return d;
}
