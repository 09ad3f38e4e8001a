// CommonBrandingApi: the BrandingApi interface over the device OS's
// branding sector (common/src/brandingsector). Construction runs the
// sector's initialisation once; each entry calls one operation unchanged.
#pragma once

#include "api/ServicesInterfaces.h"

namespace tarnel {

class CommonBrandingApi : public Implementation<CommonBrandingApi, BrandingApi> {
public:
    explicit CommonBrandingApi(OptionSet& options);

    void* getBrandingPtr() override;
    std::uint32_t getBrandingMaxDataSize() override;
    std::uint32_t writeBrandingSector(void* data, std::uint32_t size, std::uint32_t offset) override;
    std::uint32_t finalizeBrandingWrite() override;
    std::uint32_t eraseBrandingSector() override;
    std::uint32_t isCarrierBranded() override;
    std::uint32_t getVendorId(std::uint16_t* word) override;
};

} // namespace tarnel
