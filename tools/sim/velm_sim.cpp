// velm-sim: a simulated air-ion counter on a pseudo-terminal, linked as
// FOLDER/ports/COMn so the program opens it like a real port.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: velm-sim --dir FOLDER [--port N] [--interval-ms MS] [--count N] [--seed S]\n"
    "                [--fragment SIZES --gap-ms MS] [--drop-after S] [--drop-for S] [--print]\n"
    "\n"
    "Plays the air-ion counter on a pseudo-terminal linked as FOLDER/ports/COMn.\n"
    "  --dir FOLDER       the program's folder; ports/ is created there when missing\n"
    "  --port N           port number 1 to 4 (default 1)\n"
    "  --interval-ms MS   starting measure time (default 1000); the program's\n"
    "                     measure-time command changes it\n"
    "  --count N          stop after N frames have reached a program (default: run\n"
    "                     until SIGINT/SIGTERM)\n"
    "  --seed S           seed of the drifting values (default: from the clock)\n"
    "  --fragment SIZES   send each frame in pieces, e.g. 1,5,6\n"
    "  --gap-ms MS        pause between the pieces (default 0)\n"
    "  --drop-after S     pull the plug after every S seconds with the line up\n"
    "  --drop-for S       how long the plug stays out (default 3); then a new\n"
    "                     pseudo-terminal comes back behind the link, as a re-plugged\n"
    "                     USB adapter does. Seconds may have decimals.\n"
    "  --print            one line per frame sent and per command received\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "SIGUSR1 pulls the plug at once. While it is out the link leads nowhere.\n"
    "A plug is pulled at least 50 ms after the last byte sent, never in the middle\n"
    "of a write the program is taking.\n"
    "Frames sent while no program holds the port are lost, as on a real line.\n"
    "After the last frame of --count the link stays 500 ms so it can be read.\n";

constexpr int kFrameSize = 12;
constexpr int kCommandSize = 8;
constexpr int kLingerMs = 500;
// Values in hundredths of th/cm3; a frame holds 24 bits.
constexpr double kMaxValue = 0xFFFFFF;

// After Parse, dir is set and fragment holds sizes that add up to kFrameSize; SendPiece relies on
// that to stay within the frame.
struct TOptions {
  std::string dir;
  int port = 1;
  int intervalMs = 1000;
  long count = 0;
  unsigned seed = 0;
  // Kept apart from seed because 0 is a valid seed.
  bool seeded = false;
  std::vector<int> fragment;
  int gapMs = 0;
  int64_t dropAfterMs = 0;  // 0: no timed drops
  int64_t dropForMs = 3000;
  bool print = false;
};

// The handlers only set these flags. Run and ServePlug act on them after ppoll returns.
volatile sig_atomic_t gStop = 0;
volatile sig_atomic_t gDrop = 0;

void OnSignal(int) {
  gStop = 1;
}

void OnDropSignal(int) {
  gDrop = 1;
}

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "velm-sim: %s\n", text.c_str());
  std::exit(2);
}

// Both limits are included. The whole text must be a number, so "12x" and an empty text end the
// program. errno is cleared first because strtol reports overflow through it.
long Number(const std::string& opt, const char* text, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
    Die("bad value for " + opt + ": " + text);
  }
  return v;
}

// Seconds with up to three decimals, as milliseconds.
int64_t Milliseconds(const std::string& opt, const char* text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  // Written as !(v > 0) so that NaN, which strtod accepts, is refused too.
  if (errno != 0 || end == text || *end != '\0' || !(v > 0) || v > 86400) {
    Die("bad value for " + opt + ": " + text);
  }
  // 2.5 gives 2500. At least 1, since 0.0004 would round to 0, which in dropAfterMs means no
  // drops.
  return std::max<int64_t>(1, std::llround(v * 1000));
}

// Returns pieces that add up to exactly one frame: "1,5" makes 6 bytes, so a last piece of 6 is
// added. An empty item, as in "1,,5", is refused by Number.
std::vector<int> Sizes(const char* text) {
  std::vector<int> sizes;
  std::stringstream in(text);
  std::string item;
  int total = 0;
  while (std::getline(in, item, ',')) {
    sizes.push_back(static_cast<int>(Number("--fragment", item.c_str(), 1, kFrameSize)));
    total += sizes.back();
  }
  if (sizes.empty() || total > kFrameSize) Die("--fragment sizes must add up to at most 12");
  if (total < kFrameSize) sizes.push_back(kFrameSize - total);
  return sizes;
}

