/*
 * Holds the state shared by handlers and the refresh loop, starting with nothing requested.
 */
#include "ui/requests.h"

uint8_t RedrawRequest = 0;
uint8_t CaptionRequest = 0;
uint8_t PictureRequest = 0;
uint8_t FontRequest = 0;
uint8_t PortRequest = 0;
uint8_t MeasureRequest = 0;
int32_t FontDelta = 0;
int32_t MeasureTimeMs = 0;
bool PortUnattended = false;
bool ParamShowPending = false;
bool MonitorShowPending = false;
int32_t ShowFlags = 0;
bool ParamPlaced = false;
bool MonitorGone = false;

// Has to cover each variable above; one left out would carry its value into the next window.
void ResetRequests() {
  RedrawRequest = CaptionRequest = PictureRequest = 0;
  FontRequest = PortRequest = MeasureRequest = 0;
  FontDelta = MeasureTimeMs = 0;
  PortUnattended = false;
  ParamShowPending = MonitorShowPending = false;
  ShowFlags = 0;
  ParamPlaced = MonitorGone = false;
}
