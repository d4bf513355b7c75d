// The machine's own serial ports, which stand in for a missing link on
// Linux alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "acquisition_fixture.h"
#include "win32_on_linux/port_names.h"

namespace {

// The port of the settings file opened at start-up, with nobody at the
// screen, while the user's ports/COM1 is not there yet; the machine's own
// port stands in for it as the system has it: missing, held by another
// program for a while, or free (root opens /dev/ttyS0).
class UnattendedTest : public LostLineTest {
 protected:
  // The stand-in terminal made after pty, so pty's ports folder again.
  UnattendedTest() { SetPortsDir(pty.Dir() + "ports"); }
  void Unlink() { std::remove((pty.Dir() + "ports/COM1").c_str()); }
  // COM1 without its link, standInLine in the place of /dev/ttyS0.
  void WithoutLinkOnStandIn() {
    standIns.Add(1, standInLine);
    Unlink();
  }

  TPtyPort standInLine;
  TStandIns standIns;
};

TEST_F(UnattendedTest, StartWithoutTheLinkLogsOnceTheLinkAppears) {
  enum TStandIn { kMissing, kHeldAtStart, kFree };
  const struct {
    const char* name;
    TStandIn standIn;
  } cases[] = {{"no stand-in", kMissing},
               {"stand-in held at the start, free later", kHeldAtStart},
               {"stand-in free", kFree}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.standIn == kMissing) {
      Unlink();
    } else {
      WithoutLinkOnStandIn();
    }
    HANDLE other = c.standIn == kHeldAtStart ? CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0,
                                                           nullptr, OPEN_EXISTING, 0, 0)
                                             : INVALID_HANDLE_VALUE;
    acq.SelectPort(1, pcUnattended);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    const bool onStandIn = c.standIn == kFree;
    EXPECT_EQ(port.Opened(), onStandIn);
    EXPECT_EQ(acq.LostPort(), onStandIn ? 0 : 1);
    EXPECT_EQ(TickAfter(0), !onStandIn) << "the caption says so at once";
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(TickAfter(kLineRetryMs));
    EXPECT_EQ(standInLine.Held(), onStandIn) << "the tries wait for the link";
    pty.AddLink(1);
    EXPECT_EQ(TickAfter(kLineRetryMs), !onStandIn);
    ASSERT_TRUE(port.Opened());
    EXPECT_TRUE(pty.Held());
    EXPECT_FALSE(standInLine.Held());
    EXPECT_EQ(acq.LostPort(), 0);
    CountReceived();
    Feed(Frame(777, 888), 700);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().Plus, 777);
    EXPECT_TRUE(messages.empty()) << messages.front();
    port.Close();
  }
}

TEST_F(UnattendedTest, LinkThatCannotOpenYetIsTriedAfterTheStandIn) {
  WithoutLinkOnStandIn();
  acq.SelectPort(1, pcUnattended);
  ASSERT_TRUE(standInLine.Held());
  pty.AddLink(1, "/nonexistent/ttyUSB0");  // by-id, before the adapter is there
  EXPECT_TRUE(TickAfter(400)) << "the line counts as lost";
  EXPECT_FALSE(standInLine.Held());
  EXPECT_FALSE(TickAfter(kLineRetryMs));
  Unlink();
  pty.AddLink(1);
  EXPECT_TRUE(TickAfter(kLineRetryMs));
  EXPECT_TRUE(pty.Held());
  EXPECT_TRUE(messages.empty());
}

TEST_F(UnattendedTest, LostLineWithoutItsLinkIsNeverSwappedForTheStandIn) {
  Open();
  Lose();
  WithoutLinkOnStandIn();
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(TickAfter(kLineRetryMs));
  EXPECT_FALSE(port.Opened());
  EXPECT_FALSE(standInLine.Held());
  pty.Plug();
  EXPECT_TRUE(TickAfter(kLineRetryMs));
  EXPECT_TRUE(pty.Held());
}

TEST_F(UnattendedTest, PortChosenByHandStaysOnItsStandIn) {
  WithoutLinkOnStandIn();
  acq.SelectPort(1);
  ASSERT_TRUE(standInLine.Held());
  pty.AddLink(1);
  EXPECT_FALSE(TickAfter(kLineRetryMs));
  EXPECT_TRUE(standInLine.Held()) << "the user's own choice is kept";
  EXPECT_FALSE(pty.Held());
}

}  // namespace
