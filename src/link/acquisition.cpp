/*
 * Turns the bytes a serial port delivers into averaged readings and tries a lost line again. Each
 * arrival runs from ComPortRxChar through AssembleFrame into RxBuffer, and DecodeFrame takes over
 * once twelve bytes are there. The loss handler only notes the port in lostPort_; ServeLostLine,
 * called once per tick, does the closing and reopening. Both ways of opening go through OpenPort,
 * which attaches the handlers first.
 */
#include "link/acquisition.h"

#include <algorithm>
#include <array>
#include <exception>

#include "common/messages.h"
#include "common/ole_date.h"
#include "link/com_thread.h"
#include "platform/mm_timer.h"
#include "platform/serial_ports.h"

TAcquisition::TAcquisition(TComPort& port, TAcquisitionHooks hooks)
    : port_(port), hooks_(std::move(hooks)) {
  if (!hooks_.Message) hooks_.Message = ShowMessage;
  if (!hooks_.Clock) hooks_.Clock = timeGetTime;
  if (!hooks_.Now) hooks_.Now = NowOle;
}

// The handlers capture this and the port outlives the object, so one left attached would run on
// freed memory.
TAcquisition::~TAcquisition() {
  port_.OnRxChar = nullptr;
  port_.OnLineLost = nullptr;
}

void TAcquisition::SelectPort(int32_t Number, TPortChoice Choice) {
  if (Number < 1) return;
  if (Number > 4) Number = 1;
  // Port numbers start at 1 and TPortType at 0: Number 3 becomes index 2, and LoseLine adds the 1
  // back.
  const auto index = static_cast<TPortType>(Number - 1);
  if (Choice == pcByHand) {
    OpenCounterPort(fcNone, index);
  } else {
    OpenUnattended(fcNone, index);
  }
}

void TAcquisition::OpenCounterPort(TFlowControl Flow, TPortType Index) {
  bool opened = OpenPort(Flow, Index, true);
  // Also a loss handed over while the old port closed.
  lostPort_ = 0;
  onStandIn_ = false;
  if (!opened) hooks_.Message("ComPort not avaliable");
}

void TAcquisition::OpenUnattended(TFlowControl Flow, TPortType Index) {
  // Asked before the open: a link made meanwhile is taken at the next tick.
  const bool standIn = PortIsStandIn(Index + 1);
  if (OpenPort(Flow, Index, true)) {
    lostPort_ = 0;
    onStandIn_ = standIn;
  } else {
    OpenFailed(hooks_.Clock());
  }
}

bool TAcquisition::OpenPort(TFlowControl Flow, TPortType Index, bool AllowStandIn) {
  if (port_.Opened()) port_.Close();
  port_.Port = Index;
  port_.FlowControl = Flow;
  port_.AllowStandIn = AllowStandIn;
  port_.OnRxChar = [this](TComPort& Sender, int32_t InQue) { ComPortRxChar(Sender, InQue); };
  port_.OnLineLost = [this](TComPort& Sender) { ComPortLineLost(Sender); };
  bool opened = true;
  try {
    port_.Open();
  } catch (const std::exception&) {
    opened = false;
  }
  if (port_.HandleValid()) {
    EscapeCommFunction(port_.Handle(), CLRRTS);
    EscapeCommFunction(port_.Handle(), SETDTR);
  }
  return opened;
}

void TAcquisition::ComPortLineLost(TComPort& /*Sender*/) {
  LoseLine();
  RxCount = 0;
}

void TAcquisition::LoseLine() {
  lostPort_ = port_.Port + 1;
  onStandIn_ = false;
}

void TAcquisition::OpenFailed(uint32_t now) {
  LoseLine();
  lastTry_ = now;
}

bool TAcquisition::ServeLostLine() {
  const uint32_t now = hooks_.Clock();
  if (onStandIn_ && port_.Opened() && !PortIsStandIn(port_.Port + 1)) {
    onStandIn_ = false;
    // A failure sets lastTry_ to now, so RetryLostLine below sees 0 ms elapsed and makes no second
    // try in the same tick.
    if (!OpenPort(port_.FlowControl, port_.Port, false)) OpenFailed(now);
  }
  if (lostPort_ != 0) RetryLostLine(now);
  bool changed = (lostPort_ != 0) != reportedLost_;
  reportedLost_ = lostPort_ != 0;
  return changed;
}

