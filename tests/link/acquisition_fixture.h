// The acquisition on a pseudo-terminal COM1, and its line lost.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/acquisition.h"
#include "platform/main_sync.h"
#include "pty_port.h"

constexpr double kNow = 45000.25;

inline TBytes Frame(uint32_t plus, uint32_t minus, uint8_t filler = 0xAA) {
  TBytes f(12, filler);
  for (int i = 0; i < 3; ++i) {
    f[i] = static_cast<uint8_t>(plus >> (8 * i));
    f[4 + i] = static_cast<uint8_t>(minus >> (8 * i));
  }
  return f;
}

inline TBytes Part(const TBytes& b, size_t from, size_t n) {
  return TBytes(b.begin() + from, b.begin() + from + n);
}

// The acquisition on a pseudo-terminal COM1, its collaborators recorded and
// its millisecond counter in the test's hand.
class AcquisitionTest : public ::testing::Test {
 protected:
  AcquisitionTest() : acq(port, Hooks()) {}
  ~AcquisitionTest() override { port.Close(); }

  TAcquisitionHooks Hooks() {
    TAcquisitionHooks h;
    h.AppendRec = [this](const TIonRec& r) { logged.push_back(r); };
    h.AddReading = [this](const TIonRec& r) { shown.push_back(r); };
    h.AvgCount = [this] { return avgCount; };
    h.FromCounter = [this] { return counterOn; };
    h.CounterChecked = [this] { return counterOn; };
    h.MonitorGone = [this] { return monitorGone; };
    h.RequestRedraw = [this] { ++redraws; };
    h.Message = [this](const std::string& text) { messages.push_back(text); };
    h.Clock = [this] { return clock; };
    h.Now = [] { return kNow; };
    return h;
  }

  // Opens COM1 and counts the bytes its handler is given.
  void Open() {
    acq.SelectPort(1);
    ASSERT_TRUE(port.Opened());
    port.OnRxChar = [this](TComPort& sender, int32_t inQue) {
      received += inQue;
      acq.ComPortRxChar(sender, inQue);
    };
  }

  // The bytes arrive after ms more on the counter and are handled.
  void Feed(const TBytes& bytes, uint32_t ms) {
    clock += ms;
    sent += static_cast<int64_t>(bytes.size());
    pty.Send(bytes);
    ASSERT_TRUE(ServeUntil([this] { return received == sent; }));
  }

  TPtyPort pty;
  TComPort port;
  TAcquisition acq;
  std::vector<TIonRec> logged;
  std::vector<TIonRec> shown;
  std::vector<std::string> messages;
  int32_t avgCount = 1;
  bool counterOn = true;
  bool monitorGone = false;
  int redraws = 0;
  uint32_t clock = 1000000;
  int64_t received = 0;
  int64_t sent = 0;
};

// The line of COM1 lost by pulling its device; the port still open until
// the next tick closes it.
class LostLineTest : public AcquisitionTest {
 protected:
  void Lose() {
    pty.Unplug();
    ASSERT_TRUE(ServeUntil([this] { return acq.LostPort() == 1; }));
    EXPECT_TRUE(port.Opened());
    EXPECT_TRUE(acq.ServeLostLine()) << "the caption changes";
    EXPECT_FALSE(port.Opened()) << "closed within one tick";
  }
  // The refresh loop's step ms later; true when the line came back.
  bool TickAfter(uint32_t ms) {
    clock += ms;
    return acq.ServeLostLine();
  }
  // After a reopen, the fixture's counting handler again.
  void CountReceived() {
    port.OnRxChar = [this](TComPort& sender, int32_t inQue) {
      received += inQue;
      acq.ComPortRxChar(sender, inQue);
    };
  }
};
