/*
 * Checks the port component from its default properties through the control block built from them
 * to opening, reading and writing. The tests on a bare TComPort need no device, as BuildDCB works
 * on a closed port. The ComPortTest cases open a pseudo-terminal as COM1 and record OnOpen and
 * OnClose in events.
 */
#include "link/com_port.h"

#include <cstring>

#include "com_port_fixture.h"

namespace {

// The bit fields of the control block as the one word the driver reads.
DWORD FlagWord(const DCB& dcb) {
  DWORD word;
  // Skips DCBlength and BaudRate, the two words ahead of the flags. The copy is needed because bit
  // fields have no address.
  std::memcpy(&word, reinterpret_cast<const char*>(&dcb) + 2 * sizeof(DWORD), sizeof word);
  return word;
}

TEST(ComPort, NewComponentHasTheDefaults) {
  TComPort port;
  EXPECT_EQ(port.Port, COM1);
  EXPECT_EQ(port.BaudRate, br2400);
  EXPECT_EQ(port.DataBits(), 8);
  EXPECT_EQ(port.Parity, prNone);
  EXPECT_EQ(port.StopBits, sbOneStopBit);
  EXPECT_EQ(port.FlowControl, fcNone);
  EXPECT_EQ(port.Events, 0x01FF);
  EXPECT_TRUE(port.EnableDTR);
  EXPECT_EQ(port.ReadBufSize, 2048);
  EXPECT_EQ(port.WriteBufSize, 2048);
  EXPECT_FALSE(port.HandleValid());
  EXPECT_EQ(port.Handle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(port.Opened());
  EXPECT_EQ(port.PortName(), "COM1");
}

TEST(ComPort, DataBitsStayWithinFiveToEight) {
  // Values outside the range move to its nearer end and raise nothing: 9 becomes 8 and 0 becomes
  // 5.
  const std::pair<int, int> cases[] = {{9, 8}, {4, 5}, {7, 7}, {0, 5}, {255, 8}, {5, 5}};
  for (auto [set, kept] : cases) {
    TComPort port;
    port.SetDataBits(static_cast<uint8_t>(set));
    EXPECT_EQ(port.DataBits(), kept) << set;
  }
}

TEST(ComPort, ControlBlockOfTheDefaults) {
  TComPort port;
  DCB dcb = port.BuildDCB();
  EXPECT_EQ(dcb.DCBlength, 28u);
  EXPECT_EQ(dcb.BaudRate, 2400u);
  EXPECT_EQ(FlagWord(dcb), 0x11u);
  EXPECT_EQ(dcb.XonLim, 512);
  EXPECT_EQ(dcb.XoffLim, 1);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, 0);
  EXPECT_EQ(dcb.StopBits, 0);
  EXPECT_EQ(dcb.XonChar, 17);
  EXPECT_EQ(dcb.XoffChar, 19);
  EXPECT_EQ(dcb.ErrorChar + dcb.EofChar + dcb.EvtChar + dcb.wReserved + dcb.wReserved1, 0);
}

// Against the default word 0x11, fcRtsCts adds 0x04, fcXonXoff adds 0x300, and switching DTR off
// takes away 0x10. XonLim is a quarter of WriteBufSize, rounded down: 1001 / 4 gives 250.
TEST(ComPort, ControlBlockFollowsTheProperties) {
  struct Case {
    TFlowControl flow;
    bool dtr;
    DWORD flags;
  } cases[] = {{fcRtsCts, true, 0x15}, {fcXonXoff, true, 0x311}, {fcNone, false, 0x01}};
  for (const Case& c : cases) {
    TComPort port;
    port.FlowControl = c.flow;
    port.EnableDTR = c.dtr;
    port.BaudRate = br115200;
    port.Parity = prSpace;
    port.StopBits = sbTwoStopBits;
    port.WriteBufSize = 1001;
    DCB dcb = port.BuildDCB();
    EXPECT_EQ(FlagWord(dcb), c.flags);
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.Parity, 4);
    EXPECT_EQ(dcb.StopBits, 2);
    EXPECT_EQ(dcb.XonLim, 250);
  }
}

// A pulled adapter: the port cannot be opened until its device is back.
TEST_F(ComPortTest, PulledDeviceRaisesAndStaysClosed) {
  pty.Unplug();
  EXPECT_THROW(port.Open(), EComHandle);
  EXPECT_FALSE(port.Opened());
  EXPECT_FALSE(port.HandleValid());
  // A failed open fires neither OnOpen nor OnClose.
  EXPECT_TRUE(events.empty());
  pty.Plug();
  port.Open();
  EXPECT_TRUE(port.Opened());
}

TEST_F(ComPortTest, OpenTwiceClosesFirst) {
  port.Open();
  port.Open();
  EXPECT_EQ(events, (std::vector<std::string>{"open", "close", "open"}));
  EXPECT_TRUE(port.Opened());
  port.Close();
  EXPECT_FALSE(port.HandleValid());
  EXPECT_EQ(events.back(), "close");
}

TEST_F(ComPortTest, WriteOnAClosedComponentRaisesAtOnce) {
  const uint8_t bytes[8] = {};
  try {
    port.Write(bytes, 8);
    FAIL() << "no exception";
  } catch (const EComError& e) {
    EXPECT_STREQ(e.what(), "Unable to write to port: 6");
  }
  uint8_t buf[4];
  EXPECT_THROW(port.Read(buf, 4), EComError);
  // Unlike Read and Write, asking a closed port for its queue does not raise.
  EXPECT_EQ(port.BytesWaiting(), 0);
}

TEST_F(ComPortTest, ReadAndWriteOnTheLine) {
  port.Open();
  uint8_t buf[16];
  EXPECT_EQ(port.Read(buf, 0), 0);
  pty.Send({5, 6, 7});
  // Bytes cross the pseudo-terminal with a delay, so the count has to be awaited. The second read
  // asks for 16 but gets the one byte left, written to the start of buf.
  ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 3; }));
  EXPECT_EQ(port.Read(buf, 2), 2);
  EXPECT_EQ(port.Read(buf, 16), 1);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(port.Write("hi", 2), 2);
  EXPECT_EQ(pty.Receive(2, 2000), (TBytes{'h', 'i'}));
}

}  // namespace
