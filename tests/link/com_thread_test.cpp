/*
 * Checks how line events travel from the port's thread to handlers on the main thread. The thread
 * queues a job and waits until the main thread has run it, so a test decides with WaitForJobs,
 * RunPendingJobs and ServeUntil when handlers fire. The first tests call the mask and dispatch
 * functions directly, without a thread. The others open a pseudo-terminal and concentrate on
 * closing: during a pending hand-over, under traffic, right after opening, after a hang-up and
 * after a handler has thrown.
 */
#include "link/com_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/com_port.h"
#include "platform/main_sync.h"
#include "pty_port.h"

namespace {

using Names = std::vector<std::string>;

// Every handler of the port records its name.
void RecordAll(TComPort& port, Names& fired) {
  port.OnRxChar = [&](TComPort&, int32_t) { fired.push_back("RxChar"); };
  const std::pair<TNotifyEvent TComPort::*, const char*> notify[] = {
      {&TComPort::OnTxEmpty, "TxEmpty"}, {&TComPort::OnBreak, "Break"},
      {&TComPort::OnRing, "Ring"},       {&TComPort::OnCTS, "CTS"},
      {&TComPort::OnDSR, "DSR"},         {&TComPort::OnRLSD, "RLSD"},
      {&TComPort::OnError, "Error"},     {&TComPort::OnRxFlag, "RxFlag"}};
  for (auto [member, name] : notify) {
    // The name is captured by value because the loop variable ends with each round; fired is
    // captured by reference and must outlive the handlers.
    port.*member = [&fired, name](TComPort&) { fired.push_back(name); };
  }
}

// The bits do not follow the order of the cases: evTxEmpty is 0x004 and evRxFlag 0x002. Together
// the nine give 0x01FF.
TEST(ComThread, EventMaskBits) {
  EXPECT_EQ(EventMaskOf(kAllEvents), 0x01FFu);
  const std::pair<TEvent, DWORD> cases[] = {
      {evRxChar, 0x001}, {evTxEmpty, 0x004}, {evRxFlag, 0x002}, {evRing, 0x100}, {evBreak, 0x040},
      {evCTS, 0x008},    {evDSR, 0x010},     {evError, 0x080},  {evRLSD, 0x020}};
  for (auto [event, bit] : cases) EXPECT_EQ(EventMaskOf(EventBit(event)), bit) << event;
}

// The order is that of the dispatch, not of the bits: Break (0x040) comes before CTS (0x008), and
// Error is last.
TEST(ComThread, DispatchFiresInTheFixedOrder) {
  TComPort port;
  Names fired;
  RecordAll(port, fired);
  DispatchCommEvents(port, 0x01FF);
  EXPECT_EQ(fired,
            (Names{"RxChar", "TxEmpty", "Break", "Ring", "CTS", "DSR", "RxFlag", "RLSD", "Error"}));
  fired.clear();
  DispatchCommEvents(port, EV_RXCHAR | EV_ERR);
  EXPECT_EQ(fired, (Names{"RxChar", "Error"}));
}

TEST(ComThread, UnassignedHandlersAreSkipped) {
  TComPort port;
  int rx = 0;
  port.OnRxChar = [&](TComPort&, int32_t) { ++rx; };
  DispatchCommEvents(port, 0x01FF);
  EXPECT_EQ(rx, 1);
}

class ComThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { port.Close(); }
  TPtyPort pty;
  TComPort port;
};

TEST_F(ComThreadTest, SeveralEventsInOneHandOverInOrder) {
  Names fired;
  RecordAll(port, fired);
  port.Open();
  pty.Send({1});
  // The job is queued but not run, which holds the thread back. What happens until RunPendingJobs
  // is gathered into the next hand-over, so the first one reports RxChar alone.
  ASSERT_TRUE(WaitForJobs(5000));
  // While the thread waits in the hand-over, a write and more bytes arrive.
  port.Write("x", 1);
  pty.Send({2});
  // Two bytes, because the recording handler reads none and the first is still queued.
  ASSERT_TRUE(WaitUntil([&] { return port.BytesWaiting() == 2; }));
  EXPECT_EQ(RunPendingJobs(), 1);
  EXPECT_EQ(fired, Names{"RxChar"});
  fired.clear();
  ASSERT_TRUE(WaitForJobs(5000));
  EXPECT_EQ(RunPendingJobs(), 1);
  EXPECT_EQ(fired, (Names{"RxChar", "TxEmpty"}));
}

