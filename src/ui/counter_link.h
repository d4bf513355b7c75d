// The main window's side of the counter link: the port it owns and the two
// request-driven operations.
#pragma once

#include <cstdint>

// Creates ComPort closed with its defaults and connects the acquisition to
// the windows (counter data window, cbCounter, the redraw request).
void CreateCounterPort();
void SelectCounterPort(int32_t portNum);
void SendCounterMeasureTime();
// Closes the port and stops its thread, serving any pending hand-over, so
// no reading is handled afterwards.
void CloseCounterPort();
void FreeCounterPort();
// Lets the event loop run the serial hand-overs.
void InstallWakeHook();
