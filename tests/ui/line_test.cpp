// The windows while the counter's line is pulled and plugged again, on
// pseudo-terminals.
#include <QRadioButton>
#include <string>
#include <vector>

#include "line_fixture.h"
#include "ui/counter_link.h"
#include "ui/param.h"

namespace {

TEST(LineCaptionTest, SaysWhichLineIsLost) {
  EXPECT_EQ(CaptionText(false, true, "Ions.dat", 3), kCounterCaption + " - no signal on COM3");
  EXPECT_EQ(CaptionText(false, false, "Ions.dat", 0), "Velmora 7K chart ");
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
