// The main window's side of the counter link: the port it owns and the two
// request-driven operations.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

// Creates ComPort closed with its defaults and connects the acquisition to
// the windows (counter data window, cbCounter, the redraw request).
void CreateCounterPort();
// Unattended: the port of the settings file at start-up, opened without a
// message; one that does not open is served as a lost line.
void SelectCounterPort(int32_t portNum, bool unattended);
// The refresh loop's step for a lost line: closes it and tries it again;
// true when the caption must change.
bool ServeCounterLine();
// 1 to 4 while the line of COM1 to COM4 is lost, else 0.
int32_t CounterLineLost();
void SendCounterMeasureTime();
// Closes the port and stops its thread, serving any pending hand-over, so
// no reading is handled afterwards.
void CloseCounterPort();
void FreeCounterPort();
// A counter that has brought nothing this long is no longer measuring.
constexpr uint32_t kQuietMs = 60000;

// Whether the counter brings readings, and, while it does not, why, in
// words for the page "Network".
struct TCounterState {
  bool Measuring = false;
  std::string Text;
};
// portNum the chosen port, open whether it is open, lostPort as
// CounterLineLost, quietMs since the last reading or since the port opened.
TCounterState CounterState(int32_t portNum, bool open, int32_t lostPort, uint32_t quietMs);
// The state of this program's counter port now.
TCounterState CurrentCounterState();
// Lets the event loop run the serial hand-overs.
void InstallWakeHook();
// The button's tooltip says where COMn leads and whether it can be opened,
// read afresh each time the tooltip is shown.
void ShowPortInTooltip(QWidget* button, int32_t portNum);
