// CommonApplicationNonvolatileStorageApi: the application store interface
// over the device OS's application store (common/src/appstore).
// Construction chooses the active store; each entry calls one operation
// unchanged.
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonApplicationNonvolatileStorageApi
    : public Implementation<CommonApplicationNonvolatileStorageApi, ApplicationNonvolatileStorageApi> {
public:
    explicit CommonApplicationNonvolatileStorageApi(OptionSet& options);

    void initAppStoreSystem() override;
    void* appStoreGetDataPtr() override;
    std::uint32_t appStoreGetMaxDataSize() override;
    std::uint32_t appStoreWrite(void* data, std::uint32_t length) override;
};

} // namespace tarnel
