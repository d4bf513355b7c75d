// Waits of the serial layer: pending comm waits and the event waits that
// complete them.
#pragma once

#include <chrono>
#include <memory>

#include "win32_on_linux/serial_events.h"

namespace winserial {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, for poll; -1 waits forever.
int Remaining(bool limited, Clock::time_point deadline);

// The record of a comm wait whose event is closed belongs to a caller that
// has gone: the wait is dropped and never writes into it.
void Abandon(const std::shared_ptr<TEventObj>& ev);

}  // namespace winserial
