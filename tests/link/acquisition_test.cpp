/*
 * Drives an acquisition object through a pseudo-terminal port and a test clock, and checks which
 * readings come out of the bytes fed to it. Feed hands over bytes after a given pause. A pause
 * over 600 ms starts a new frame, and twelve bytes make one reading, which lands in logged, while
 * means over avgCount readings land in shown. The LostLineTest cases take the device away and move
 * time on with TickAfter to reach the next try at reopening. The last test has its own port,
 * because there the acquisition must end before the port does.
 */
#include "link/acquisition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition_fixture.h"
#include "link/com_thread.h"
#include "platform/main_sync.h"
#include "pty_port.h"

namespace {

TEST_F(AcquisitionTest, FrameInThreePiecesIsDecodedOnce) {
  Open();
  TBytes f = Frame(1234, 567);
  // The pieces of 1, 5 and 6 bytes add up to the twelve of a frame. Only the first follows a long
  // pause; the pauses of 100 ms keep the others in the same frame.
  Feed(Part(f, 0, 1), 700);
  Feed(Part(f, 1, 5), 100);
  EXPECT_TRUE(logged.empty());
  Feed(Part(f, 6, 6), 100);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Plus, 1234);
  EXPECT_EQ(logged[0].Minus, 567);
  EXPECT_EQ(logged[0].Time, kNow);
}

TEST_F(AcquisitionTest, TrailingBytesBeforeAPauseAreIgnored) {
  Open();
  Feed(Frame(10, 20), 700);
  Feed({1, 2, 3}, 100);
  // A hand-over that announces no bytes must neither log anything nor count as the pause that
  // starts a frame.
  acq.ComPortRxChar(port, 0);
  Feed(Frame(30, 40), 100);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Plus, 10);
  Feed(Frame(50, 60), 601);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].Plus, 50);
}

// Seven bytes wait in the buffer when twelve more arrive. After 601 ms the seven are dropped and
// the reading starts at 1, 2, 3, giving 0x030201. After exactly 600 ms they stay, the first five
// new bytes complete the frame, and the reading starts at 5, 6, 7, giving 0x070605.
TEST_F(AcquisitionTest, PauseDecidesWhereAFrameStarts) {
  struct Case {
    uint32_t pause;
    int32_t plus;  // of the one reading
  } cases[] = {{700, 0x030201}, {601, 0x030201}, {600, 0x070605}};
  Open();
  for (const Case& c : cases) {
    logged.clear();
    Feed({5, 6, 7, 8, 9, 10, 11}, 700);
    Feed({1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0}, c.pause);
    ASSERT_EQ(logged.size(), 1u) << c.pause;
    EXPECT_EQ(logged[0].Plus, c.plus) << c.pause;
  }
}

// The millisecond counter is 32 bits wide, so the gap has to be an unsigned difference. From
// 4294967000 to 300 it is 296 + 300 = 596 ms and the frame goes on; to 305 it is 601 ms and a new
// one starts. A signed or plain "greater than" comparison would go wrong at the wrap.
TEST_F(AcquisitionTest, GapIsMeasuredAcrossTheCountersWrap) {
  struct Case {
    uint32_t first, second;
    bool newFrame;
  } cases[] = {{4294967295u, 0, false},
               {4294967000u, 300, false},
               {4294967000u, 305, true},
               {4294966000u, 4294966600u, false}};
  Open();
  for (const Case& c : cases) {
    logged.clear();
    // The clock jumps between cases, so the gap before the seven bytes is arbitrary. An emptied
    // buffer makes them start at its first place whatever that gap is.
    acq.RxCount = 0;
    clock = c.first;
    Feed({5, 6, 7, 8, 9, 10, 11}, 0);
    Feed({1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0}, c.second - c.first);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Plus, c.newFrame ? 0x030201 : 0x070605) << c.first << " " << c.second;
    EXPECT_EQ(acq.LastRxTime, c.second);
  }
}

TEST_F(AcquisitionTest, ValuesAreLittleEndian24Bit) {
  Open();
  // Bytes 3 and 7, here 0x77 and 0x88, belong to neither value. Plus is 0x020100 = 131328. The
  // second frame shows that a set top bit does not make a value negative.
  Feed({0x00, 0x01, 0x02, 0x77, 0x10, 0x00, 0x00, 0x88, 1, 2, 3, 4}, 700);
  Feed({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 700);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].Plus, 131328);
  EXPECT_EQ(logged[0].Minus, 16);
  EXPECT_EQ(logged[1].Plus, 16777215);
  EXPECT_EQ(logged[1].Minus, 16777215);
}

