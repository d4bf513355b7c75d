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
  // Detaches ComPortRxChar, so a port closed later fires into nothing.
  ~TAcquisition();

  // 1 to 4 open COM1 to COM4, above 4 opens COM1, below 1 does nothing.
  void SelectPort(int32_t Number);
  // Closes the port if open, attaches ComPortRxChar, opens it and sets RTS
  // off and DTR on. An open failure shows "ComPort not avaliable".
  void OpenCounterPort(TFlowControl Flow, TPortType Index);
  // OnRxChar handler: reads InQue bytes into the frame under assembly.
  void ComPortRxChar(TComPort& Sender, int32_t InQue);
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
  int32_t ReadInto(int32_t count);
  void Drop(int32_t count);

  TComPort& port_;
  TAcquisitionHooks hooks_;
};
