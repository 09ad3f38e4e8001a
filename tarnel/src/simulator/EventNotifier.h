// EventNotifier: where the simulator tells the programs that drive it what
// happens (the shutdown, audio and buzzer alerts, the vibrator) and where
// replies to their commands go. A notice is a source and a message; its text
// is the source alone, or the source, ": " and the message. An empty source
// sends nothing. notify may be called on any thread. The remote-control
// server (IpcController) is the implementation.
#pragma once

#include "module/Module.h"

#include <string>

namespace tarnel {

class EventNotifier : public GlobalInterface<EventNotifier> {
public:
    explicit EventNotifier(OptionSet& options) : GlobalInterface<EventNotifier>(options) {}
    virtual void notify(const std::string& source, const std::string& message) = 0;
};

// The text a listener receives for a notice.
std::string noticeText(const std::string& source, const std::string& message);

} // namespace tarnel