void TAcquisition::RetryLostLine(uint32_t now) {
  if (port_.Opened()) {
    // The first tick after a loss only closes the port; with ticks 400 ms apart the reopening
    // comes 800 ms later, the first tick past 750.
    port_.Close();
    lastTry_ = now;
  } else if (now - lastTry_ >= kLineRetryMs) {
    lastTry_ = now;
    // A missing link is waited for: a pulled USB counter is never swapped
    // for an empty port of the machine's own.
    if (OpenPort(port_.FlowControl, port_.Port, false)) lostPort_ = 0;
  }
}

void TAcquisition::ComPortRxChar(TComPort& Sender, int32_t InQue) {
  try {
    AssembleFrame(InQue);
  } catch (const EComError& e) {
    if (LineGone(e.Code)) ComPortLineLost(Sender);
    throw;
  }
}

void TAcquisition::AssembleFrame(int32_t InQue) {
  uint32_t now = hooks_.Clock();
  uint32_t gap = now - LastRxTime;  // unsigned: right across the counter's wrap
  if (gap > kFrameGapMs) RxCount = 0;
  LastRxTime = now;
  int32_t before = RxCount;
  int32_t room = kRxBufSize - RxCount;
  int32_t got = ReadInto(std::min(InQue, room));
  if (InQue > room) Drop(InQue - room);
  RxCount += got;
  // True once per burst: with 5 bytes held and 10 arriving, the count goes from 5 to 15 and the
  // frame is decoded. The 3 extra bytes begin no new frame, because only a pause or a lost line
  // sets RxCount back to 0.
  if (before < kFrameSize && RxCount >= kFrameSize) DecodeFrame();
}

int32_t TAcquisition::ReadInto(int32_t count) {
  // With a full buffer the room is 0, and RxBuffer[RxCount] would index past the last element.
  if (count <= 0) return 0;
  return port_.Read(&RxBuffer[RxCount], count);
}

// Bytes beyond the buffer before a pause are read and thrown away, so the
// input queue keeps draining.
void TAcquisition::Drop(int32_t count) {
  std::array<uint8_t, 256> scrap;
  while (count > 0) {
    int32_t n = port_.Read(scrap.data(), std::min<int32_t>(count, scrap.size()));
    // A queue holding less than announced makes Read return 0, and without this exit the loop
    // would not end.
    if (n <= 0) return;
    count -= n;
  }
}

void TAcquisition::DecodeFrame() {
  TIonRec rec;
  rec.Time = hooks_.Now();
  // Three bytes, lowest first: 0x10, 0x27, 0x00 give 16 + 39 * 256 = 10000. The largest value is
  // 16,777,215, so an int32_t sum has room for 128 such readings.
  rec.Plus = RxBuffer[0] + RxBuffer[1] * 256 + RxBuffer[2] * 65536;
  rec.Minus = RxBuffer[4] + RxBuffer[5] * 256 + RxBuffer[6] * 65536;
  hooks_.AppendRec(rec);
  SumCount = CheckedAdd(SumCount, 1);
  SumPlus = CheckedAdd(SumPlus, rec.Plus);
  SumMinus = CheckedAdd(SumMinus, rec.Minus);
  // With an AvgCount of 3 and Plus values 10, 11 and 15, the first two readings return here and
  // the third gives 36 / 3 = 12, stamped with the third reading's time.
  if (hooks_.AvgCount() > SumCount) return;
  TIonRec mean = rec;
  mean.Plus = CheckedDiv(SumPlus, SumCount);
  mean.Minus = CheckedDiv(SumMinus, SumCount);
  if (hooks_.FromCounter() && !hooks_.MonitorGone()) hooks_.AddReading(mean);
  SumCount = 0;
  SumPlus = 0;
  SumMinus = 0;
  if (hooks_.CounterChecked()) hooks_.RequestRedraw();
}

void TAcquisition::SendMeasureTime() {
  // 1000 ms become 1600, or 0x0640, sent as 0x40 then 0x06; 4000 ms become 6400, or 0x1900.
  auto t = static_cast<uint16_t>(CheckedDiv(CheckedMul(MeasureTimeMs, 8), 5));
  const uint8_t command[kCommandSize] = {
      0x44, 6, static_cast<uint8_t>(t & 0xFF), static_cast<uint8_t>(t >> 8), 0x7B, 0, 0x7B, 0};
  for (int i = 0; i < kCommandSize; ++i) TxBuffer[i] = command[i];
  port_.Write(TxBuffer.data(), kCommandSize);
}
