// CommonOnTime: the exported OnTime interface over the device OS's on-time
// counters (common/src/OnTime.h). Each operation passes its argument to
// the counters unchanged. The display code tells the counters whether it
// has initialised its LCD (on_time::setLcdReadyQuery).
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonOnTime : public Implementation<CommonOnTime, OnTime> {
public:
    explicit CommonOnTime(OptionSet& options);

    void lcdRecordOnOffTime(std::uint32_t value) override;
    void lcdRecordOnOffTimeSync(std::uint32_t value) override;
    void periodicOnTimeUpdate() override;
    std::uint32_t getDeviceLifetimeOnTime() override;
    std::uint32_t getLcdLifetimeOnTime() override;
};

} // namespace tarnel
