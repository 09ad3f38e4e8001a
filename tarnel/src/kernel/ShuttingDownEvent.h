// ShuttingDownEvent: sent at shutdown and at a device restart; the
// scheduler stops every kernel thread for good on it and the watchdog
// switches itself off. No fields, no text form.
#pragma once

#include "Event.h"

namespace tarnel {

class ShuttingDownEvent : public EventTemplate<ShuttingDownEvent, Event> {};

} // namespace tarnel
