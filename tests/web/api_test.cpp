// The page's requests answered without sockets.
#include "web/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "station_fixture.h"
#include "temp_dir.h"
#include "web/password.h"
#include "web/stations.h"

namespace {

TRequest Get(const std::string& path, std::multimap<std::string, std::string> params = {},
             const std::string& cookie = "") {
  // The final false says that the request did not come over HTTPS.
  return {"GET", path, std::move(params), cookie, false};
}

std::string Header(const TResponse& r, const std::string& name) {
  // Takes the first header whose name matches exactly, case included. A missing header reads as
  // "", which the tests use to show that no cookie was set.
  for (const auto& [n, v] : r.Headers)
    if (n == name) return v;
  return "";
}

std::string UtcText(int64_t ms) {
  // The division drops the milliseconds, so a time read back from this text can be up to 999 ms
  // earlier than the one given.
  const time_t t = ms / 1000;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

// Each test starts with one station, lab-1, holding an hour of readings a second apart. The end of
// a run is exclusive, so the last one is at 00:59:59. Tests using Open have no users and need no
// cookie; those using WithLogin must log in first.
class Api : public ::testing::Test {
 protected:
  Api() : station_(dir_.Path(), "lab-1") {
    web_.Enabled = true;
    station_.AppendRun(kNov30, kNov30 + kHourMs, 1000);
  }

  TWebApi Open() { return TWebApi(web_, dir_.Path()); }
  TWebApi WithLogin() {
    // The users are set before the API object is built from the configuration. 1000 is the
    // iteration count that is stored in the hash.
    web_.Users = {{"anna", HashPassword("right one", 1000)}};
    return Open();
  }
  std::string LogIn(TWebApi& api, bool https = false) {
    TRequest r{"POST", "/login", {{"user", "anna"}, {"password", "right one"}}, "", https};
    const TResponse ok = api.Handle(r);
    const std::string cookie = Header(ok, "Set-Cookie");
    // Keeps only the name=value part before the first semicolon, as a browser would send it back.
    // A refused login has no cookie and gives "".
    return cookie.substr(0, cookie.find(';'));
  }

  // The folder is declared before the station, whose constructor uses its path; members are built
  // in this order and destroyed in reverse.
  TempDir dir_;
  TStationFolder station_;
  TWebConfig web_;
};

TEST_F(Api, TheRightPasswordGivesACookieForScriptsOfThisSiteOnly) {
  TWebApi api = WithLogin();
  for (const bool https : {false, true}) {
    TRequest r{"POST", "/login", {{"user", "anna"}, {"password", "right one"}}, "", https};
    const TResponse ok = api.Handle(r);
    EXPECT_EQ(ok.Status, 303);
    EXPECT_EQ(Header(ok, "Location"), "/");
    const std::string cookie = Header(ok, "Set-Cookie");
    EXPECT_EQ(cookie.rfind("velm_session=", 0), 0u);
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict; Path=/"), std::string::npos);
    // Secure must be there over HTTPS and absent over plain HTTP, where a browser would not send
    // such a cookie back.
    EXPECT_EQ(cookie.find("Secure") != std::string::npos, https) << cookie;
  }
}

TEST_F(Api, AWrongLoginGetsNothing) {
  TWebApi api = WithLogin();
  // Wrong, empty and missing passwords, an unknown user and an empty form must all get the same
  // answer, so it does not tell which part was wrong. A password given twice fails even though one
  // of the two is right.
  const std::multimap<std::string, std::string> tries[] = {
      {{"user", "anna"}, {"password", "wrong"}},
      {{"user", "anna"}, {"password", ""}},
      {{"user", "anna"}},
      {{"user", "bob"}, {"password", "right one"}},
      {{"user", "anna"}, {"password", "right one"}, {"password", "wrong"}},
      {},
  };
  for (const auto& params : tries) {
    const TResponse r = api.Handle({"POST", "/login", params, "", false});
    EXPECT_EQ(r.Status, 303);
    EXPECT_EQ(Header(r, "Location"), "/login?failed=1");
    EXPECT_EQ(Header(r, "Set-Cookie"), "");
  }
  struct Case {
    std::string path;
    std::string cookie;
  };
  // The login is checked before the path and the parameters: /api/nothing gives 401 here, where an
  // unknown call on an open page gives 404, and /api/series is refused before its missing station
  // is noticed.
  for (const Case& c : {Case{"/api/stations", ""}, Case{"/api/stations", "velm_session=forged"},
                        Case{"/api/series", "velm_session="}, Case{"/api/nothing", ""}}) {
    const TResponse r = api.Handle(Get(c.path, {}, c.cookie));
    EXPECT_EQ(r.Status, 401) << c.path;
    EXPECT_EQ(r.Body, "{\"error\":\"login\"}");
  }
  // Pages send the browser to the login form instead of answering 401. The path that climbs out of
  // the folder gets the same redirect, so nothing is looked up for it.
  for (const char* page : {"/", "/index.html", "/../etc/passwd"}) {
    const TResponse r = api.Handle(Get(page));
    EXPECT_EQ(r.Status, 303) << page;
    EXPECT_EQ(Header(r, "Location"), "/login");
  }
  // The login form's own files, which hold nothing of the stations.
  for (const char* open : {"/login", "/style.css", "/app.js"})
    EXPECT_EQ(api.Handle(Get(open)).Status, 200) << open;
}

TEST_F(Api, LoginsAtOnceWaitTheirTurnAndAllGetIn) {
  TWebApi api = WithLogin();
  std::vector<std::thread> users;
  std::atomic<int> in{0};
  for (int i = 0; i < 8; ++i)
    users.emplace_back([&] { in += LogIn(api).rfind("velm_session=", 0) == 0; });
  // All threads must be joined before the count is read and before api, which they use by
  // reference, goes away.
  for (std::thread& t : users) t.join();
  EXPECT_EQ(in, 8);
}

TEST_F(Api, ASessionOpensTheApiUntilLogout) {
  TWebApi api = WithLogin();
  // Another cookie stands in front, so the session has to be found among several in one header.
  const std::string cookie = "theme=dark; " + LogIn(api);
  EXPECT_EQ(api.Handle(Get("/api/stations", {}, cookie)).Status, 200);
  EXPECT_EQ(api.Handle(Get("/", {}, cookie)).Status, 200);
  const TResponse bye = api.Handle({"POST", "/logout", {}, cookie, false});
  EXPECT_EQ(bye.Status, 303);
  EXPECT_NE(Header(bye, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  // Max-Age=0 only asks the browser to drop the cookie. Sending the old one again shows that the
  // session has ended on the server too.
  EXPECT_EQ(api.Handle(Get("/api/stations", {}, cookie)).Status, 401);
}

TEST_F(Api, BadParametersAreRefusedWithTheirReason) {
  TWebApi api = Open();
  const std::string from = std::to_string(kNov30);
  const std::string to = std::to_string(kNov30 + kHourMs);
  struct Case {
    std::string path;
    std::multimap<std::string, std::string> params;
    int status;
    const char* why;
  };
  // Each row breaks one rule, and the order of the checks matters: the station is judged first, so
  // rows with a bad name need no period or columns. The name with a NUL is built with its length
  // of 6, as a comparison that stopped at the NUL would take it for lab-1. The number rows cover
  // text after the digits (1e3), a value too small for 64 bits and the largest 64-bit value.
  const Case cases[] = {
      {"/api/series", {}, 400, "station missing"},
      {"/api/series", {{"station", "lab-1"}, {"station", "lab-2"}}, 400, "given twice"},
      {"/api/series", {{"station", std::string(300, 'a')}}, 400, "too long"},
      {"/api/series", {{"station", "lab-2"}}, 404, "no such station"},
      {"/api/series", {{"station", ".."}}, 404, "no such station"},
      {"/api/series", {{"station", "../lab-1"}}, 404, "no such station"},
      {"/api/series", {{"station", "lab-1/"}}, 404, "no such station"},
      {"/api/series", {{"station", std::string("lab-1\0", 6)}}, 404, "no such station"},
      {"/api/series", {{"station", "NUL"}}, 404, "no such station"},
      {"/api/series", {{"station", ""}}, 404, "no such station"},
      {"/api/series", {{"station", "lab-1"}, {"from", from}, {"to", to}}, 400, "columns"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", from}, {"to", to}, {"columns", "0"}},
       400,
       "columns"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", from}, {"to", to}, {"columns", "4001"}},
       400,
       "columns"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", from}, {"to", to}, {"columns", "1e3"}},
       400,
       "columns"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", to}, {"to", from}, {"columns", "10"}},
       400,
       "after"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", "x"}, {"to", to}, {"columns", "10"}},
       400,
       "plausible"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", "-99999999999999999999"}, {"to", to}, {"columns", "10"}},
       400,
       "plausible"},
      {"/api/series",
       {{"station", "lab-1"}, {"from", "0"}, {"to", "9223372036854775807"}, {"columns", "10"}},
       400,
       "plausible"},
      {"/api/download",
       {{"station", "lab-1"}, {"from", from}, {"to", to}, {"format", "xls"}},
       400,
       "format"},
      {"/api/download",
       {{"station", "lab-1"},
        {"from", "0"},
        {"to", std::to_string(400 * kDayMs)},
        {"format", "csv"}},
       400,
       "too long"},
      {"/api/other", {{"station", "lab-1"}}, 404, "no such call"},
  };
  for (const Case& c : cases) {
    const TResponse r = api.Handle(Get(c.path, c.params));
    EXPECT_EQ(r.Status, c.status) << c.path << " " << c.why;
    // The reason needs to be only a part of the body, so the wording around it may change.
    EXPECT_NE(r.Body.find(c.why), std::string::npos) << r.Body;
    EXPECT_EQ(r.ContentType, "application/json");
  }
}

TEST_F(Api, TheStationsStateComesFromItsStatusAndItsNewestReading) {
  TWebApi api = Open();
  const int64_t now = NowUtcMs();
  // The station's log runs on its local clock, an hour ahead of UTC by the offset written below,
  // so records are made from localNow while the expected "since" times are counted from now.
  const int64_t localNow = now + 60 * kMinuteMs;
  struct Case {
    std::string status;
    int64_t readingAgo;
    const char* state;
    std::string since;
  };
  const std::string statusTime = UtcText(now - 5 * kMinuteMs);
  // The status text carries whole seconds, so the expected time is cut the same way: 1234567 ms
  // becomes 1234000.
  const int64_t statusMs = (now - 5 * kMinuteMs) / 1000 * 1000;
  // A reading 5 s old counts as publishing and one 2 minutes old as silent, with "since" at that
  // reading. For offline and idle the status wins over a fresh reading, and "since" is the status
  // time. With no status at all, the reading's age still gives silent.
  const Case cases[] = {
      {"online", 5000, "publishing", "null"},
      {"online", 2 * kMinuteMs, "silent", std::to_string(now - 2 * kMinuteMs)},
      {"", 2 * kMinuteMs, "silent", std::to_string(now - 2 * kMinuteMs)},
      {"offline", 5000, "offline", std::to_string(statusMs)},
      {"idle", 5000, "idle", std::to_string(statusMs)},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "st-" + std::to_string(i++);
    TStationFolder s(dir_.Path(), name);
    s.Append({RecAt(localNow - c.readingAgo, 1464, 1256)});
    s.StationText((c.status.empty() ? "" : "status=" + c.status + "\n") +
                  "status_time=" + statusTime + "\noffset=+01:00\ngaps=3\nmissing=7\n");
    const std::string json = StationJson(ViewStation(dir_.Path(), name, now));
    EXPECT_NE(json.find("\"state\":\"" + std::string(c.state) + "\",\"since\":" + c.since),
              std::string::npos)
        << json;
    // Just after midnight the reading may be yesterday's.
    const bool today = (localNow - c.readingAgo) / kDayMs == localNow / kDayMs;
    // The log holds hundredths: 1464 and 1256 are shown as 14.64 and 12.56, and the ratio is 1464
    // * 100 / 1256 = 116.56.
    EXPECT_NE(json.find("\"plus\":14.64,\"minus\":12.56,\"ratio\":116.56},\"today\":" +
                        std::string(today ? "1" : "0") + ",\"gaps\":3,\"missing\":7}"),
              std::string::npos)
        << json;
  }
  const TResponse list = api.Handle(Get("/api/stations"));
  EXPECT_EQ(list.Status, 200);
  EXPECT_NE(list.Body.find("{\"name\":\"lab-1\",\"offset\":"), std::string::npos);
  // The st- folders were made after the API was opened, so the list has to come from the folder at
  // the time of the request.
  EXPECT_NE(list.Body.find("\"name\":\"st-4\""), std::string::npos);
}

TEST_F(Api, TheTerminalsListHasALinePerStation) {
  TStationFolder quiet(dir_.Path(), "lab-2");
  quiet.StationText("status=offline\nstatus_time=2026-12-17T20:01:02Z\noffset=-05:00\n");
  std::vector<TStationView> views;
  for (const std::string& name : StationNames(dir_.Path()))
    views.push_back(ViewStation(dir_.Path(), name, kNov30 + kDayMs));
  const std::string table = StatusTable(views);
  // Three lines are a heading and one for each of the two stations.
  ASSERT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
  EXPECT_NE(table.find("lab-1 "), std::string::npos);
  // The newest reading of lab-1, more than a minute old.
  EXPECT_NE(table.find("silent"), std::string::npos) << table;
  EXPECT_NE(table.find("2026-11-30 00:59:59"), std::string::npos) << table;
  // The status time is printed in UTC as it was written; the station's offset of -05:00 does not
  // shift it.
  EXPECT_NE(table.find("offline    2026-12-17 20:01:02"), std::string::npos) << table;
}

TEST_F(Api, OnlyTheCollectorsStationFoldersAreStations) {
  // Of these only lab-1~2 counts as a station: after the tilde a number is wanted, and 0 is
  // refused. NUL is a device name on Windows. The plain file lab-2 shows that a good name is not
  // enough without a folder.
  for (const char* name : {"lab-1~2", "NUL", "a b", "lab-1~0", "lab-1~x", ".hidden"})
    std::filesystem::create_directories(dir_.Path() + name);
  WriteBytes(dir_.Path() + "lab-2", "a file");
  EXPECT_EQ(StationNames(dir_.Path()), (std::vector<std::string>{"lab-1", "lab-1~2"}));
}

TEST_F(Api, NoRequestChangesTheCollectorsFiles) {
  TWebApi api = Open();
  // Contents are compared along with the paths, so a file changed in place is noticed. The .min
  // and .hour summaries are left out because the queries write them beside the logs.
  const auto listing = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && ext != ".min" && ext != ".hour")
        files.emplace_back(e.path().string(), ReadBytes(e.path().string()));
    }
    return files;
  };
  const auto before = listing();
  const std::string from = std::to_string(kNov30);
  const std::string to = std::to_string(kNov30 + kHourMs);
  for (const char* path : {"/api/series", "/api/range", "/api/spark", "/api/download"})
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
      // One set of parameters serves all four calls; each has what it needs among them.
      const TResponse r = api.Handle({method,
                                      path,
                                      {{"station", "lab-1"},
                                       {"from", from},
                                       {"to", to},
                                       {"columns", "100"},
                                       {"format", "dat"}},
                                      "",
                                      false});
      // The test is for equality both ways: every method but GET must give 405, and GET must not.
      EXPECT_EQ(r.Status == 405, std::string(method) != "GET") << method << path;
    }
  EXPECT_EQ(listing(), before);
}

TEST(WebConfig, BeyondTheLoopbackItNeedsUsersWithHashes) {
  struct Case {
    std::string host;
    std::vector<TWebUser> users;
    const char* problem;  // "" when it may be served
  };
  const std::string hash = HashPassword("x", 1000);
  const Case cases[] = {
      {"127.0.0.1", {}, ""},
      {"localhost", {}, ""},
      {"::1", {}, ""},
      {"0.0.0.0", {}, "needs a login"},
      {"192.168.1.5", {}, "needs a login"},
      {"::", {}, "needs a login"},
      {"0.0.0.0", {{"anna", hash}}, ""},
      {"127.0.0.1", {{"anna", "secret"}}, "not a hash"},
  };
  for (const Case& c : cases) {
    TWebConfig web;
    web.Host = c.host;
    web.Users = c.users;
    const std::string problem = WebConfigProblem(web);
    // An empty expectation is compared for equality, since searching for "" would succeed in any
    // text and hide an unexpected problem.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.host;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.host << ": " << problem;
    }
  }
}

}  // namespace
