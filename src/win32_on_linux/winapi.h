// The part of the Win32 API that the port component and its thread call,
// implemented on Linux with termios, poll and eventfd: the serial calls,
// events and waits, and the multimedia timer's millisecond counter. On
// Windows the system's own API takes its place.
//
// Port names: "COMn" opens PortsDir()/COMn when that file exists (normally a
// symbolic link to a device), otherwise its stand-in /dev/ttyS(n-1), unless
// the open asks for FILE_FLAG_NO_STAND_IN (port_names.h).
// Handles are small integers kept in a table; a closed or unknown handle fails
// with ERROR_INVALID_HANDLE instead of touching freed memory.
//
// Overlapped operations: ReadFile, WriteFile and the transfer calls complete
// before they return and signal the record's event. WaitCommEvent with an
// overlapped record goes pending; it completes while a thread waits on the
// record's event (WaitForSingleObject / WaitForMultipleObjects), which then
// watches the device too.
//
// Event support: EV_RXCHAR (characters arrived since the last report, with the
// driver's event history kept between waits) and EV_TXEMPTY (output queue
// drained after a write) always. EV_BREAK, EV_ERR, EV_CTS, EV_DSR, EV_RLSD and
// EV_RING come from the driver's interrupt counters (TIOCGICOUNT) and are
// sampled every 50 ms; drivers without those counters (pseudo-terminals among
// them) never report them. EV_RXFLAG is never reported: a terminal cannot
// look at its input without taking it.
// A hung-up device (other side gone, adapter pulled) fails every event wait at
// once with ERROR_DEVICE_NOT_CONNECTED.
//
// Where it lives: handle_table (handles, last error, CloseHandle),
// serial_events (events), comm_device (the open device, its events and
// hang-up), comm_settings, comm_io (transfers), port_names, serial_waits.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int;
using HANDLE = intptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;
constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Last-error codes.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;  // no such port
constexpr DWORD ERROR_ACCESS_DENIED = 5;   // no permission, or held elsewhere
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

// CreateFileA.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
// Ours: COMn opens its link or nothing, never the stand-in /dev/ttyS(n-1).
constexpr DWORD FILE_FLAG_NO_STAND_IN = 0x00400000u;

// WaitForSingleObject / WaitForMultipleObjects results.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Serial event bits.
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;

// ClearCommError error flags.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// PurgeComm.
constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction.
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

// DCB codes.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

// DCB::fDtrControl and fRtsControl.
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
static_assert(sizeof(DCB) == 28);

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
  DWORD Flags;
  DWORD cbInQue;
  DWORD cbOutQue;
};

// Internal holds the completion's error code, InternalHigh its byte count.
struct OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

DWORD GetLastError();
void SetLastError(DWORD code);

// Opens COMn for exclusive use (TIOCEXCL and a non-blocking flock): a port
// held elsewhere fails with ERROR_ACCESS_DENIED; without its link, a port
// opened with FILE_FLAG_NO_STAND_IN fails with ERROR_FILE_NOT_FOUND. Only
// OPEN_EXISTING and read-write access are supported; of the flags only
// FILE_FLAG_NO_STAND_IN counts, and the other arguments are ignored.
HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE h);

// Line settings: 110 to 115200 baud (14400 and 56000 are not available on
// this platform and fail with ERROR_INVALID_PARAMETER), 5 to 8 data bits,
// all five parities, one or two stop bits (1.5 only with 5 data bits),
// CTS or XON/XOFF flow control, DTR and RTS held as the DCB says where the
// driver has modem lines. The input is always raw.
BOOL SetCommState(HANDLE h, const DCB* dcb);
// Reads: MAXDWORD interval with zero totals returns at once with what is
// there; otherwise a read waits up to multiplier * count + constant ms
// (no limit when both are 0). Writes wait up to their total time-out for
// the driver to take the bytes (no limit when both are 0) and report what
// was taken.
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts);
// The driver's queues are its own; the sizes are only kept.
BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
BOOL SetCommMask(HANDLE h, DWORD mask);
BOOL GetCommMask(HANDLE h, DWORD* mask);
// Needs an overlapped record: completes at once when an event is already
// there, else returns FALSE with ERROR_IO_PENDING and completes during a wait
// on the record's event. Setting the mask or closing the handle ends a
// pending wait (mask 0, or ERROR_OPERATION_ABORTED); closing the record's
// event drops it, and it never writes into the record again.
BOOL WaitCommEvent(HANDLE h, DWORD* eventMask, OVERLAPPED* overlapped);
BOOL ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
BOOL PurgeComm(HANDLE h, DWORD flags);
// SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK; a driver without
// modem lines fails with ERROR_INVALID_PARAMETER.
BOOL EscapeCommFunction(HANDLE h, DWORD func);
BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* overlapped, DWORD* done, BOOL wait);

// Events (eventfd), manual or auto reset; names are not supported.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
// Waits for any one of the handles (bWaitAll must be FALSE); returns
// WAIT_OBJECT_0 + the lowest index signalled, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);

// Milliseconds of the monotonic clock, wrapping at 2^32.
DWORD timeGetTime();
