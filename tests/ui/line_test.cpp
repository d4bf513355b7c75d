// The windows while the counter's line is pulled and plugged again, on
// pseudo-terminals.
#include <QLabel>
#include <QRadioButton>
#include <string>
#include <vector>

#include "line_fixture.h"
#include "net/publishing.h"
#include "ui/counter_link.h"
#include "ui/network_page.h"
#include "ui/param.h"

namespace {

TEST(LineCaptionTest, SaysWhichLineIsLost) {
  EXPECT_EQ(CaptionText(false, true, "Ions.dat", 3), kCounterCaption + " - no signal on COM3");
  EXPECT_EQ(CaptionText(false, false, "Ions.dat", 0), "Velmora 7K chart ");
}

// What the page "Network" and the retained status are told: measuring
// while readings arrive, why not otherwise.
TEST(CounterStateTest, MeasuringOnlyWhileAnOpenPortBringsReadings) {
  struct TCase {
    int32_t Port;
    bool Open;
    int32_t Lost;
    uint32_t QuietMs;
    bool Measuring;
    const char* Text;
  };
  const TCase cases[] = {
      {1, true, 0, 0, true, ""},
      {1, true, 0, kQuietMs - 1, true, ""},
      {1, true, 0, kQuietMs, false, "No reading from COM1 for 1 minute"},
      {3, true, 0, 2 * kQuietMs + 59999, false, "No reading from COM3 for 2 minutes"},
      {0, false, 0, 0, false, "No counter port open"},
      {2, false, 0, 0, false, "No counter port open"},  // chosen, but it did not open
      {1, false, 1, 0, false, "No signal on COM1"},
  };
  for (const TCase& c : cases) {
    const TCounterState s = CounterState(c.Port, c.Open, c.Lost, c.QuietMs);
    EXPECT_EQ(s.Measuring, c.Measuring) << c.Text;
    EXPECT_EQ(s.Text, c.Text);
  }
}

TEST_F(LineTest, ThePageNetworkSaysWhileTheLineIsLost) {
  TPublishing publishing(NetworkFile, DataDir);
  Publishing = &publishing;
  publishing.Start();
  // No assertion ends it early: the windows go before the publishing does.
  StartWithCom1();
  EXPECT_TRUE(Logged(pty, 1111));
  const auto status = [] { return fparam->NetworkPage->lStatus->text().toStdString(); };
  EXPECT_EQ(status(), "Not publishing: no network settings");
  pty.Unplug();
  EXPECT_TRUE(ServeEventsUntil([&] {
    return status() == "No signal on COM1\nNot publishing: no network settings";
  })) << status();
  pty.Plug();
  EXPECT_TRUE(ServeEventsUntil([&] { return status() == "Not publishing: no network settings"; }))
      << status();
  Close();
  Publishing = nullptr;
}

TEST_F(LineTest, CaptionFollowsThePlugAndReadingsResume) {
  StartOnCom1();
  ASSERT_TRUE(Logged(pty, 1111));
  pty.Unplug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kLostCaption; })) << Caption();
  EXPECT_EQ(CounterLineLost(), 1);
  pty.Plug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kCounterCaption; })) << Caption();
  ASSERT_TRUE(Logged(pty, 2222));
  EXPECT_EQ(FileRecCount(CounterFile), 2);
  EXPECT_TRUE(messages.empty()) << "no box for a lost line";
}

TEST_F(LineTest, PortChosenWhileRetryingIsOpenedAndTheCaptionClears) {
  TPtyPort com2(2);
  UsePortsFolder(pty.Dir() + "ports");
  pty.AddLink(2, com2.SlaveName());
  StartOnCom1();
  pty.Unplug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kLostCaption; })) << Caption();
  fparam->c2->setChecked(true);
  Tick();
  EXPECT_EQ(Caption(), kCounterCaption);
  EXPECT_EQ(CounterLineLost(), 0);
  EXPECT_TRUE(Logged(com2, 3333));
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(LineTest, ClosingWhileRetryingIsTheOrderlyEnd) {
  StartOnCom1();
  pty.Unplug();
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kLostCaption; })) << Caption();
  Close();
  EXPECT_EQ(ReadCfgFile().PortNum, 1) << "the settings file is written";
}

// Started by itself with the stored port's adapter not plugged in, and no
// port of the machine's to stand in: no box, the caption says so, and the
// readings are logged once the adapter is there.
TEST_F(LineTest, StartWithoutTheAdapterWaitsForItSilently) {
  TStandIns none;
  pty.RemoveLink(1);
  StartWithCom1();
  EXPECT_EQ(Caption(), kLostCaption);
  pty.AddLink(1);
  ASSERT_TRUE(ServeEventsUntil([&] { return Caption() == kCounterCaption; })) << Caption();
  ASSERT_TRUE(Logged(pty, 4444));
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(LineTest, PortChosenByHandThatDoesNotOpenSaysSo) {
  pty.AddLink(2, "/nonexistent/ttyUSB0");
  StartOnCom1();
  fparam->c2->click();
  Tick();
  EXPECT_EQ(messages, std::vector<std::string>{"ComPort not avaliable"});
  EXPECT_EQ(Caption(), kCounterCaption) << "no lost line to wait for";
  EXPECT_EQ(CounterLineLost(), 0);
}

}  // namespace