TEST_F(AcquisitionTest, MoreThanTheBufferBeforeAPause) {
  Open();
  TBytes flood(3000, 0x11);
  for (size_t i = 0; i < 12; ++i) flood[i] = static_cast<uint8_t>(i + 1);
  Feed(Part(flood, 0, 1000), 700);
  // The buffer is full before these 2000 bytes are used up. The rest must still be taken from the
  // port, or it would be handed over later as if it were new. The frame at the start of the flood
  // is decoded once, and the next pause empties the buffer again.
  Feed(Part(flood, 1000, 2000), 10);
  EXPECT_EQ(acq.RxCount, kRxBufSize);
  EXPECT_EQ(port.BytesWaiting(), 0) << "the excess is read and dropped";
  Feed(Frame(77, 88), 700);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].Plus, 0x030201);
  EXPECT_EQ(logged[1].Plus, 77);
}

// Calls DecodeFrame directly on a prepared buffer, so neither port nor pauses matter. The mean
// drops its fraction: for 1, 1, 2 the plus sum 4 / 3 gives 1 and the minus sum 8 / 3 gives 2. In
// the last case the 9 opens a new group of three that stays incomplete and is not shown.
TEST_F(AcquisitionTest, Averaging) {
  struct Case {
    int32_t avg;
    std::vector<int32_t> plus;
    std::vector<int32_t> shownPlus;
  } cases[] = {{1, {5, 6, 7}, {5, 6, 7}}, {3, {1, 1, 2}, {1}}, {3, {1, 1, 2, 9}, {1}}};
  for (const Case& c : cases) {
    for (auto* v : {&logged, &shown}) v->clear();
    acq.SumCount = acq.SumPlus = acq.SumMinus = 0;
    redraws = 0;
    avgCount = c.avg;
    for (int32_t p : c.plus) {
      for (int i = 0; i < 12; ++i) acq.RxBuffer[i] = 0;
      acq.RxBuffer[0] = static_cast<uint8_t>(p);
      acq.RxBuffer[4] = static_cast<uint8_t>(2 * p);
      acq.DecodeFrame();
    }
    EXPECT_EQ(logged.size(), c.plus.size());
    ASSERT_EQ(shown.size(), c.shownPlus.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].Plus, c.shownPlus[i]);
      EXPECT_EQ(shown[i].Minus, 2 * c.shownPlus[i]);
      EXPECT_EQ(shown[i].Time, kNow);
    }
    EXPECT_EQ(redraws, static_cast<int>(c.shownPlus.size()));
  }
}

// Four frames with avgCount 2 form two means. Logging does not depend on the counter source or the
// monitor. With the source on and the monitor gone, nothing is shown but each mean still asks for
// a redraw, hence 2 * c.redraws.
TEST_F(AcquisitionTest, CounterSourceOffOrMonitorGone) {
  struct Case {
    bool counter, gone;
    size_t shown;
    int redraws;
  } cases[] = {{false, false, 0, 0}, {true, true, 0, 1}, {false, true, 0, 0}};
  for (const Case& c : cases) {
    logged.clear();
    shown.clear();
    redraws = 0;
    counterOn = c.counter;
    monitorGone = c.gone;
    avgCount = 2;
    for (int i = 0; i < 4; ++i) acq.DecodeFrame();
    EXPECT_EQ(logged.size(), 4u);
    EXPECT_EQ(shown.size(), c.shown);
    EXPECT_EQ(redraws, 2 * c.redraws);
    EXPECT_EQ(acq.SumCount, 0) << "the means are still formed";
  }
}

// Zero and negative numbers open nothing, and 7 falls back to COM1.
TEST_F(AcquisitionTest, SelectPortNumbers) {
  acq.SelectPort(0);
  acq.SelectPort(-3);
  EXPECT_FALSE(port.Opened());
  acq.SelectPort(7);
  EXPECT_TRUE(port.Opened());
  EXPECT_EQ(port.Port, COM1);
  EXPECT_TRUE(messages.empty());
}

