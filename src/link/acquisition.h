// The counter protocol: opening the counter port, frame assembly, decoding,
// logging and averaging of readings, and the measure-time command.
// Everything runs in the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/checked.h"
#include "link/com_port.h"
#include "store/ion_rec.h"

constexpr int32_t kFrameSize = 12;
constexpr int32_t kCommandSize = 8;
constexpr int32_t kRxBufSize = 2048;
// A pause longer than this starts a new frame.
constexpr uint32_t kFrameGapMs = 600;
// A lost line is tried again at the first tick this long after the last try:
// every second tick of the 400 ms refresh loop, with room for its jitter.
constexpr uint32_t kLineRetryMs = 750;

// Who chose the port to open: the user by hand, or the settings file at
// start-up, when nobody may be at the screen.
enum TPortChoice { pcByHand, pcUnattended };

// What the acquisition reaches outside the link. Every member has a working
// default, so a program attaches only what it has.
struct TAcquisitionHooks {
  // Appends a reading to the counter log.
  std::function<void(const TIonRec&)> AppendRec = AppendCounterRec;
  // AddReading of the counter data window.
  std::function<void(const TIonRec&)> AddReading = [](const TIonRec&) {};
  // AvgCount and FromCounter of the chart field.
  std::function<int32_t()> AvgCount = [] { return 1; };
  std::function<bool()> FromCounter = [] { return false; };
  // The Properties window's cbCounter is ticked.
  std::function<bool()> CounterChecked = [] { return false; };
  // The counter data window has been destroyed.
  std::function<bool()> MonitorGone = [] { return false; };
  // Raises RedrawRequest.
  std::function<void()> RequestRedraw = [] {};
  // The one-line message box.
  std::function<void(const std::string&)> Message;  // empty: ShowMessage
  // The millisecond counter (timeGetTime) and the local date and time.
  std::function<uint32_t()> Clock;  // empty: timeGetTime
  std::function<double()> Now;      // empty: NowOle
};

class TAcquisition {
 public:
  // The port stays the owner's and must outlive this object.
  TAcquisition(TComPort& port, TAcquisitionHooks hooks = {});
  TAcquisition(const TAcquisition&) = delete;
  TAcquisition& operator=(const TAcquisition&) = delete;
  // Detaches the handlers, so a port closed later fires into nothing.
  ~TAcquisition();

  // 1 to 4 open COM1 to COM4, above 4 opens COM1, below 1 does nothing.
  // Chosen by hand, the port opens as OpenCounterPort does; unattended, as
  // OpenUnattended does.
  void SelectPort(int32_t Number, TPortChoice Choice = pcByHand);
  // Closes the port if open, attaches the handlers, opens it and sets RTS
  // off and DTR on. An open failure shows "ComPort not avaliable". A lost
  // line is no longer tried again.
  void OpenCounterPort(TFlowControl Flow, TPortType Index);
  // OpenCounterPort without a message: a port that does not open is served
  // as a lost line. A port that opens on its stand-in for want of the
  // user's link gives way to that link as soon as it appears, so a counter
  // linked after the start is logged.
  void OpenUnattended(TFlowControl Flow, TPortType Index);
  // OnRxChar handler: reads InQue bytes into the frame under assembly. A
  // read that finds the device gone loses the line, then raises as any
  // failed read.
  void ComPortRxChar(TComPort& Sender, int32_t InQue);
  // OnLineLost handler: the line is lost; the frame under assembly is dropped.
  void ComPortLineLost(TComPort& Sender);
  // Once per tick of the refresh loop: closes a lost line's port in order,
  // and opens it again as OpenCounterPort does, but silently and only on
  // the user's link, never its stand-in, once kLineRetryMs have passed
  // since the last try. Moves a port opened unattended on its stand-in to
  // the link that has appeared. True when the line has been lost or found
  // again since the previous call.
  bool ServeLostLine();
  // 1 to 4 while the line of COM1 to COM4 is lost or its unattended open
  // failed, else 0.
  int32_t LostPort() const { return lostPort_; }
  // Decodes bytes 0 to 11 of RxBuffer, logs, averages and forwards.
  void DecodeFrame();
  // Writes the measure-time command for MeasureTimeMs; raises EComError.
  void SendMeasureTime();

  // 1000 or 4000, set with MeasureRequest.
  int32_t MeasureTimeMs = 0;

  // Acquisition state; zero at start, kept across reopening the port.
  TCheckedArray<uint8_t, 0, kRxBufSize - 1> RxBuffer;
  int32_t RxCount = 0;
  uint32_t LastRxTime = 0;
  int32_t SumCount = 0;
  int32_t SumPlus = 0;
  int32_t SumMinus = 0;
  TCheckedArray<uint8_t, 0, kRxBufSize - 1> TxBuffer;

 private:
  // OpenCounterPort without the message, with or without a stand-in for a
  // missing link; false when the port did not open.
  bool OpenPort(TFlowControl Flow, TPortType Index, bool AllowStandIn);
  void LoseLine();
  // The line counts as lost; the next try comes kLineRetryMs after now.
  void OpenFailed(uint32_t now);
  void RetryLostLine(uint32_t now);
  void AssembleFrame(int32_t InQue);
  int32_t ReadInto(int32_t count);
  void Drop(int32_t count);

  TComPort& port_;
  TAcquisitionHooks hooks_;
  int32_t lostPort_ = 0;
  // Opened unattended on a stand-in: the user's link takes over once there.
  bool onStandIn_ = false;
  uint32_t lastTry_ = 0;
  bool reportedLost_ = false;
};
