// StartingUpEvent: fired once per start of the simulated device, after the
// event thread has started; its handlers run on the event thread. The
// scheduler starts the kernel threads on it, the watchdog starts its timer
// and the function thread is created. No fields, no text form.
#pragma once

#include "Event.h"

namespace tarnel {

class StartingUpEvent : public EventTemplate<StartingUpEvent, Event> {};

} // namespace tarnel