TEST_F(AcquisitionTest, ChoosingCom2ClosesCom1First) {
  pty.AddLink(2);  // the same line: opening it while COM1 is held would fail
  std::vector<std::string> events;
  port.OnOpen = [&](TComPort& p) { events.push_back("open " + p.PortName()); };
  port.OnClose = [&](TComPort& p) { events.push_back("close " + p.PortName()); };
  acq.SelectPort(1);
  acq.SelectPort(2);
  EXPECT_EQ(events, (std::vector<std::string>{"open COM1", "close COM1", "open COM2"}));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(port.FlowControl, fcNone);
  EXPECT_TRUE(port.OnRxChar);
  port.OnOpen = port.OnClose = nullptr;  // events goes before the fixture closes the port
}

TEST_F(AcquisitionTest, MissingPortShowsOneMessage) {
  pty.AddLink(3, "/nonexistent/tty");
  acq.SelectPort(3);
  EXPECT_EQ(messages, std::vector<std::string>{"ComPort not avaliable"});
  EXPECT_FALSE(port.Opened());
  EXPECT_FALSE(port.HandleValid()) << "so the modem lines are not touched";
}

// The two commands differ only in their third and fourth bytes, which carry the measuring time.
TEST_F(AcquisitionTest, MeasureTimeCommandOnTheLine) {
  const std::pair<int32_t, TBytes> cases[] = {
      {1000, {0x44, 0x06, 0x40, 0x06, 0x7B, 0x00, 0x7B, 0x00}},
      {4000, {0x44, 0x06, 0x00, 0x19, 0x7B, 0x00, 0x7B, 0x00}}};
  Open();
  for (const auto& [ms, bytes] : cases) {
    acq.MeasureTimeMs = ms;
    acq.SendMeasureTime();
    EXPECT_EQ(pty.Receive(8, 2000), bytes) << ms;
  }
}

// The exception reaches the caller; this path does not turn it into a message as a failed
// SelectPort does.
TEST_F(AcquisitionTest, MeasureTimeWithoutAPortRaises) {
  acq.MeasureTimeMs = 1000;
  try {
    acq.SendMeasureTime();
    FAIL() << "no exception";
  } catch (const EComError& e) {
    EXPECT_STREQ(e.what(), "Unable to write to port: 6");
  }
}

TEST_F(AcquisitionTest, StateOutlivesReopening) {
  Open();
  TBytes f = Frame(4321, 123);
  Feed(Part(f, 0, 5), 700);
  acq.SelectPort(1);
  // SelectPort assigns the acquisition's own handler, so the one that also counts received bytes
  // has to be put back before more is fed. The five bytes from before the reopening stay in the
  // buffer and the seven new ones complete the frame.
  port.OnRxChar = [this](TComPort& sender, int32_t inQue) {
    received += inQue;
    acq.ComPortRxChar(sender, inQue);
  };
  Feed(Part(f, 5, 7), 100);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Plus, 4321);
}

// A frame in flight when the program was killed waits in the input queue at
// the next start; it must neither become a reading nor swallow the next one.
TEST_F(AcquisitionTest, BytesWaitingBeforeTheOpenAreNeverLogged) {
  pty.Send(Part(Frame(999, 888), 0, 7));
  // The bytes must be in the queue before the open; arriving later, they would be ordinary input.
  ASSERT_TRUE(WaitUntil([this] { return pty.SlaveQueued() == 7; }));
  Open();
  Feed(Frame(4321, 123), 100);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Plus, 4321);
  EXPECT_EQ(logged[0].Minus, 123);
  EXPECT_EQ(received, sent) << "the old bytes reached the handler";
}

