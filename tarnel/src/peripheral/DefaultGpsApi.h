// DefaultGpsApi: the simulated GPS receiver (GpsApi).
//
// It has no receiver behind it: positions come as LocationEvents (remote
// control) and become fixes when the device asks. A start with interval 0
// makes one fix of the requested type at once; a non-zero interval starts
// a periodic timer of that many seconds (the first fix after one
// interval), each expiry making a fix of the type of the latest start. A
// fix of type 0, 1, 3 or 4 takes the UTC time in milliseconds and the last
// position; type 2 keeps the previous fix's time and position; any other
// type is logged ("Unknown fix type") and keeps them too. Every fix posts
// {23, 0x1702, type, 0, 0, 0, 0} to task 19. A read returns the 80-byte
// record only for the type of the last fix ("GPS_FIX_TYPE doesn't match"
// otherwise; before any fix only type 0 matches, with a zero record). The
// mode is 2 at the start and takes only 1 or 2.
//
// Fixes are made on the event thread (timed) and on the virtual machine's
// thread (immediate) and read on the latter: making a fix, copying the
// record and taking a position's two coordinates share one mutex, so a
// copy never holds half a fix.
#pragma once

#include "LocationEvent.h"

#include "api/DeviceInterfaces.h"
#include "clock/TimerExpiredEvent.h"
#include "clock/TimerHandle.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tarnel {

#pragma pack(push, 1)
struct GpsFixRecord {
    std::uint32_t status;
    std::uint32_t fixType;
    std::uint8_t reserved8[8];
    std::uint64_t utcTime;
    std::uint32_t latitude;
    std::uint32_t longitude;
    std::uint8_t reserved32[48];
};
#pragma pack(pop)
static_assert(sizeof(GpsFixRecord) == 80, "the GPS fix record is 80 bytes");

class DefaultGpsApi : public Implementation<DefaultGpsApi, GpsApi>,
                      public EventTemplate<LocationEvent, Event>::Handler,
                      public EventTemplate<TimerExpiredEvent, Event>::Handler {
public:
    explicit DefaultGpsApi(OptionSet& options);

    std::uint32_t setGPSMode(std::uint32_t mode) override;
    std::uint32_t getGPSMode() override;
    std::uint32_t startGpsLocation(std::uint32_t fixType, std::uint32_t unused, std::uint32_t interval) override;
    std::uint32_t stopGpsLocation() override;
    std::uint32_t getGpsLocation(std::uint32_t fixType, void* destination) override;

    void handle(const LocationEvent& event) override;
    void handle(const TimerExpiredEvent& event) override;

    static constexpr std::uint32_t kNewFix = 0x1702;

private:
    void makeFix(std::uint32_t fixType);

    std::atomic<std::int32_t> mode_{2};
    std::atomic<std::uint32_t> requestedFixType_{0};
    TimerHandle fixTimer_{1};
    std::mutex fixMutex_;
    GpsFixRecord fix_{};
    std::uint32_t lastLatitude_ = 0;
    std::uint32_t lastLongitude_ = 0;
};

} // namespace tarnel
