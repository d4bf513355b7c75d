// Where the ports lead as Linux names it.
#include <QRadioButton>

#include "line_fixture.h"
#include "ui/param.h"

namespace {

TEST_F(LineTest, PortTooltipsSayWhereEachPortLeadsNow) {
  StartOnCom1();
  const std::string tty = pty.SlaveName();
  const std::string ports = pty.Dir() + "ports/";
  EXPECT_EQ(Tooltip(fparam->c1), ports + "COM1 -> " + tty);
  pty.Unplug();
  EXPECT_EQ(Tooltip(fparam->c1), ports + "COM1 -> " + ports + "unplugged, no device");
  // COM4 has no link in the ports folder, so its text starts with the machine's own port, numbered
  // from zero: COM4 is ttyS3. Only the start and the end are compared.
  const std::string com4 = Tooltip(fparam->c4);
  EXPECT_EQ(com4.rfind("/dev/ttyS3", 0), 0u) << com4;
  EXPECT_TRUE(com4.ends_with(" (no link " + ports + "COM4)")) << com4;
}

}  // namespace
