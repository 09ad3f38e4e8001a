/*
 * Keeps the latest injected position and copies it into one shared record whenever a fix is made,
 * either at once from a start call or later from a timer expiry. Both ways meet in makeFix, which
 * fills the record under the mutex and posts a message afterwards, so a reader woken by that
 * message finds the finished record. The mode is only stored and reported; it has no effect on the
 * fixes.
 */
#include "DefaultGpsApi.h"

#include "PeripheralMessages.h"

#include "api/Exports.h"
#include "util/LogPrint.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultGpsApi);

namespace tarnel {

namespace {

const char* const kSource = "src/peripheral/DefaultGpsApi";
constexpr int kMismatchLine = 92;
constexpr int kUnknownTypeLine = 125;

constexpr std::uint32_t kKeepsPosition = 2;
constexpr std::uint32_t kLastKnownType = 4;

} // namespace

DefaultGpsApi::DefaultGpsApi(OptionSet& /*options*/) {
    EventTemplate<LocationEvent, Event>::Handler::connect(*this, 50);
    // Filtered by the timer's id, since the expiry of an unrelated timer would otherwise make a
    // fix too.
    EventTemplate<TimerExpiredEvent, Event>::Handler::connectFiltered(fixTimer_.getId(), *this, 50);
}

std::uint32_t DefaultGpsApi::setGPSMode(std::uint32_t mode) {
    if (mode != 1 && mode != 2) {
        return 0;
    }
    mode_.store(static_cast<std::int32_t>(mode));
    return 1;
}

std::uint32_t DefaultGpsApi::getGPSMode() {
    return static_cast<std::uint32_t>(mode_.load());
}

std::uint32_t DefaultGpsApi::startGpsLocation(std::uint32_t fixType, std::uint32_t /*unused*/, std::uint32_t interval) {
    // Stored before the timer starts, because the expiry handler takes the type from here. An
    // immediate start does not stop a running timer, whose next expiry then uses the new type.
    requestedFixType_.store(fixType);
    if (interval != 0) {
        fixTimer_.startPeriodic(interval);
    } else {
        makeFix(fixType);
    }
    return 1;
}

std::uint32_t DefaultGpsApi::stopGpsLocation() {
    fixTimer_.stop();
    return 1;
}

std::uint32_t DefaultGpsApi::getGpsLocation(std::uint32_t fixType, void* destination) {
    {
        std::lock_guard lock(fixMutex_);
        if (fix_.fixType == fixType) {
            std::memcpy(destination, &fix_, sizeof fix_);
            return 1;
        }
    }
    LogPrint(1, kSource, kMismatchLine, "GPS_FIX_TYPE doesn't match");
    return 0;
}

void DefaultGpsApi::handle(const LocationEvent& event) {
    std::lock_guard lock(fixMutex_);
    lastLatitude_ = event.latitude;
    lastLongitude_ = event.longitude;
}

void DefaultGpsApi::handle(const TimerExpiredEvent& /*event*/) {
    makeFix(requestedFixType_.load());
}

void DefaultGpsApi::makeFix(std::uint32_t fixType) {
    // Type 3 passes both tests; type 2 fails the second and type 5 the first.
    const bool carriesPosition = fixType <= kLastKnownType && fixType != kKeepsPosition;
    const std::uint64_t utcTime = carriesPosition ? KovGetUTCTime() : 0;
    std::uint32_t status = 0;
    {
        std::lock_guard lock(fixMutex_);
        fix_.fixType = fixType;
        fix_.status = 0;
        if (carriesPosition) {
            fix_.utcTime = utcTime;
            fix_.latitude = lastLatitude_;
            fix_.longitude = lastLongitude_;
        }
        // Copied out so that logging and posting run without the mutex.
        status = fix_.status;
    }
    if (fixType > kLastKnownType) {
        LogPrint(1, kSource, kUnknownTypeLine, "Unknown fix type");
    }
    peripheral_message::post(peripheral_message::kDeviceGps, kNewFix, fixType, status);
}

} // namespace tarnel
