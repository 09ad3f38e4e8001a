// DefaultRadioApi: the handheld's radio as the device sees it.
//
// It switches the simulated radio on and off, remembers whether the device
// application has registered with it, keeps the signal level and answers
// the radio queries of the exported interface. Power: off at first; on by
// RadioOnOff(1 or 2) or, with the option "on-at-startup", at start-up; off
// by RadioOnOff(0). A switch fires RadioOnOffEvent and, switching on,
// NetworkCoverageEvent with the kept level; while it is carried out a
// second request is refused and RadioOnOff reports 5 (switching on) or 6
// (switching off). The level is that of the last NetworkCoverageEvent (the
// coverage dialogue sets it), -40 at first, and survives power changes;
// RadioGetSignalLevel gives it while the radio is on, -256 while it is off.
//
// Messages to the virtual machine's task (DEVICE_RADIO): 0x604 with the
// level whenever the level changes while the radio is on (a 0x604 still
// queued is rewritten in place instead, so at most one is ever unread), and
// on registration while on; 0x607 when the radio goes off, and on
// registration while off.
//
// Operations of another network type than the radio's report "Unsupported
// API: <export>" (failure_code::kUnsupportedApi, ignorable) and then answer as usual.
// "imsi" is read only by a CDMA radio.
//
// Exports run on the calling kernel thread, the handlers on the event
// thread; the state is bytes and whole words, and no lock is taken.
#pragma once

#include "RadioEvents.h"

#include "api/RadioInterfaces.h"
#include "kernel/StartingUpEvent.h"

#include <string>

namespace tarnel {

class DefaultRadioApi : public Implementation<DefaultRadioApi, RadioApi, GprsRadioApi, CdmaRadioApi, IdenRadioApi>,
                        public EventTemplate<NetworkCoverageEvent, Event>::Handler,
                        public EventTemplate<StartingUpEvent, Event>::Handler {
public:
    // Radio states of RadioOnOff and of the detailed information.
    static constexpr std::uint32_t kOff = 0;
    static constexpr std::uint32_t kOn = 1;
    static constexpr std::uint32_t kSwitchingOn = 5;
    static constexpr std::uint32_t kSwitchingOff = 6;

    explicit DefaultRadioApi(OptionSet& options);

    // RadioApi
    std::uint32_t radioGetCapabilities() override;
    void radioGetDetailedInfo(void* record) override;
    void radioRegister() override;
    void radioDeregister() override;
    std::uint32_t radioGetSignalLevel() override;
    std::uint32_t radioOnOff(std::uint32_t mode) override;
    std::uint32_t radioSetup(std::uint32_t configWord, std::uint32_t argument) override;
    std::uint32_t radioGetZephraExperienceMode() override;
    void radioSetZephraExperienceMode(std::uint32_t mode) override;
    bool isRegistered() override;
    // GprsRadioApi
    std::uint32_t radioGetGprsState() override;
    std::uint32_t radioGetCurrentHomeZoneTag(void* pointer, std::uint32_t value) override;
    // CdmaRadioApi
    void radioGetIMSI(void* buffer) override;
    std::uint32_t radioSetFastDormancy(std::uint32_t request, std::uint32_t value) override;
    // IdenRadioApi
    std::uint16_t radioGetSqeLevel() override;

    void handle(const NetworkCoverageEvent& event) override;
    void handle(const StartingUpEvent& event) override;

private:
    std::uint8_t networkType() const;
    // Reports the export as unsupported unless the radio is of one of the
    // two types.
    void checkType(const char* exportName, std::uint8_t type, std::uint8_t otherType) const;
    std::int32_t signalLevel() const;

    bool registered_ = false;
    bool radioOn_ = false;
    bool switching_ = false;
    std::string imsi_;
    std::int32_t signalLevel_;
};

} // namespace tarnel
