/*
 * Registers the notifier interface and joins a notice's source and message into text.
 */
#include "EventNotifier.h"

TARNEL_REGISTER_INTERFACE(tarnel::EventNotifier);

namespace tarnel {

std::string noticeText(const std::string& source, const std::string& message) {
    return message.empty() ? source : source + ": " + message;
}

} // namespace tarnel
