/*
 * Exercises the Win32 calls for serial ports and events on Linux, with a pseudo-terminal as the
 * line. TPtyPort plays the far end: tests send bytes through it, collect what the port wrote, or
 * hang up. SerialTest opens and configures COM1 for each test and shares one handle, one
 * overlapped record and one mask. A pending wait writes to that record and mask later, from
 * outside the test's own calls, so both must outlive it. The tests of opening, port names and
 * events set up what they need themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "pty_port.h"
#include "win32_on_linux/port_names.h"
#include "win32_on_linux/winapi.h"

namespace {

// What is not set stays zero, which means no parity, one stop bit and no flow control.
DCB Dcb2400() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 2400;
  dcb.fBinary = TRUE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.ByteSize = 8;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

// Share mode 0 asks for the port alone, and the overlapped flag allows the waits that stay
// pending.
HANDLE OpenCom(const char* name = "COM1") {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, 0);
}

// An open, configured COM1 on a pseudo-terminal, with an overlapped record.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = OpenCom();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb = Dcb2400();
    // MAXDWORD with two zeros makes a read return at once with what is there. A write gets 4 ms a
    // byte plus 1200 ms, so 3 bytes may take 1212 ms.
    COMMTIMEOUTS to{MAXDWORD, 0, 0, 4, 1200};
    ASSERT_TRUE(SetCommState(h, &dcb));
    ASSERT_TRUE(SetCommTimeouts(h, &to));
    // Manual reset and already set, so a test that sees it unset knows that starting a wait reset
    // it.
    ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  }
  void TearDown() override {
    // The event goes first, which drops a wait still pending on ov before the port is closed.
    CloseHandle(ov.hEvent);
    CloseHandle(h);
  }

  // Bytes received but not yet read. They take a moment to cross the pseudo-terminal, so tests
  // poll this before they count on them.
  DWORD InQue() {
    COMSTAT stat{};
    DWORD errors;
    EXPECT_TRUE(ClearCommError(h, &errors, &stat));
    return stat.cbInQue;
  }

  TPtyPort pty;
  HANDLE h = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  DWORD mask = 0;
};

// A link that leads nowhere and a name that is no COM port give the same error.
TEST(SerialOpen, MissingPortIsError2) {
  TPtyPort pty;
  pty.AddLink(2, "/nonexistent/tty");
  EXPECT_EQ(OpenCom("COM2"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenCom("LPT1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SerialOpen, PortHeldElsewhereIsError5) {
  TPtyPort pty;
  // Lower case names the same port, so the open of COM1 below finds it held.
  HANDLE first = OpenCom("com1");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenCom(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(first);
  HANDLE again = OpenCom();
  EXPECT_NE(again, INVALID_HANDLE_VALUE) << "closing frees the port";
  CloseHandle(again);
}

TEST(SerialOpen, ClosedHandleIsInvalid) {
  TPtyPort pty;
  HANDLE h = OpenCom();
  CloseHandle(h);
  char buf[4];
  DWORD n;
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(h));
}

TEST_F(SerialTest, StateGivesRaw2400EightNoneOne) {
  termios t;
  // The settings are read back from the terminal itself, not through the calls under test.
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_EQ(cfgetispeed(&t), B2400);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & (CLOCAL | CREAD), 0u);
  // Any of these would change or hold back binary data: line mode waits for a line's end, ISIG
  // takes byte 3 as an interrupt, ICRNL turns 13 into 10, and IXON swallows 17 and 19.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(SerialTest, StateRejectsWhatTheLineCannotDo) {
  struct Case {
    DWORD baud;
    // Each case differs from a valid setting in one thing: two speeds, data bits above 8 and below
    // 5, a parity past the last known one, and one and a half stop bits with 8 data bits.
    BYTE size, parity, stop;
  } cases[] = {{14400, 8, NOPARITY, ONESTOPBIT}, {56000, 8, NOPARITY, ONESTOPBIT},
               {2400, 9, NOPARITY, ONESTOPBIT},  {2400, 4, NOPARITY, ONESTOPBIT},
               {2400, 8, 5, ONESTOPBIT},         {2400, 8, NOPARITY, ONE5STOPBITS}};
  for (const Case& c : cases) {
    DCB dcb = Dcb2400();
    dcb.BaudRate = c.baud;
    dcb.ByteSize = c.size;
    dcb.Parity = c.parity;
    dcb.StopBits = c.stop;
    EXPECT_FALSE(SetCommState(h, &dcb)) << c.baud << " " << int(c.size);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  DCB dcb = Dcb2400();
  // One and a half stop bits go with 5 data bits, so the value refused above is accepted here.
  dcb.ByteSize = 5;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = ONE5STOPBITS;
  EXPECT_TRUE(SetCommState(h, &dcb));
}

TEST_F(SerialTest, ReadReturnsAtOnceWithWhatIsThere) {
  char buf[16];
  // Starts at 99 so that the 0 below can only have been written by the call.
  DWORD n = 99;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(n, 0u);
  // An empty read is complete, not pending, so its event is set.
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  pty.Send({1, 2, 3});
  ASSERT_TRUE(WaitUntil([&] { return InQue() == 3; }));
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(buf[2], 3);
}

TEST_F(SerialTest, WriteReachesTheOtherSide) {
  const char text[] = "abc";
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, text, 3, &n, &ov));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(pty.Receive(3, 2000), (TBytes{'a', 'b', 'c'}));
}

TEST_F(SerialTest, WriteIsBoundedByItsTimeouts) {
  // No time per byte and 200 ms in all. Nobody reads the other side, so the buffers fill and the
  // write gives up; it still returns TRUE, and only n tells that part of the data was left. The 5
  // s below leave room for a slow machine.
  COMMTIMEOUTS to{MAXDWORD, 0, 0, 0, 200};
  ASSERT_TRUE(SetCommTimeouts(h, &to));
  std::vector<char> big(1 << 20, 'x');  // far more than the line buffers hold
  auto start = std::chrono::steady_clock::now();
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, &ov));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(SerialTest, CharactersEndAPendingWait) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_TXEMPTY));
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  // FALSE with this error means that the wait has begun, not that it failed.
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The event was created set, so a timeout proves that the pending wait reset it.
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 20), WAIT_TIMEOUT);
  pty.Send({7});
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  DWORD n;
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
  // EV_TXEMPTY was asked for as well, but nothing was written, so it must not appear.
  EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(SerialTest, ReportedCharactersDoNotFireAgain) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  pty.Send({1, 2});
  ASSERT_TRUE(WaitUntil([&] { return InQue() == 2; }));
  // Arrived while no wait was pending: the next wait completes at once.
  EXPECT_TRUE(WaitCommEvent(h, &mask, &ov));
  EXPECT_EQ(mask, EV_RXCHAR);
  // Still unread but already reported: no new event.
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 120), WAIT_TIMEOUT);
  pty.Send({3});
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(SerialTest, TransmitEmptyFollowsAWrite) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR | EV_TXEMPTY));
  // Pending although nothing is waiting to be sent: an idle line is no event, only the end of a
  // write is.
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  std::thread writer([&] {
    // The write needs a record and event of its own, as ov belongs to the wait in progress.
    OVERLAPPED wov{};
    wov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    DWORD n;
    WriteFile(h, "x", 1, &n, &wov);
    CloseHandle(wov.hEvent);
  });
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  writer.join();
  EXPECT_EQ(mask, EV_TXEMPTY);
}

TEST_F(SerialTest, HangUpFailsEveryWaitAndReadAtOnce) {
  ASSERT_TRUE(SetCommMask(h, EV_BREAK));  // not reported here, but the hang-up is
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  // The mask holds only EV_BREAK, so these bytes do not end the wait. They are still unread when
  // the line hangs up, and the read below fails with none of them.
  pty.Send({1, 2, 3});
  pty.HangUp();
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  DWORD n;
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // A quiet line reads nothing without failing; a hung-up one fails.
  char buf[16];
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(n, 0u);
}

TEST_F(SerialTest, SettingTheMaskOrClosingEndsAPendingWait) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  // Even the same mask set again ends the wait, which succeeds with no event in mask.
  std::thread other([&] { SetCommMask(h, EV_RXCHAR); });
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  other.join();
  DWORD n;
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(mask, 0u);

  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov));
  HANDLE dev = h;
  // The handle is closed by the thread below, so TearDown must not find it here.
  h = INVALID_HANDLE_VALUE;
  std::thread closer([dev] { CloseHandle(dev); });
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  closer.join();
  // The closed handle can no longer be asked for the result, so it is read from the record itself.
  EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
}

TEST_F(SerialTest, ClosingTheEventDropsAPendingWait) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  // On the heap, so that the record and mask are really gone once reset, while the port stays
  // open.
  auto gone = std::make_unique<OVERLAPPED>();
  auto goneMask = std::make_unique<DWORD>(0);
  gone->hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_FALSE(WaitCommEvent(h, goneMask.get(), gone.get()));
  CloseHandle(gone->hEvent);
  gone.reset();
  goneMask.reset();
  EXPECT_TRUE(SetCommMask(h, EV_RXCHAR));  // would write into the freed record
  EXPECT_FALSE(WaitCommEvent(h, &mask, &ov)) << "a new wait may start";
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
}

TEST_F(SerialTest, PurgeDropsTheInput) {
  pty.Send({1, 2, 3});
  ASSERT_TRUE(WaitUntil([&] { return InQue() == 3; }));
  // The bytes are known to have arrived, so an empty queue afterwards is the purge's doing.
  EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR));
  EXPECT_EQ(InQue(), 0u);
}

TEST_F(SerialTest, PseudoTerminalHasNoModemLines) {
  // A pseudo-terminal has no DTR line to raise. The second call fails for another reason: 99 is no
  // known function.
  EXPECT_FALSE(EscapeCommFunction(h, SETDTR));
  EXPECT_FALSE(EscapeCommFunction(h, 99));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SerialPortNames, DescribeSaysWhereAPortLeads) {
  TPtyPort pty;
  const std::string tty = ttyname(pty.Slave());
  const std::string byId = pty.Dir() + "by-id";
  ASSERT_EQ(symlink(tty.c_str(), byId.c_str()), 0);
  pty.AddLink(2, "/nonexistent/ttyUSB0");
  // Two links in a row: the text names the first target and, in brackets, the device at the end.
  pty.AddLink(3, byId);
  const std::string locked = pty.Dir() + "locked";
  WriteBytes(locked, "");
  // Nobody may open it now except root, for whom the expected text below drops "no access".
  chmod(locked.c_str(), 0);
  pty.AddLink(4, locked);
  const std::string ports = pty.Dir() + "ports/";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"COM1", ports + "COM1 -> " + tty},
      {"com2", ports + "COM2 -> /nonexistent/ttyUSB0, no device"},
      {"COM3", ports + "COM3 -> " + byId + " (" + tty + ")"},
      {"COM4", ports + "COM4 -> " + locked + (geteuid() == 0 ? "" : ", no access")},
      {"LPT1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribePort(c.name), c.text) << c.name;
  // Without a link the stand-in is named, with the link the user may make;
  // whether the stand-in is there depends on the machine.
  const std::string com9 = DescribePort("COM9");
  // COM numbers start at 1 and ttyS numbers at 0, so COM9 stands for ttyS8.
  EXPECT_EQ(com9.rfind("/dev/ttyS8", 0), 0u) << com9;
  EXPECT_TRUE(com9.ends_with(" (no link " + ports + "COM9)")) << com9;
}

TEST(SerialPortNames, StandInOnlyForAMissingLinkAndOnlyWhenAllowed) {
  TPtyPort standIn;
  TPtyPort linked;  // its ports folder is the one in use
  TStandIns standIns;
  standIns.Add(1, standIn);
  standIns.Add(2, standIn);
  struct Case {
    const char* name;
    DWORD flags;
    const TPtyPort* opened;  // none: the open fails with ERROR_FILE_NOT_FOUND
  } cases[] = {
      {"COM1", 0, &linked},  {"COM1", FILE_FLAG_NO_STAND_IN, &linked},
      {"COM2", 0, &standIn}, {"COM2", FILE_FLAG_NO_STAND_IN, nullptr},
      {"COM3", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.flags != 0 ? " without stand-in" : ""));
    HANDLE h = CreateFileA(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | c.flags, 0);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opened != nullptr);
    if (c.opened == nullptr) {
      EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    // Both ends are checked, so opening the wrong one shows as well. The close below frees the
    // port for the next case.
    EXPECT_EQ(linked.Held(), c.opened == &linked);
    EXPECT_EQ(standIn.Held(), c.opened == &standIn);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

TEST(SerialEvents, ResetKindsAndOrder) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE autoReset = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  const HANDLE both[2] = {manual, autoReset};
  // Only the second event is set, hence index 1. The wait takes an auto-reset event with it, so
  // the same wait then times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT) << "auto reset taken";
  SetEvent(manual);
  SetEvent(autoReset);
  // Both are set and the lower index is reported.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0) << "lowest index first";
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "manual reset stays set";
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // Waiting for all of the events at once is refused.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
  CloseHandle(manual);
  CloseHandle(autoReset);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
