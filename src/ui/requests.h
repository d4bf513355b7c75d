// Request flags of the refresh loop. Handlers only raise them; the main
// window's timer clears each one right before its action.
#pragma once

#include <cstdint>

extern uint8_t RedrawRequest;
extern uint8_t CaptionRequest;
extern uint8_t PictureRequest;
extern uint8_t FontRequest;
extern uint8_t PortRequest;
extern uint8_t MeasureRequest;

extern int32_t FontDelta;      // +2 or -2, read with FontRequest
extern int32_t MeasureTimeMs;  // 1000 or 4000, read with MeasureRequest
// Read with PortRequest: the port comes from the settings file at start-up,
// not from the user's hand, so nobody may be there to read a message.
extern bool PortUnattended;

// Tool windows to show at the first tick, as they were at the end of the
// previous run.
extern bool ParamShowPending;
extern bool MonitorShowPending;

// The Properties check boxes as a bit set (bits 1 to 8).
extern int32_t ShowFlags;
// The Properties window has been activated once; it is never placed again.
extern bool ParamPlaced;
// The counter data window is gone; no more lines go to it.
extern bool MonitorGone;

// Back to the program-start values; for tests that run several windows.
void ResetRequests();