TEST_F(ComThreadTest, CloseServesThePendingHandOverAndPurgesTheRest) {
  std::vector<int32_t> reads;
  port.OnRxChar = [&](TComPort& p, int32_t inQue) {
    uint8_t buf[64];
    reads.push_back(p.Read(buf, inQue));
    pty.Send({9, 9, 9, 9, 9});  // arrives after the handler measured the queue
    EXPECT_TRUE(WaitUntil([&] { return p.BytesWaiting() == 5; }));
  };
  port.Open();
  pty.Send({1, 2, 3});
  ASSERT_TRUE(WaitForJobs(5000));
  port.Close();  // would hang if the pending hand-over were not served
  // The handler ran once, for the three bytes. The five sent from inside it were not handed over
  // by Close, and the next open finds the queue empty.
  EXPECT_EQ(reads, std::vector<int32_t>{3});
  // Without this the old handler would send again after the second open.
  port.OnRxChar = nullptr;
  port.Open();
  EXPECT_EQ(port.BytesWaiting(), 0);
}

TEST_F(ComThreadTest, CloseWhileTheCounterSends) {
  int32_t total = 0;
  port.OnRxChar = [&](TComPort& p, int32_t inQue) {
    uint8_t buf[2048];
    total += p.Read(buf, std::min<int32_t>(inQue, sizeof buf));
  };
  port.Open();
  std::atomic<bool> sending{true};
  std::thread counter([&] {
    while (sending) {
      pty.Send(TBytes(12, 0x55));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Ten blocks of 12 bytes show that traffic is flowing. This must not be an ASSERT: returning
  // early would destroy a joinable thread and end the program.
  EXPECT_TRUE(ServeUntil([&] { return total >= 120; }));
  // The sender keeps going until Close has returned, so Close cannot rely on the line falling
  // silent.
  port.Close();
  sending = false;
  counter.join();
  EXPECT_FALSE(port.Opened());
}

// Close may come before the new thread has begun to wait for events, and its request to stop must
// not get lost then. Twenty rounds give that timing a chance to occur.
TEST_F(ComThreadTest, CloseRightAfterOpen) {
  for (int i = 0; i < 20; ++i) {
    port.Open();
    auto start = std::chrono::steady_clock::now();
    port.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST_F(ComThreadTest, OtherSideHangingUpIsHandedOverOnceThenCostsNoCpu) {
  int lost = 0;
  port.OnLineLost = [&](TComPort& p) {
    ++lost;
    EXPECT_TRUE(p.Opened()) << "the owner decides when to close";
  };
  port.Open();
  pty.HangUp();
  ASSERT_TRUE(ServeUntil([&] { return lost == 1; }));
  double cpu0 = ProcessCpuMs();
  auto start = std::chrono::steady_clock::now();
  // Serves jobs for a full second, so a second OnLineLost would be counted. A hung-up terminal can
  // report itself ready at once on each wait, and a loop that kept waiting on it would spin; the
  // limit is 5 %, about 50 ms of CPU.
  ServeUntil([] { return false; }, 1000);
  double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  double cpuMs = ProcessCpuMs() - cpu0;
  EXPECT_LT(cpuMs / wallMs, 0.05) << cpuMs << " ms of CPU in " << wallMs << " ms";
  EXPECT_EQ(lost, 1);
  start = std::chrono::steady_clock::now();
  port.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(port.Opened());
}

TEST_F(ComThreadTest, HandlerExceptionEndsTheThreadButNotThePort) {
  int calls = 0;
  port.OnRxChar = [&](TComPort&, int32_t) {
    ++calls;
    throw EComError("Unable to write to port: 5");
  };
  port.Open();
  pty.Send({1});
  ASSERT_TRUE(ServeUntil([&] { return calls == 1; }));
  pty.Send({2});
  // The thread has ended, so the second byte queues no job although the port still counts as open.
  // Close must cope with a thread that is already gone.
  EXPECT_FALSE(WaitForJobs(200)) << "no further events";
  EXPECT_TRUE(port.Opened());
  port.Close();
  EXPECT_FALSE(port.Opened());
}

}  // namespace
