// What the tooltips tell of a COM port on Windows.
#include <gtest/gtest.h>

#include "platform/serial_ports.h"

namespace {

// The test prefix maps COM1 to COM4 and nothing else; it knows no device
// manager names, so a mapped port is named by itself.
TEST(WindowsPorts, MappedPortsAreNamedAndOthersHaveNoDevice) {
  EXPECT_EQ(PortDescription(1), "COM1");
  EXPECT_EQ(PortDescription(4), "COM4");
  EXPECT_EQ(PortDescription(9), "COM9, no device");
}

}  // namespace
