/*
 * Passes display on and off reports and the periodic update to the on_time counters and reads the
 * lifetime totals back, holding no state and needing no setup of its own.
 */
#include "CommonOnTime.h"

#include "common/src/OnTime.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonOnTime);

namespace tarnel {

CommonOnTime::CommonOnTime(OptionSet& /*options*/) {}

void CommonOnTime::lcdRecordOnOffTime(std::uint32_t value) {
    on_time::lcdRecordOnOffTime(value);
}

void CommonOnTime::lcdRecordOnOffTimeSync(std::uint32_t value) {
    on_time::lcdRecordOnOffTimeSync(value);
}

void CommonOnTime::periodicOnTimeUpdate() {
    on_time::periodicOnTimeUpdate();
}

std::uint32_t CommonOnTime::getDeviceLifetimeOnTime() {
    return on_time::getDeviceLifetimeOnTime();
}

std::uint32_t CommonOnTime::getLcdLifetimeOnTime() {
    return on_time::getLcdLifetimeOnTime();
}

} // namespace tarnel
