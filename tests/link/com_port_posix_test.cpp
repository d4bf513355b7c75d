// The port component where Linux's serial layer makes promises that Wine's
// does not keep: an error 2 for a port whose device is missing (Wine opens a
// stand-in), exclusive use (Wine shares ports), refused settings (Wine takes
// any rate and stop bits) and a read on an empty line that returns at once
// (Wine waits for a byte); and the terminal's flags.
#include <sys/ioctl.h>

#include "com_port_fixture.h"

namespace {

TEST_F(ComPortTest, MissingPortRaisesAndStaysClosed) {
  pty.AddLink(3, "/nonexistent/tty");
  port.Port = COM3;
  try {
    port.Open();
    FAIL() << "no exception";
  } catch (const EComHandle& e) {
    EXPECT_STREQ(e.what(), "Open Comm Error 2");
  }
  EXPECT_FALSE(port.Opened());
  EXPECT_FALSE(port.HandleValid());
  port.Close();
  EXPECT_TRUE(events.empty());
}

TEST_F(ComPortTest, PortInUseRaisesError5) {
  TComPort other;
  other.Open();
  EXPECT_THROW(
      {
        try {
          port.Open();
        } catch (const EComHandle& e) {
          EXPECT_STREQ(e.what(), "Open Comm Error 5");
          throw;
        }
      },
      EComHandle);
}

TEST_F(ComPortTest, SettingsThatCannotBeAppliedLeaveItClosed) {
  port.BaudRate = br14400;
  try {
    port.Open();
    FAIL() << "no exception";
  } catch (const EComState& e) {
    EXPECT_STREQ(e.what(), "Unable to set com state: 87");
  }
  EXPECT_FALSE(port.Opened());
  EXPECT_FALSE(port.HandleValid());
  port.BaudRate = br2400;
  port.Open();  // the device was released
  EXPECT_TRUE(port.Opened());
}

TEST_F(ComPortTest, ReadOnAnEmptyLineReturnsAtOnce) {
  port.Open();
  uint8_t buf[16];
  EXPECT_EQ(port.Read(buf, 16), 0);
}

// The terminal's exclusive flag outlives our descriptor while its other side
// stays open; left set, it keeps every later open by an ordinary user out.
TEST_F(ComPortTest, EveryWayOutGivesThePortBack) {
  const auto exclusive = [this] {
    int on = -1;
    EXPECT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &on), 0);
    return on;
  };
  port.Open();
  EXPECT_EQ(exclusive(), 1);
  port.Close();
  EXPECT_EQ(exclusive(), 0) << "close";

  port.BaudRate = br14400;
  EXPECT_THROW(port.Open(), EComState);
  EXPECT_EQ(exclusive(), 0) << "failed open";

  {
    TComPort other;
    other.Open();
    EXPECT_EQ(exclusive(), 1);
  }
  EXPECT_EQ(exclusive(), 0) << "destruction";
}

}  // namespace
