/*
 * Holds a simulated SIM's presence and its message-waiting word for the exported SIM interface,
 * and answers the operations it does not simulate with 0. Presence takes one path: the constructor
 * seeds it from the option, and from then on start-up and option changes fire SimInsertedEvent,
 * whose handler stores the state and then tells the application task. The waiting word changes
 * only through its setter. Both values are atomics, so a query can read them without a lock while
 * another thread writes.
 */
#include "DefaultSimApi.h"

#include "RadioMessages.h"
#include "RadioTypes.h"
#include "network/Radio.h"

#include "kernel/HandheldMessage.h"
#include "module/Option.h"
#include "module/OptionChangedEvent.h"
#include "module/OptionSet.h"
#include "util/LogPrint.h"
#include "util/Services.h"

#include <cstring>
#include <string_view>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultSimApi);

namespace tarnel {

namespace {

const char* const kSource = "src/network/DefaultSimApi";
constexpr int kHandlerPriority = 50;
// Goes out with kSimStateChanged only; the message-waiting message carries 0 in the same place.
constexpr std::uint32_t kSimSubMessage = 1;

void postSimMessage(std::uint32_t event, std::uint32_t subMessage) {
    postMessage(radio::kApplicationTask, radio::kDeviceSim, event, subMessage, 0, 0, 0, 0);
}

} // namespace

// insertedOption_ is declared before inserted_ in the class, so the reference is already bound
// when inserted_ is read through it. Swapping the two declarations would break this.
DefaultSimApi::DefaultSimApi(OptionSet& options)
    : insertedOption_(options.findOption("inserted")),
      inserted_(optionCast<bool>(insertedOption_).getValue()) {
    EventTemplate<SimInsertedEvent, Event>::Handler::connect(*this, kHandlerPriority);
    EventTemplate<StartingUpEvent, Event>::Handler::connect(*this, kHandlerPriority);
    // The lambda fires the event instead of writing inserted_, so that other listeners hear of the
    // change and the handler stays the one place that stores it. The scoped connection is cut when
    // the module is destroyed.
    optionConnection_ = OptionChangedEvent::connect(
        insertedOption_.getId(),
        [](const OptionChangedEvent& event) { SimInsertedEvent(optionCast<bool>(event.getOption()).getValue()).fire(); },
        kHandlerPriority);
}

bool DefaultSimApi::isSimInserted() {
    return inserted_.load();
}

// The word is loaded once, so the buffer and the return value agree even if a setter runs in
// between. memcpy serves a pointer of any alignment; a null pointer only skips the copy.
std::uint32_t DefaultSimApi::simGetMsgWaitingFlags(void* pointer) {
    const std::uint32_t flags = messageWaitingFlags_.load();
    if (pointer != nullptr) {
        std::memcpy(pointer, &flags, sizeof flags);
    }
    return flags;
}

// Returns 1 for any word it could read, changed or not, and 0 for null, which leaves the kept word
// alone. With 0 kept, setting 3 posts one message; setting 3 again posts none and still returns 1.
std::uint32_t DefaultSimApi::simSetMsgWaitingFlags(void* pointer) {
    if (pointer == nullptr) {
        return 0;
    }
    std::uint32_t flags = 0;
    std::memcpy(&flags, pointer, sizeof flags);
    // exchange stores the new word and yields the old one in a single atomic step, so two callers
    // setting the same word at once cause one message, not two.
    if (messageWaitingFlags_.exchange(flags) != flags) {
        postSimMessage(radio::kSimMessageWaiting, 0);
    }
    return 1;
}

// Neither branch touches the caller's buffer.
std::uint32_t DefaultSimApi::simGetInfo(void* /*pointer*/) {
    if (Radio::instance().getNetworkType() != radio::kGprs) {
        reportFatal(kSource, __LINE__, "SimGetInfo NYI for this network type");
        return 0;
    }
    return notSimulated("SimGetInfo");
}

// Compares the whole text: "112" gives 1, while "1123" and "+112" give 0. The null test must come
// first, because a string_view cannot be built from a null pointer. DefaultVoiceApi uses the
// answer to let such a number past its SIM check.
std::uint32_t DefaultSimApi::simIsEmergencyNumber(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const std::string_view number(text);
    return number == "911" || number == "999" || number == "112" ? 1 : 0;
}

// As in the other operations that go straight to notSimulated, the arguments are ignored; where
// one is a buffer, it keeps its former contents.
std::uint32_t DefaultSimApi::simRequestEfInfo(std::uint32_t /*value*/) {
    return notSimulated("SimRequestEfInfo");
}

std::uint32_t DefaultSimApi::simReadEf(std::uint32_t /*value1*/, std::uint32_t /*value2*/, std::uint16_t /*value3*/, std::uint16_t /*value4*/, void* /*pointer*/) {
    return notSimulated("SimReadEf");
}

std::uint32_t DefaultSimApi::simWriteEf(std::uint32_t /*value1*/, std::uint32_t /*value2*/, std::uint16_t /*value3*/, std::uint16_t /*value4*/, void* /*pointer*/) {
    return notSimulated("SimWriteEf");
}

std::uint32_t DefaultSimApi::simGetMailboxNumber(void* /*pointer*/, std::uint8_t /*value*/) {
    return notSimulated("SimGetMailboxNumber");
}

std::uint32_t DefaultSimApi::simReplyChv(void* /*pointer1*/, void* /*pointer2*/) {
    return notSimulated("SimReplyChv");
}

void DefaultSimApi::simatEventActive(std::uint32_t /*value*/) {
    notSimulated("SimatEventActive");
}

std::uint32_t DefaultSimApi::simChvRequested(void* /*pointer*/) {
    return notSimulated("SimChvRequested");
}

std::uint32_t DefaultSimApi::simDoChvFunction(std::uint8_t /*value1*/, std::uint8_t /*value2*/, std::uint8_t /*value3*/, void* /*pointer1*/, void* /*pointer2*/) {
    return notSimulated("SimDoChvFunction");
}

std::uint32_t DefaultSimApi::getMepStatus(void* /*pointer1*/, void* /*pointer2*/) {
    return notSimulated("KovGetMepStatus");
}

std::uint32_t DefaultSimApi::deactivateMepLock(void* /*pointer*/, std::uint8_t /*value1*/, std::uint8_t /*value2*/) {
    return notSimulated("KovDeactivateMepLock");
}

std::uint32_t DefaultSimApi::simatGetText(void* /*pointer1*/, std::uint16_t /*value*/, void* /*pointer2*/) {
    return notSimulated("SimatGetText");
}

std::uint32_t DefaultSimApi::simatGetInkey(void* /*pointer1*/, std::uint16_t /*value*/, void* /*pointer2*/) {
    return notSimulated("SimatGetInkey");
}

std::uint32_t DefaultSimApi::simatGetInput(void* /*pointer1*/, std::uint16_t /*value*/, void* /*pointer2*/) {
    return notSimulated("SimatGetInput");
}

void DefaultSimApi::simatGetMenu(void* /*pointer*/) {
    notSimulated("SimatGetMenu");
}

std::uint32_t DefaultSimApi::simatGetPlayToneText(void* /*pointer*/, std::uint16_t /*value*/) {
    return notSimulated("SimatGetPlayToneText");
}

void DefaultSimApi::simatGetSetupCallId(void* /*pointer*/) {
    notSimulated("SimatGetSetupCallId");
}

void DefaultSimApi::simatGetItemList(void* /*pointer*/) {
    notSimulated("SimatGetItemList");
}

void DefaultSimApi::simatResponseTimeout() {
    notSimulated("SimatResponseTimeout");
}

std::uint32_t DefaultSimApi::simatDisplayTextAck() {
    return notSimulated("SimatDisplayTextAck");
}

std::uint32_t DefaultSimApi::simatDisplayTextBusy() {
    return notSimulated("SimatDisplayTextBusy");
}

std::uint32_t DefaultSimApi::simatGetInkeyAck(std::uint8_t /*value*/) {
    return notSimulated("SimatGetInkeyAck");
}

std::uint32_t DefaultSimApi::simatMenuSelection(std::uint8_t /*value*/) {
    return notSimulated("SimatMenuSelection");
}

std::uint32_t DefaultSimApi::simatSelectItemAck(std::uint8_t /*value*/) {
    return notSimulated("SimatSelectItemAck");
}

std::uint32_t DefaultSimApi::simatSetUpMenuAck(std::uint32_t /*value*/) {
    return notSimulated("SimatSetUpMenuAck");
}

// This export answers 16 bits, so the result is narrowed; notSimulated returns nothing but 0, so
// no bits are lost.
std::uint16_t DefaultSimApi::simatSetupCall(std::uint32_t /*value*/) {
    return static_cast<std::uint16_t>(notSimulated("SimatSetupCall"));
}

std::uint32_t DefaultSimApi::simatPlayToneAck() {
    return notSimulated("SimatPlayToneAck");
}

std::uint32_t DefaultSimApi::simatGetInputAck(void* /*pointer*/, std::uint32_t /*value*/) {
    return notSimulated("SimatGetInputAck");
}

std::uint32_t DefaultSimApi::simatProactiveSessionBack() {
    return notSimulated("SimatProactiveSessionBack");
}

std::uint32_t DefaultSimApi::simatProactiveSessionCancel() {
    return notSimulated("SimatProactiveSessionCancel");
}

std::uint32_t DefaultSimApi::simatProactiveSessionHelp(std::uint8_t /*value*/) {
    return notSimulated("SimatProactiveSessionHelp");
}

std::uint32_t DefaultSimApi::simMarkSmsRead(std::uint8_t /*value*/) {
    return notSimulated("SimMarkSmsRead");
}

std::uint32_t DefaultSimApi::simDeleteSms(std::uint8_t /*value*/) {
    return notSimulated("SimDeleteSms");
}

std::uint32_t DefaultSimApi::simGetCSPInfo(void* /*pointer*/) {
    return notSimulated("SimGetCSPInfo");
}

std::uint32_t DefaultSimApi::simIsThreeDigitMnc(std::uint16_t /*value1*/, std::uint16_t /*value2*/) {
    return notSimulated("SimIsThreeDigitMnc");
}
void DefaultSimApi::handle(const SimInsertedEvent& event) {
    // The state is stored before the message is posted, so a receiver that reacts by calling
    // isSimInserted already gets the new answer. There is no comparison with the old state: an
    // event that repeats it is logged and posted again.
    inserted_.store(event.inserted);
    LogPrint(0, kSource, __LINE__, event.inserted ? "SIM inserted" : "SIM removed");
    postSimMessage(radio::kSimStateChanged, kSimSubMessage);
}

// Fires even though the constructor has already read the option, because only the event tells the
// listeners and the application task the initial state. The option is read afresh here.
void DefaultSimApi::handle(const StartingUpEvent& /*event*/) {
    SimInsertedEvent(optionCast<bool>(insertedOption_).getValue()).fire();
}

// The fixed 0 lets callers return the result directly; the void operations drop it and use only
// the log line.
std::uint32_t DefaultSimApi::notSimulated(const char* exportName) {
    LogPrint(1, kSource, __LINE__, "%s NYI", exportName);
    return 0;
}

} // namespace tarnel
