// TComPort: one serial port with its event thread. The port's events are
// fired in the main thread through the thread's hand-over (com_thread.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/win_serial.h"

enum TBaudRate {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200
};
enum TPortType { COM1, COM2, COM3, COM4 };
enum TParity { prNone, prOdd, prEven, prMark, prSpace };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TFlowControl { fcNone, fcRtsCts, fcXonXoff };
enum TEvent { evRxChar, evTxEmpty, evRxFlag, evRing, evBreak, evCTS, evDSR, evError, evRLSD };

// Set of TEvent: bit n stands for the member with ordinal n.
using TEvents = uint16_t;
constexpr TEvents EventBit(TEvent e) {
  return static_cast<TEvents>(1u << e);
}
constexpr TEvents kAllEvents = 0x01FF;

// The device cannot be opened.
class EComHandle : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The device is open but the settings cannot be applied.
class EComState : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A read or write failed; Code is the last error number of the failure.
class EComError : public std::runtime_error {
 public:
  explicit EComError(const std::string& what, DWORD code = ERROR_SUCCESS)
      : std::runtime_error(what), Code(code) {}
  DWORD Code;
};

// The calling thread's last error number as decimal text.
std::string LastErrorText();

class TComPort;
class TComThread;
using TNotifyEvent = std::function<void(TComPort& Sender)>;
using TRxCharEvent = std::function<void(TComPort& Sender, int32_t InQue)>;

class TComPort {
 public:
  TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;
  virtual ~TComPort();

  // Closes a held device, opens PortName() and starts the event thread;
  // fires OnOpen. Raises EComHandle or EComState and then stays closed.
  void Open();
  // Stops the event thread (serving a pending hand-over) and releases the
  // device; fires OnClose. Nothing when not open.
  void Close();
  // Transfer up to count bytes; reads return at once with what is there,
  // writes within 4 ms per byte plus 1200 ms. Raise EComError.
  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  // Bytes in the driver's input queue; 0 when that cannot be asked.
  int32_t BytesWaiting();

  HANDLE Handle() const { return handle_; }
  bool HandleValid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Opened() const { return opened_; }
  std::string PortName() const;

  // The device control block that Open applies.
  DCB BuildDCB() const;

  uint8_t DataBits() const { return dataBits_; }
  // Kept within 5 to 8.
  void SetDataBits(uint8_t value);

  // Properties; they take effect at the next Open.
  TBaudRate BaudRate = br2400;
  TPortType Port = COM1;
  TParity Parity = prNone;
  TStopBits StopBits = sbOneStopBit;
  TFlowControl FlowControl = fcNone;
  TEvents Events = kAllEvents;
  bool EnableDTR = true;
  // Whether the system's own port may stand in for a missing one of the
  // user's (Linux: /dev/ttyS(n-1) for a missing ports/COMn link).
  bool AllowStandIn = true;
  int32_t WriteBufSize = 2048;
  int32_t ReadBufSize = 2048;

  // Event handlers, run in the main thread; empty ones are skipped.
  TRxCharEvent OnRxChar;
  TNotifyEvent OnTxEmpty;
  TNotifyEvent OnBreak;
  TNotifyEvent OnRing;
  TNotifyEvent OnCTS;
  TNotifyEvent OnDSR;
  TNotifyEvent OnRLSD;
  TNotifyEvent OnError;
  TNotifyEvent OnRxFlag;
  TNotifyEvent OnOpen;
  TNotifyEvent OnClose;
  // The device hung up or went away while open; the port stays open, its
  // thread waits only to be stopped, until the owner closes it.
  TNotifyEvent OnLineLost;

  // Event firing, called by the thread's dispatch in the main thread.
  void DoRxChar();
  void DoTxEmpty() { Fire(OnTxEmpty); }
  void DoBreak() { Fire(OnBreak); }
  void DoRing() { Fire(OnRing); }
  void DoCTS() { Fire(OnCTS); }
  void DoDSR() { Fire(OnDSR); }
  void DoRLSD() { Fire(OnRLSD); }
  void DoError() { Fire(OnError); }
  void DoRxFlag() { Fire(OnRxFlag); }
  void DoLineLost() { Fire(OnLineLost); }

 private:
  void Fire(const TNotifyEvent& handler);
  void ApplySettings();
  void ReleaseDevice();
  int32_t Transfer(void* buffer, int32_t count, bool write);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<TComThread> EventThread;
  bool opened_ = false;
  uint8_t dataBits_ = 8;
};
