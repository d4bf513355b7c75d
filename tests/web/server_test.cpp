// The page over real sockets: logins, hostile requests, event streams,
// HTTPS and the bounds on connections.
#include "web/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "broker.h"
#include "station_fixture.h"
#include "temp_dir.h"
#include "web/password.h"
#include "web/stations.h"

namespace {

using namespace std::chrono_literals;

// A connection of our own, for requests no well-behaved client sends.
class TRawConnection {
 public:
  // Port arrives as an int from the server and is narrowed for htons. A failed connect leaves
  // connected_ false, so Send then reports false instead of writing.
  explicit TRawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds, no microseconds. When nothing arrives for that long recv returns -1, which ends
    // the loop in Receive, so a silent server fails a test rather than hanging it.
    timeval t{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TRawConnection() { close(fd_); }

  // True only when one send took every byte. MSG_NOSIGNAL makes a connection closed by the server
  // a failed call; without it SIGPIPE would end the whole test program.
  bool Send(const std::string& bytes) const {
    return connected_ && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }
  // What arrives until the end, or until done says it is enough.
  std::string Receive(const std::function<bool(const std::string&)>& done) const {
    std::string got;
    char buf[4096];
    ssize_t n = 0;
    // done is asked before each recv, so nothing is read once it is content. Bytes that arrive
    // behind the awaited text in the same recv are returned too, and a later Receive does not get
    // them again.
    while (!done(got) && (n = recv(fd_, buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
    return got;
  }
  std::string Receive(const std::string& until) const {
    return Receive([&](const std::string& got) { return got.find(until) != std::string::npos; });
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One response, its body as long as its Content-Length says; the server
// may keep the connection for another.
std::string Exchange(int port, const std::string& request) {
  const TRawConnection c(port);
  // The result is ignored: a server may refuse a long request and close before it has taken all of
  // it. What came back is judged by the caller.
  c.Send(request);
  return c.Receive([](const std::string& got) {
    const size_t head = got.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    const size_t length = got.find("Content-Length: ");
    // The name with its colon and space is 16 characters, and stoul stops at the line's end.
    // Without the header find gives npos, which is not below head, so the body counts as empty.
    // With head at 100 and a length of 20, the response is complete at 124 bytes.
    const size_t body = length < head ? std::stoul(got.substr(length + 16)) : 0;
    return got.size() >= head + 4 + body;
  });
}

// The prefix is 9 characters and atoi stops at the next space, so "HTTP/1.1 404 Not Found" gives
// 404. An empty answer or one of another form gives -1, which the tables of cases use for a
// connection ended without a status.
int StatusOf(const std::string& response) {
  return response.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(response.c_str() + 9) : -1;
}

// Every test gets a folder of its own with the station lab-1, and changes web_ before it calls
// Start. The order of the members matters: station_ is built from dir_.Path(), and server_,
// declared last, is destroyed before the folder it serves.
class Server : public ::testing::Test {
 protected:
  Server() : station_(dir_.Path(), "lab-1") {
    // One hour at a record a second: 3600 records with the seqs 0 to 3599. Tests below count on
    // both numbers.
    station_.AppendRun(kNov30, kNov30 + kHourMs, 1000);
    web_.Enabled = true;
    // Port 0 lets the system pick a free one, so tests ask Port() after Start.
    web_.Port = 0;
  }

  void Start() {
    // The server is given the folder above the stations, not lab-1's own, which is why stations
    // added later can appear.
    server_ = std::make_unique<TWebServer>(web_, dir_.Path(), [](const std::string&) {});
    std::string why;
    ASSERT_TRUE(server_->Start(why)) << why;
  }
  int Port() const { return server_->Port(); }

  TempDir dir_;
  TStationFolder station_;
  TWebConfig web_;
  std::unique_ptr<TWebServer> server_;
};

TEST_F(Server, AWrongPasswordGetsNoSessionAndNoData) {
  // Once a user is set the data need a session. Tests that leave Users empty read the same paths
  // without logging in.
  web_.Users = {{"anna", HashPassword("right one", 1000)}};
  Start();
  httplib::Client client("127.0.0.1", Port());
  const auto wrong =
      client.Post("/login", "user=anna&password=wrong", "application/x-www-form-urlencoded");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 303);
  // A failed login is a redirect back to the form, not a 401, so the missing cookie is what shows
  // that no session began.
  EXPECT_EQ(wrong->get_header_value("Location"), "/login?failed=1");
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  for (const char* path : {"/api/stations", "/api/series?station=lab-1", "/api/events"}) {
    const auto r = client.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << path;
    // The refusal must not repeat the station's name either, not even when the query held it.
    EXPECT_EQ(r->body.find("lab-1"), std::string::npos) << path;
  }
  const auto right =
      client.Post("/login", "user=anna&password=right+one", "application/x-www-form-urlencoded");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  const std::string cookie = right->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly; SameSite=Strict"), std::string::npos);
  // Only the name=value part before the first ';' goes back to the server; the rest are attributes
  // meant for the browser.
  const auto list = client.Get("/api/stations", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_NE(list->body.find("\"name\":\"lab-1\""), std::string::npos);
  EXPECT_EQ(list->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u);
  EXPECT_EQ(list->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(Server, HostileRequestsReachNoFile) {
  Start();
  // A valid period and column count, so that a refusal can only come from what is odd in the case
  // itself.
  const std::string q =
      "&from=" + std::to_string(kNov30) + "&to=" + std::to_string(kNov30 + kHourMs) + "&columns=10";
  struct Case {
    std::string request;
    std::vector<int> statuses;
  };
  const std::string end = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // Each request lists the statuses it may get. The paths climb out plainly, percent-encoded, and
  // with the slashes encoded too. lab-1%00 must not be cut down to lab-1, and lab-1/../lab-1 is
  // refused although the path leads to a real folder: a station is known by its name, not by where
  // a path ends.
  const Case cases[] = {
      {"GET /../../../../etc/passwd" + end, {400, 404}},
      {"GET /%2e%2e/%2e%2e/%2e%2e/etc/passwd" + end, {400, 404}},
      {"GET /%2E%2E%2F%2E%2E%2Fetc%2Fpasswd" + end, {400, 404}},
      {"GET /app.js%00.html" + end, {400, 404}},
      {"GET /api/series?station=..%2F..%2F..%2Fetc" + q + end, {404}},
      {"GET /api/series?station=%2e%2e" + q + end, {404}},
      {"GET /api/series?station=lab-1%00" + q + end, {404}},
      {"GET /api/series?station=lab-1%2F..%2Flab-1" + q + end, {404}},
      {"GET /api/series?station=lab-1&station=lab-2" + q + end, {400}},
      {"GET /api/download?station=lab-1" + q + "&format=../../etc/passwd" + end, {400}},
      {"GET /" + std::string(20000, 'a') + end, {400, 414}},
      {"GET /api/stations HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'b') + "\r\n\r\n",
       {400, -1}},
      {"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
           std::string(100000, 'c'),
       {413, -1}},
      {"HELLO\r\n\r\n", {400, -1}},
      {"GET /api/stations HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", {400, 200, -1}},
  };
  for (const Case& c : cases) {
    const std::string response = Exchange(Port(), c.request);
    const int status = StatusOf(response);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
        << c.request.substr(0, 80) << " -> " << response.substr(0, 200);
    // The usual first entry of /etc/passwd starts like this, so a leaked file shows whatever the
    // status was.
    EXPECT_EQ(response.find("root:"), std::string::npos);
  }
  // Still serving after all that.
  EXPECT_EQ(StatusOf(Exchange(Port(), "GET /api/stations" + end)), 200);
}

TEST_F(Server, ADownloadOverHttpIsTheLogRecordForRecord) {
  Start();
  httplib::Client client("127.0.0.1", Port());
  const std::string period =
      "&from=" + std::to_string(kNov30) + "&to=" + std::to_string(kNov30 + kHourMs);
  const auto dat = client.Get("/api/download?station=lab-1&format=dat" + period);
  ASSERT_TRUE(dat);
  EXPECT_EQ(dat->status, 200);
  EXPECT_EQ(dat->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(dat->get_header_value("Content-Disposition"),
            "attachment; filename=\"lab-1_" + std::to_string(kNov30) + "_" +
                std::to_string(kNov30 + kHourMs) + ".dat\"");
  // The period covers exactly the hour that the fixture wrote, all of it in November, so the
  // download must equal the whole month log byte for byte.
  EXPECT_EQ(dat->body, ReadBytes(station_.Dir() + "Ions_2026-11.dat"));
  const auto csv = client.Get("/api/download?station=lab-1&format=csv" + period);
  ASSERT_TRUE(csv);
  // 3600 records, a line each, and one line more.
  EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 3601);
}

TEST_F(Server, TheEventStreamTellsOfANewReading) {
  Start();
  const TRawConnection c(Port());
  ASSERT_TRUE(c.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Stops at the end of the headers, as the stream stays open and the events follow on the same
  // connection.
  const std::string head = c.Receive("\r\n\r\n");
  ASSERT_EQ(StatusOf(head), 200) << head;
  EXPECT_NE(head.find("text/event-stream"), std::string::npos);
  // Appended until the stream has looked at the folder before and after.
  std::atomic<bool> seen{false};
  // Up to 100 appends 100 ms apart, about the ten seconds that Receive waits. The times go on a
  // second apart from where the fixture's hour ends.
  std::thread writer([&] {
    for (int i = 0; i < 100 && !seen; ++i) {
      station_.Append({RecAt(kNov30 + kHourMs + i * 1000, 2000 + i, 900)});
      std::this_thread::sleep_for(100ms);
    }
  });
  // A closing brace and an empty line end one event with its JSON data. On a timeout got holds
  // whatever did arrive, and the checks below print it.
  const std::string got = c.Receive("}\n\n");
  // The writer is stopped and joined before anything is checked: leaving the test with a joinable
  // thread would end the program.
  seen = true;
  writer.join();
  EXPECT_NE(got.find("event: station\ndata: {\"name\":\"lab-1\""), std::string::npos) << got;
  // The fixture used the seqs up to 3599, so the writer's are 3600 to 3699. Whichever of them the
  // stream reports, it begins with 36.
  EXPECT_NE(got.find("\"seq\":36"), std::string::npos) << got;
}

TEST_F(Server, TheEventStreamTellsOfANewStation) {
  Start();
  const TRawConnection c(Port());
  ASSERT_TRUE(c.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(StatusOf(c.Receive("\r\n\r\n")), 200);
  // New stations until the stream has looked at the folder before one.
  std::atomic<bool> seen{false};
  std::thread maker([&] {
    for (int i = 0; i < 100 && !seen; ++i) {
      // A new folder on each turn, its seqs starting at 0. Which one the stream notices first
      // depends on timing, so the check below matches only the start of the name.
      TStationFolder(dir_.Path(), "new-" + std::to_string(i)).Append({RecAt(kNov30, 1, 1)});
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::string got = c.Receive("}\n\n");
  seen = true;
  maker.join();
  EXPECT_NE(got.find("event: station\ndata: {\"name\":\"new-"), std::string::npos) << got;
}

TEST_F(Server, TheEventStreamTellsOfAStationFallingSilent) {
  // Online, its reading 54 s old: silent in 6 s, no file changing.
  TStationFolder quiet(dir_.Path(), "quiet");
  // The offset below is +00:00, so UTC serves as the station's local time. Silence begins at 60 s,
  // 6 s from here, which leaves room for the stream to see the station online first and still fits
  // in the ten seconds of Receive.
  quiet.Append({RecAt(NowUtcMs() - 54000, 1464, 1256)});
  quiet.StationText("status=online\nstatus_time=2026-12-17T20:01:02Z\noffset=+00:00\n");
  Start();
  const TRawConnection c(Port());
  ASSERT_TRUE(c.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(StatusOf(c.Receive("\r\n\r\n")), 200);
  const std::string got = c.Receive("}\n\n");
  EXPECT_NE(got.find("{\"name\":\"quiet\",\"offset\":\"+00:00\",\"state\":\"silent\""),
            std::string::npos)
      << got;
}

TEST_F(Server, EventStreamsAreBounded) {
  Start();
  // Holds every connection open to the end of the test; one that was closed could give its place
  // to the next.
  std::vector<std::unique_ptr<TRawConnection>> streams;
  int refused = 0;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<TRawConnection>(Port()));
    ASSERT_TRUE(streams.back()->Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Waiting for each answer before opening the next keeps the count exact.
    const int status = StatusOf(streams.back()->Receive("\r\n\r\n"));
    EXPECT_TRUE(status == 200 || status == 503) << status;
    refused += status == 503;
  }
  // Of 40 streams 32 are accepted and the other 8 get 503.
  EXPECT_EQ(refused, 40 - 32);
  // Other requests still get their threads.
  httplib::Client client("127.0.0.1", Port());
  const auto r = client.Get("/api/stations");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Server, OverHttpsTheCookieIsSecure) {
  MakeTestCertificates(dir_.Path());
  web_.CertFile = dir_.Path() + "server.crt";
  web_.KeyFile = dir_.Path() + "server.key";
  web_.Users = {{"anna", HashPassword("right one", 1000)}};
  Start();
  // With verification on, the client checks the name in the certificate too, so it connects by
  // name and not by address.
  httplib::SSLClient client("localhost", Port());
  client.set_ca_cert_path((dir_.Path() + "ca.crt").c_str());
  client.enable_server_certificate_verification(true);
  const auto right =
      client.Post("/login", "user=anna&password=right+one", "application/x-www-form-urlencoded");
  ASSERT_TRUE(right) << httplib::to_string(right.error());
  EXPECT_NE(right->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP on the HTTPS port gets nothing.
  const std::string plain = Exchange(Port(), "GET /api/stations HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(plain.find("lab-1"), std::string::npos);
}

TEST_F(Server, SettingsThatCannotBeServedStopTheStart) {
  struct Case {
    std::string host;
    std::string cert;
    const char* why;
  };
  WriteBytes(dir_.Path() + "junk.pem", "not a certificate");
  // The hosts open to other machines are refused for want of a user, the last one before any
  // attempt to listen on it. The certificate cases use the loopback address, where no login is
  // needed, so only the files can stop them.
  const Case cases[] = {
      {"0.0.0.0", "", "needs a login"},
      {"127.0.0.1", dir_.Path() + "junk.pem", "cannot use the certificate"},
      {"127.0.0.1", dir_.Path() + "missing.pem", "cannot use the certificate"},
      {"192.0.2.1", "", "needs a login"},
  };
  for (const Case& c : cases) {
    TWebConfig web = web_;
    web.Host = c.host;
    // One path serves as both certificate and key; empty leaves HTTPS off.
    web.CertFile = web.KeyFile = c.cert;
    TWebServer server(web, dir_.Path(), [](const std::string&) {});
    std::string why;
    EXPECT_FALSE(server.Start(why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // An address of another machine cannot be had.
  TWebConfig web = web_;
  web.Host = "192.0.2.1";
  // With a user set the login rule is met, and Start gets as far as listening.
  web.Users = {{"anna", HashPassword("x", 1000)}};
  TWebServer server(web, dir_.Path(), [](const std::string&) {});
  std::string why;
  EXPECT_FALSE(server.Start(why));
  EXPECT_NE(why.find("cannot listen"), std::string::npos) << why;
}

}  // namespace