// Options without a value are handled before the check for a missing one, so they may come last.
// When an option is repeated, the later value counts.
TOptions Parse(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (a == "--version") {
      std::puts("velm-sim " VELM_VERSION);
      std::exit(0);
    }
    if (a == "--print") {
      o.print = true;
      continue;
    }
    if (i + 1 >= argc) Die("missing value for " + a + "\n" + kUsage);
    const char* v = argv[++i];
    if (a == "--dir") {
      o.dir = v;
    } else if (a == "--port") {
      o.port = static_cast<int>(Number(a, v, 1, 4));
    } else if (a == "--interval-ms") {
      o.intervalMs = static_cast<int>(Number(a, v, 1, 3600000));
    } else if (a == "--count") {
      o.count = Number(a, v, 1, 1L << 40);
    } else if (a == "--seed") {
      o.seed = static_cast<unsigned>(Number(a, v, 0, 0xFFFFFFFFL));
      o.seeded = true;
    } else if (a == "--fragment") {
      o.fragment = Sizes(v);
    } else if (a == "--gap-ms") {
      o.gapMs = static_cast<int>(Number(a, v, 0, 60000));
    } else if (a == "--drop-after") {
      o.dropAfterMs = Milliseconds(a, v);
    } else if (a == "--drop-for") {
      o.dropForMs = Milliseconds(a, v);
    } else {
      Die("unknown option " + a + "\n" + kUsage);
    }
  }
  if (o.dir.empty()) Die(std::string("--dir is required\n") + kUsage);
  if (o.fragment.empty()) o.fragment = {kFrameSize};
  return o;
}

// Monotonic, so setting the system clock moves neither frames nor plug changes. The simulator's
// times are all on this scale.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Concentrations that wander slowly around a level and jitter a little.
class TAirIons {
 public:
  explicit TAirIons(unsigned seed) : rng_(seed) {}

  // The minus level is the plus level divided by ratio_, at the start 1500 / 1.2 = 1250, so the
  // two wander together. The noise goes into the results only, not into the stored levels. The
  // distributions are made afresh on each call; what carries over is rng_, plusLevel_ and ratio_.
  void Next(uint32_t& plus, uint32_t& minus) {
    std::normal_distribution<double> step(0.0, 12.0);
    std::normal_distribution<double> noise(0.0, 25.0);
    plusLevel_ = std::clamp(plusLevel_ + step(rng_), 500.0, 3000.0);
    ratio_ = std::clamp(ratio_ + step(rng_) / 2000.0, 1.0, 1.4);
    plus = Clamp(plusLevel_ + noise(rng_));
    minus = Clamp(plusLevel_ / ratio_ + noise(rng_));
  }

 private:
  // Keeps the value within the three bytes BuildFrame writes and off the negative side, where the
  // cast to unsigned would make it huge.
  static uint32_t Clamp(double v) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, kMaxValue)));
  }

  std::mt19937 rng_;
  double plusLevel_ = 1500.0;
  double ratio_ = 1.2;
};

// Start must come before Run. Run is a single loop of timed steps: plug changes, then one piece of
// a frame if due, then Wait, where commands are received and signals let in. Plug and Unplug
// replace master_, so its value must not be kept across them.
class TSimulator {
 public:
  TSimulator(const TOptions& o)
      : opt_(o), ions_(o.seeded ? o.seed : static_cast<unsigned>(NowMs())) {
    intervalMs_ = o.intervalMs;
  }
  // link_ is empty until Start has checked the path, so nothing is removed before that.
  ~TSimulator() {
    if (!link_.empty()) unlink(link_.c_str());
    if (master_ >= 0) close(master_);
  }