TEST_F(LostLineTest, ReadingsResumeOnANewDeviceNoneGluedOrTwice) {
  Open();
  Feed(Frame(111, 222), 700);
  Feed(Part(Frame(333, 444), 0, 5), 700);
  Lose();
  EXPECT_EQ(acq.RxCount, 0) << "the partial frame is dropped";
  pty.Plug();
  pty.Send({9, 9, 9, 9, 9, 9, 9});  // on the new device before the reopen
  ASSERT_TRUE(WaitUntil([this] { return pty.SlaveQueued() == 7; }));
  EXPECT_FALSE(TickAfter(400)) << "not due yet";
  EXPECT_FALSE(port.Opened());
  // Together with the 400 ms above this makes exactly kLineRetryMs, the moment the next try is
  // due.
  EXPECT_TRUE(TickAfter(kLineRetryMs - 400)) << "the caption changes back";
  ASSERT_TRUE(port.Opened());
  EXPECT_EQ(acq.LostPort(), 0);
  EXPECT_FALSE(acq.ServeLostLine());
  // The counting of received bytes is set up again after the reopen, since received is compared
  // with sent below.
  CountReceived();
  Feed(Frame(555, 666), 0);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].Plus, 111);
  EXPECT_EQ(logged[1].Plus, 555);
  EXPECT_EQ(logged[1].Minus, 666);
  EXPECT_EQ(received, sent) << "the bytes from before the reopen reached the handler";
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(pty.SlaveSettings(), "2400 8N1") << "the reopen applies the settings of any open";
}

TEST_F(LostLineTest, FailedTriesAreSilentAndLeaveNothingBehind) {
  Open();
  Lose();
  // The first failed open throws the run's first exception, for which the
  // C++ run-time of mingw-w64 keeps two handles for good.
  EXPECT_FALSE(TickAfter(kLineRetryMs));
  const int fds = OpenDescriptors();
  const int threads = ThreadCount();
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(TickAfter(kLineRetryMs));
  EXPECT_EQ(acq.LostPort(), 1);
  EXPECT_FALSE(port.Opened());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(OpenDescriptors(), fds);
  EXPECT_EQ(ThreadCount(), threads);
}

// A choice by hand ends the tries for the lost port whether it succeeds or not. COM1 has its
// device back here, so a try that was still scheduled would succeed and show up in port.Port.
TEST_F(LostLineTest, PortChosenByHandEndsTheTries) {
  struct Case {
    int32_t chosen;
    bool opens;
  } cases[] = {{2, true}, {3, false}};
  pty.AddLink(3, "/nonexistent/tty");
  for (const Case& c : cases) {
    messages.clear();
    Open();
    Lose();
    pty.Plug();
    pty.AddLink(2);  // the new device also as COM2
    acq.SelectPort(c.chosen);
    EXPECT_EQ(acq.LostPort(), 0) << c.chosen;
    EXPECT_EQ(port.Opened(), c.opens) << c.chosen;
    EXPECT_EQ(messages.size(), c.opens ? 0u : 1u) << c.chosen;
    EXPECT_TRUE(TickAfter(0)) << "the caption changes";
    EXPECT_FALSE(TickAfter(10 * kLineRetryMs));
    EXPECT_EQ(port.Port, c.chosen - 1) << "COM1 is not tried again";
    port.Close();
    pty.RemoveLink(2);
  }
}

TEST_F(LostLineTest, ReadFindingTheDeviceGoneLosesTheLine) {
  Open();
  port.OnLineLost = nullptr;  // only the read tells
  Feed(Part(Frame(1, 2), 0, 5), 700);
  pty.HangUp();
  try {
    // The error leaves the handler as an exception, but the line is marked lost and the partial
    // frame dropped before that, so the retries can start without OnLineLost.
    acq.ComPortRxChar(port, 4);
    FAIL() << "the read did not fail";
  } catch (const EComError& e) {
    EXPECT_TRUE(LineGone(e.Code)) << e.what();
  }
  EXPECT_EQ(acq.LostPort(), 1);
  EXPECT_EQ(acq.RxCount, 0);
}

}  // namespace

namespace {

TEST(AcquisitionLifetime, PortClosedAfterTheAcquisitionIsGone) {
  TPtyPort pty;
  TComPort port;
  {
    TAcquisitionHooks hooks;
    hooks.AppendRec = [](const TIonRec&) { ADD_FAILURE() << "handled after its end"; };
    TAcquisition acq(port, hooks);
    acq.SelectPort(1);
    ASSERT_TRUE(port.Opened());
    pty.Send(Frame(1, 2));
    // Waits until the hand-over is queued without running it, so that it is still pending when the
    // acquisition ends with this block.
    ASSERT_TRUE(WaitForJobs(5000));
  }
  port.Close();  // serves the pending hand-over into nothing
  EXPECT_FALSE(port.OnRxChar);
}

}  // namespace
