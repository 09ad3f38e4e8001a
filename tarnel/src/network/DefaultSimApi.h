// DefaultSimApi: the SIM card of a GSM/GPRS radio.
//
// The bool option "inserted" says whether a SIM is in the device. The
// module fires SimInsertedEvent with it at start-up and again whenever the
// option changes; its own handler keeps the state, logs "SIM inserted" or
// "SIM removed" and posts DEVICE_SIM 0x900 (sub-message 1) to the virtual
// machine's task. SimIsEmergencyNumber knows 911, 999 and 112.
// SimSetMsgWaitingFlags keeps the 32-bit word it is given (posting 0x909
// when it changes) and SimGetMsgWaitingFlags gives it back. Every other
// operation is not simulated: it logs the warning "<export> NYI" and
// answers 0; SimGetInfo does so on a GPRS radio and is fatal on any other
// network type.
#pragma once

#include "RadioEvents.h"

#include "api/RadioInterfaces.h"
#include "kernel/StartingUpEvent.h"

#include <boost/signals2/connection.hpp>

#include <atomic>

namespace tarnel {

class DefaultSimApi : public Implementation<DefaultSimApi, SimApi>,
                      public EventTemplate<SimInsertedEvent, Event>::Handler,
                      public EventTemplate<StartingUpEvent, Event>::Handler {
public:
    explicit DefaultSimApi(OptionSet& options);

    bool isSimInserted() override;
    std::uint32_t simRequestEfInfo(std::uint32_t value) override;
    std::uint32_t simReadEf(std::uint32_t value1, std::uint32_t value2, std::uint16_t value3, std::uint16_t value4, void* pointer) override;
    std::uint32_t simWriteEf(std::uint32_t value1, std::uint32_t value2, std::uint16_t value3, std::uint16_t value4, void* pointer) override;
    std::uint32_t simGetMailboxNumber(void* pointer, std::uint8_t value) override;
    std::uint32_t simGetMsgWaitingFlags(void* pointer) override;
    std::uint32_t simSetMsgWaitingFlags(void* pointer) override;
    std::uint32_t simReplyChv(void* pointer1, void* pointer2) override;
    std::uint32_t simGetInfo(void* pointer) override;
    std::uint32_t simIsEmergencyNumber(const char* text) override;
    void simatEventActive(std::uint32_t value) override;
    std::uint32_t simChvRequested(void* pointer) override;
    std::uint32_t simDoChvFunction(std::uint8_t value1, std::uint8_t value2, std::uint8_t value3, void* pointer1, void* pointer2) override;
    std::uint32_t getMepStatus(void* pointer1, void* pointer2) override;
    std::uint32_t deactivateMepLock(void* pointer, std::uint8_t value1, std::uint8_t value2) override;
    std::uint32_t simatGetText(void* pointer1, std::uint16_t value, void* pointer2) override;
    std::uint32_t simatGetInkey(void* pointer1, std::uint16_t value, void* pointer2) override;
    std::uint32_t simatGetInput(void* pointer1, std::uint16_t value, void* pointer2) override;
    void simatGetMenu(void* pointer) override;
    std::uint32_t simatGetPlayToneText(void* pointer, std::uint16_t value) override;
    void simatGetSetupCallId(void* pointer) override;
    void simatGetItemList(void* pointer) override;
    void simatResponseTimeout() override;
    std::uint32_t simatDisplayTextAck() override;
    std::uint32_t simatDisplayTextBusy() override;
    std::uint32_t simatGetInkeyAck(std::uint8_t value) override;
    std::uint32_t simatMenuSelection(std::uint8_t value) override;
    std::uint32_t simatSelectItemAck(std::uint8_t value) override;
    std::uint32_t simatSetUpMenuAck(std::uint32_t value) override;
    std::uint16_t simatSetupCall(std::uint32_t value) override;
    std::uint32_t simatPlayToneAck() override;
    std::uint32_t simatGetInputAck(void* pointer, std::uint32_t value) override;
    std::uint32_t simatProactiveSessionBack() override;
    std::uint32_t simatProactiveSessionCancel() override;
    std::uint32_t simatProactiveSessionHelp(std::uint8_t value) override;
    std::uint32_t simMarkSmsRead(std::uint8_t value) override;
    std::uint32_t simDeleteSms(std::uint8_t value) override;
    std::uint32_t simGetCSPInfo(void* pointer) override;
    std::uint32_t simIsThreeDigitMnc(std::uint16_t value1, std::uint16_t value2) override;
    void handle(const SimInsertedEvent& event) override;
    void handle(const StartingUpEvent& event) override;

private:
    static std::uint32_t notSimulated(const char* exportName);

    Option& insertedOption_;
    std::atomic<bool> inserted_;
    std::atomic<std::uint32_t> messageWaitingFlags_{0};
    boost::signals2::scoped_connection optionConnection_;
};

} // namespace tarnel