  void Start() {
    std::filesystem::path ports = std::filesystem::path(opt_.dir) / "ports";
    std::error_code ec;
    std::filesystem::create_directories(ports, ec);
    if (ec) Die("cannot create " + ports.string() + ": " + ec.message());
    std::string link = (ports / ("COM" + std::to_string(opt_.port))).string();
    struct stat st;
    // lstat looks at the link itself, so one that leads nowhere, as after a drop, is accepted and
    // replaced. Anything that is not a link is left alone.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      Die(link + " exists and is not a link");
    }
    // Set only after the check, because the destructor unlinks this path.
    link_ = link;
    Plug(NowMs());
  }

  void Run(const sigset_t& waitMask) {
    int64_t frameStart = NowMs();
    size_t piece = kPieceNone;
    int64_t due = frameStart + intervalMs_;  // a reading needs one measure time
    int64_t lingerUntil = -1;
    while (!gStop) {
      int64_t now = NowMs();
      if (lingerUntil >= 0 && now >= lingerUntil) return;
      // Runs before the send, so a drop that is due goes ahead of the next piece.
      ServePlug(now);
      if (lingerUntil < 0 && now >= due) {
        if (piece == kPieceNone) {
          BuildFrame();
          frameStart = now;
          piece = 0;
        }
        // Also called while the plug is out: frames go on being made and counted as lost.
        SendPiece(piece);
        if (++piece < opt_.fragment.size()) {
          // Even with a gap of 0 the loop passes through Wait between pieces, so commands and
          // signals are taken in the middle of a frame.
          due = now + opt_.gapMs;
        } else {
          Sent();
          piece = kPieceNone;
          // Counted from the frame's first piece. Pieces 1,5,6 with a gap of 100 ms leave at 0,
          // 100 and 200 ms, and the next frame is still due at 1000 ms. A changed measure time is
          // first used here.
          due = frameStart + intervalMs_;
          // Lost frames do not count towards --count. From here on no frame is sent, but the plug
          // is still served.
          if (opt_.count > 0 && delivered_ >= opt_.count) lingerUntil = now + kLingerMs;
        }
      }
      // Wakes for whichever comes first, the next piece or the end of the linger, or the next plug
      // change.
      int64_t until = std::min(lingerUntil >= 0 ? lingerUntil : due, NextPlugChange());
      Wait(std::max<int64_t>(0, until - NowMs()), waitMask);
    }
  }

 private:
  static constexpr size_t kPieceNone = static_cast<size_t>(-1);
  // While no program holds the slave the master reports a hang-up at once.
  static constexpr int kIdleSliceMs = 50;
  // A plug is pulled no sooner than this after the last byte written.
  static constexpr int64_t kQuietMs = 50;
  static constexpr int64_t kNever = INT64_MAX;

  // A new pseudo-terminal behind the link, replacing what it led to.
  void Plug(int64_t now) {
    // Overwrites master_, so a caller must have closed the old one.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      Die(std::string("openpty: ") + std::strerror(errno));
    }
    termios t;
    tcgetattr(slave, &t);
    // Without raw mode the terminal would treat some frame bytes as control characters or line
    // ends, and echo them back as input.
    cfmakeraw(&t);
    cfsetspeed(&t, B2400);
    tcsetattr(slave, TCSANOW, &t);
    // The name can only be asked for while the slave is open.
    slaveName_ = ttyname(slave);
    // The program's opens and closes decide whether anybody listens.
    close(slave);
    // Receive reads until nothing is left, which would block otherwise; a write into a full buffer
    // falls short and counts as lost instead of stalling the loop.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    Relink(slaveName_);
    upSince_ = now;
    // A new terminal has had no user yet, so there is nothing stale to look for.
    freed_ = true;
    downUntil_ = -1;
    if (opt_.print) std::printf("link %s -> %s\n", link_.c_str(), slaveName_.c_str());
  }

  // The program's side hangs up; the link leads nowhere until the plug is back.
  void Unplug(int64_t now) {
    close(master_);
    // poll ignores a negative descriptor, so SendPiece and Wait keep working while the plug is
    // out.
    master_ = -1;
    // A relative target, so it is looked up in the ports folder beside the link.
    Relink("unplugged");
    downUntil_ = now + opt_.dropForMs;
    if (opt_.print)
      std::printf("drop %s for %lld ms\n", link_.c_str(), static_cast<long long>(opt_.dropForMs));
  }

  // Points the link at target in one step, so it never goes missing.
  void Relink(const std::string& target) {
    // symlink fails on an existing name, so a leftover is removed first. The new link is made in
    // the same folder because rename replaces in one step only within a file system.
    std::string next = link_ + ".new";
    unlink(next.c_str());
    if (symlink(target.c_str(), next.c_str()) != 0 || rename(next.c_str(), link_.c_str()) != 0) {
      Die("cannot link " + link_ + ": " + std::strerror(errno));
    }
  }

  bool Plugged() const { return downUntil_ < 0; }

  // When the plug is next pulled or put back; kNever when nothing is due.
  int64_t NextPlugChange() const {
    // While the plug is out, the next change is its return.
    if (!Plugged()) return downUntil_;
    int64_t quiet = lastWrite_ + kQuietMs;
    if (gDrop) return quiet;
    // Up since 10000 with drops after 2000 and a last write at 11980: the plug is pulled at 12030,
    // not at 12000.
    if (opt_.dropAfterMs > 0) return std::max(upSince_ + opt_.dropAfterMs, quiet);
    return kNever;
  }

  void ServePlug(int64_t now) {
    // Otherwise a SIGUSR1 that came while the plug was out would pull the new one right after its
    // return.
    if (!Plugged()) gDrop = 0;  // already out
    if (now < NextPlugChange()) return;
    if (Plugged()) {
      gDrop = 0;
      Unplug(now);
    } else {
      Plug(now);
    }
    std::fflush(stdout);
  }

  void BuildFrame() {
    uint32_t plus, minus;
    ions_.Next(plus, minus);
    // The frame carries the measure time in units of 5/8 ms: 1000 ms gives 1600, sent as 40 06.
    // ParseCommands does the reverse.
    uint16_t t = static_cast<uint16_t>(intervalMs_ * 8 / 5);
    // Starts at 1 and wraps from 65535 to 0. Lost frames use up numbers too, so a reader sees a
    // gap where one is missing.
    uint16_t seq = static_cast<uint16_t>(sent_ + 1);
    // Low byte first throughout: plus and minus in three bytes each with a zero fourth, then the
    // measure time and the number in two bytes each.
    const uint8_t f[kFrameSize] = {
        static_cast<uint8_t>(plus),        static_cast<uint8_t>(plus >> 8),
        static_cast<uint8_t>(plus >> 16),  0,
        static_cast<uint8_t>(minus),       static_cast<uint8_t>(minus >> 8),
        static_cast<uint8_t>(minus >> 16), 0,
        static_cast<uint8_t>(t),           static_cast<uint8_t>(t >> 8),
        static_cast<uint8_t>(seq),         static_cast<uint8_t>(seq >> 8)};
    std::memcpy(frame_, f, kFrameSize);
    frameLost_ = false;
  }

  // The offset is the sum of the earlier sizes: with 1,5,6 the third piece starts at byte 6.
  void SendPiece(size_t piece) {
    int offset = 0;
    for (size_t i = 0; i < piece; ++i) offset += opt_.fragment[i];
    int size = opt_.fragment[piece];
    // Written while no program holds the port, it would reach the next one stale.
    pollfd p{master_, POLLOUT, 0};
    bool listening = poll(&p, 1, 0) == 1 && !(p.revents & (POLLHUP | POLLERR));
    // One failed or short piece marks the whole frame lost; the later pieces are still tried.
    if (!listening || write(master_, frame_ + offset, static_cast<size_t>(size)) != size) {
      frameLost_ = true;
    }
    // Set for lost pieces too, so the quiet time before a drop runs from the last attempt.
    lastWrite_ = NowMs();
  }

  void Sent() {
    // Raised only after the last piece, which is why BuildFrame numbers the frame sent_ + 1.
    ++sent_;
    if (!frameLost_) ++delivered_;
    if (!opt_.print) return;
    std::printf("frame %ld%s:", sent_, frameLost_ ? " (lost)" : "");
    for (uint8_t b : frame_) std::printf(" %02X", b);
    std::printf("\n");
    std::fflush(stdout);
  }

  void Wait(int64_t ms, const sigset_t& waitMask) {
    pollfd p{master_, POLLIN, 0};
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // ppoll swaps in waitMask for the time of the wait only. A signal ends it with an error, and
    // Run then looks at the flags.
    const int ready = ppoll(&p, 1, &ts, &waitMask);
    if (ready < 0) return;
    if (!(p.revents & (POLLHUP | POLLERR))) freed_ = false;  // a program holds the port
    if (ready == 0) return;
    // Read before the hang-up is handled, so a command written just before the program closed the
    // port still counts.
    if (p.revents & POLLIN) Receive();
    if (p.revents & (POLLHUP | POLLERR)) {
      if (!freed_) FreeStaleSlave();
      // The hang-up stays reported until somebody opens the port, so without this sleep the loop
      // would spin. Short slices let a new user be noticed soon.
      int64_t idle = std::min<int64_t>(ms, kIdleSliceMs);
      timespec its{0, static_cast<long>(idle) * 1000000};
      ppoll(nullptr, 0, &its, &waitMask);
    }
  }

  // A program killed while it held the port leaves the slave marked for
  // exclusive use (TIOCEXCL outlives the last close of a pseudo-terminal,
  // unlike a real port's), which keeps every ordinary user out; a fresh
  // plug stands in for it.
  void FreeStaleSlave() {
    // Set first, so the slave is tried once after each release and not on every slice.
    freed_ = true;
    // O_NOCTTY keeps the slave from becoming this process's controlling terminal.
    const int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return;
    }
    pollfd p{master_, POLLOUT, 0};
    // EBUSY alone could come from a program that has just taken the port for itself. A hang-up
    // still showing means nobody holds it, so replacing the terminal cuts nobody off.
    const bool unheld = errno == EBUSY && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    if (!unheld) return;
    close(master_);
    Plug(NowMs());
  }

  void Receive() {
    uint8_t buf[256];
    ssize_t n;
    // Ends on any failed read: no more data, or a hang-up.
    while ((n = read(master_, buf, sizeof buf)) > 0) {
      rx_.insert(rx_.end(), buf, buf + n);
    }
    ParseCommands();
  }

  // Finds 44 06 TL TH 7B 00 7B 00; other bytes are skipped.
  void ParseCommands() {
    // Up to seven bytes stay in rx_, so a command split over several reads is put together here.
    while (rx_.size() >= kCommandSize) {
      const uint8_t* c = rx_.data();
      if (c[0] == 0x44 && c[1] == 6 && c[4] == 0x7B && c[5] == 0 && c[6] == 0x7B && c[7] == 0) {
        int t = c[2] | c[3] << 8;
        // Bytes 40 06 make 1600 and so 1000 ms. At least 1, since 0 or 1 in the command would give
        // an interval of 0 and frames without a pause.
        intervalMs_ = std::max(1, t * 5 / 8);
        if (opt_.print) {
          std::printf("command:");
          for (int i = 0; i < kCommandSize; ++i) std::printf(" %02X", c[i]);
          std::printf(" -> interval %d ms\n", intervalMs_);
          std::fflush(stdout);
        }
        rx_.erase(rx_.begin(), rx_.begin() + kCommandSize);
      } else {
        // Drops a single byte, so a command that starts inside a false match is still found.
        rx_.erase(rx_.begin());
      }
    }
  }

  TOptions opt_;
  TAirIons ions_;
  int master_ = -1;
  std::string slaveName_;
  bool freed_ = true;  // looked at since a program last held the port
  std::string link_;
  int64_t upSince_ = 0;
  int64_t downUntil_ = -1;  // while the plug is out
  int64_t lastWrite_ = 0;
  // Starts from the options and changes with the program's command; opt_ keeps the starting value.
  int intervalMs_;
  long sent_ = 0;
  long delivered_ = 0;
  // A member because the pieces of one frame go out over several passes of Run.
  uint8_t frame_[kFrameSize] = {};
  bool frameLost_ = false;
  std::vector<uint8_t> rx_;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions opt = Parse(argc, argv);
  // The signals are taken only inside ppoll, so none slips between test and wait.
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  // waitMask receives the mask as it was before. The three signals are then taken out of it, so
  // they get through in ppoll even if the parent process had blocked them.
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGUSR1);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sa.sa_handler = OnDropSignal;
  sigaction(SIGUSR1, &sa, nullptr);
  // With --print into a pipe whose reader is gone, printing then fails instead of ending the
  // process before the destructor removes the link.
  signal(SIGPIPE, SIG_IGN);
  TSimulator sim(opt);
  sim.Start();
  // When stdout is a pipe it is buffered, and whoever waits for the link line should see it before
  // the first frame.
  std::fflush(stdout);
  sim.Run(waitMask);
  return 0;
}
