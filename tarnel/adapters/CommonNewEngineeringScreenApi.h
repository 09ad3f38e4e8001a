// CommonNewEngineeringScreenApi: the exported NewEngineeringScreenApi
// interface over the device OS's engineering screens
// (common/src/EngineeringScreens.h). Each operation passes its arguments
// to the screens unchanged; negative result codes travel as their 32-bit
// words.
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonNewEngineeringScreenApi : public Implementation<CommonNewEngineeringScreenApi, NewEngineeringScreenApi> {
public:
    explicit CommonNewEngineeringScreenApi(OptionSet& options);

    std::uint32_t eScreenSetActive(std::uint32_t value) override;
    std::uint32_t eScreenGetScreenInfo(void* record) override;
    std::uint32_t eScreenGetItemInfo(void* record, void* pointer) override;
    std::uint32_t eScreenGetItemData(void* record, void* pointer) override;
    std::uint32_t eScreenGetMenuInfo(void* record, void* pointer) override;
    std::uint32_t eScreenDoAction(void* record) override;
    std::uint32_t eScreenKeyPressed(void* record, std::uint32_t value) override;
};

} // namespace tarnel
