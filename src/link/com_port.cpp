/*
 * Wraps a Windows serial port: it opens and configures the device, then moves bytes through calls
 * that block until the transfer ends. Open obtains the handle, applies the settings, empties the
 * queues and only then starts the event thread; Close ends the thread before it releases the
 * handle. A failure part-way through Open releases the handle, leaves opened_ false and reaches
 * the caller as an exception. Read and Write share Transfer.
 */
#include "link/com_port.h"

#include "link/com_thread.h"

namespace {

// BaudRate is the index into this table, so the order of the entries matters: 6 selects 9600.
constexpr DWORD kBaudRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                14400, 19200, 38400, 56000, 57600, 115200};
const char* const kPortNames[] = {"COM1", "COM2", "COM3", "COM4"};
// Together with the constant below, an 8-byte write gets 8 * 4 + 1200 = 1232 ms before it times
// out.
constexpr DWORD kWriteMsPerByte = 4;
constexpr DWORD kWriteMsConstant = 1200;

// An overlapped record with its own event, released on every path.
class TTransfer {
 public:
  TTransfer() : ov_{} { ov_.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr); }
  ~TTransfer() {
    if (ov_.hEvent) CloseHandle(ov_.hEvent);
  }
  OVERLAPPED* get() { return &ov_; }

 private:
  OVERLAPPED ov_;
};

}  // namespace

std::string LastErrorText() {
  return std::to_string(GetLastError());
}

TComPort::TComPort() = default;

TComPort::~TComPort() {
  Close();
}

std::string TComPort::PortName() const {
  return kPortNames[Port];
}

void TComPort::SetDataBits(uint8_t value) {
  if (value == dataBits_) return;
  // Values out of range are clamped, 9 to 8 and 4 to 5. The setter only stores the result;
  // BuildDCB carries it to the device.
  dataBits_ = value > 8 ? 8 : value < 5 ? 5 : value;
}

DCB TComPort::BuildDCB() const {
  // Starting from zeros instead of the device's current state keeps out settings left by another
  // program; a flag not set below is off.
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = kBaudRates[BaudRate];
  dcb.fBinary = TRUE;
  dcb.fDtrControl = EnableDTR ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fOutxCtsFlow = FlowControl == fcRtsCts;
  dcb.fOutX = dcb.fInX = FlowControl == fcXonXoff;
  dcb.XonLim = static_cast<WORD>(WriteBufSize / 4);
  dcb.XoffLim = 1;
  dcb.ByteSize = dataBits_;
  dcb.Parity = static_cast<BYTE>(Parity);
  dcb.StopBits = static_cast<BYTE>(StopBits);
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

void TComPort::Open() {
  Close();
  const DWORD flags = FILE_FLAG_OVERLAPPED | (AllowStandIn ? 0 : FILE_FLAG_NO_STAND_IN);
  handle_ = CreateFileA(PortName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        flags, 0);
  if (!HandleValid()) throw EComHandle("Open Comm Error " + LastErrorText());
  try {
    ApplySettings();
    // Bytes left from before this open (a frame in flight when the program
    // was killed) must never become a reading.
    PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    EventThread = std::make_unique<TComThread>(*this);
  } catch (...) {
    // Close would return at once here, because opened_ is still false, so the handle has to be
    // released directly.
    ReleaseDevice();
    throw;
  }
  opened_ = true;
  if (OnOpen) OnOpen(*this);
}

void TComPort::Close() {
  if (!opened_) return;
  // The thread object refers to this port, so it has to go while the handle is still valid.
  EventThread.reset();
  ReleaseDevice();
  opened_ = false;
  if (OnClose) OnClose(*this);
}

void TComPort::ReleaseDevice() {
  if (HandleValid()) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

void TComPort::ApplySettings() {
  DCB dcb = BuildDCB();
  COMMTIMEOUTS timeouts;
  bool ok = SetCommState(handle_, &dcb) && GetCommTimeouts(handle_, &timeouts);
  if (ok) {
    // MAXDWORD with both read totals at 0 makes a read return at once with whatever is queued,
    // possibly nothing, so callers must go by the returned count.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kWriteMsConstant;
    ok = SetCommTimeouts(handle_, &timeouts) &&
         SetupComm(handle_, static_cast<DWORD>(ReadBufSize), static_cast<DWORD>(WriteBufSize));
  }
  if (!ok) throw EComState("Unable to set com state: " + LastErrorText());
}

int32_t TComPort::Transfer(void* buffer, int32_t count, bool write) {
  TTransfer transfer;
  OVERLAPPED* ov = transfer.get();
  DWORD n = count < 0 ? 0 : static_cast<DWORD>(count);
  BOOL ok = write ? WriteFile(handle_, buffer, n, nullptr, ov)
                  : ReadFile(handle_, buffer, n, nullptr, ov);
  DWORD done = 0;
  // A call that fails at once started nothing: the record holds no result
  // (Windows leaves it marked pending).
  if (ok || GetLastError() == ERROR_IO_PENDING) {
    // The system uses the buffer and the record until the transfer ends; returning earlier would
    // leave it working on memory that may be gone.
    WaitForSingleObject(ov->hEvent, INFINITE);
    ok = GetOverlappedResult(handle_, ov, &done, FALSE);
  }
  if (!ok) throw EComError("Unable to write to port: " + LastErrorText(), GetLastError());
  return static_cast<int32_t>(done);
}

int32_t TComPort::Read(void* buffer, int32_t count) {
  return Transfer(buffer, count, false);
}

int32_t TComPort::Write(const void* buffer, int32_t count) {
  return Transfer(const_cast<void*>(buffer), count, true);
}

int32_t TComPort::BytesWaiting() {
  DWORD errors = 0;
  COMSTAT stat{};
  // A failed query counts as an empty queue, so OnRxChar is then called with 0.
  if (!ClearCommError(handle_, &errors, &stat)) return 0;
  return static_cast<int32_t>(stat.cbInQue);
}

void TComPort::DoRxChar() {
  if (OnRxChar) OnRxChar(*this, BytesWaiting());
}

void TComPort::Fire(const TNotifyEvent& handler) {
  if (handler) handler(*this);
}
