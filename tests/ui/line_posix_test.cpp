// Where the ports lead as Linux names it.
#include <QRadioButton>

#include "line_fixture.h"
#include "ui/param.h"

namespace {

TEST_F(LineTest, PortTooltipsSayWhereEachPortLeadsNow) {
  StartOnCom1();
  const std::string tty = pty.SlaveName();
  EXPECT_EQ(Tooltip(fparam->c1), "ports/COM1 -> " + tty);
  pty.Unplug();
  EXPECT_EQ(Tooltip(fparam->c1), "ports/COM1 -> " + pty.Dir() + "ports/unplugged, no device");
  EXPECT_EQ(Tooltip(fparam->c4).rfind("/dev/ttyS3", 0), 0u) << Tooltip(fparam->c4);
}

}  // namespace
