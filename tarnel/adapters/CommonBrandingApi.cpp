/*
 * Passes the branding calls to the branding_sector functions and returns their results as they
 * are. The object holds no data, so whatever state the sector has lives behind those functions.
 */
#include "CommonBrandingApi.h"

#include "common/src/BrandingSector.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonBrandingApi);

namespace tarnel {

CommonBrandingApi::CommonBrandingApi(OptionSet& /*options*/) {
    branding_sector::initialise();
}

void* CommonBrandingApi::getBrandingPtr() {
    return branding_sector::dataPointer();
}

std::uint32_t CommonBrandingApi::getBrandingMaxDataSize() {
    return branding_sector::maxDataSize();
}

std::uint32_t CommonBrandingApi::writeBrandingSector(void* data, std::uint32_t size, std::uint32_t offset) {
    // Size comes before offset; both have the same type, so swapping them would still compile.
    return branding_sector::write(data, size, offset);
}

std::uint32_t CommonBrandingApi::finalizeBrandingWrite() {
    return branding_sector::finalize();
}

std::uint32_t CommonBrandingApi::eraseBrandingSector() {
    return branding_sector::erase();
}

std::uint32_t CommonBrandingApi::isCarrierBranded() {
    return branding_sector::isCarrierBranded();
}

std::uint32_t CommonBrandingApi::getVendorId(std::uint16_t* word) {
    // The pointer is handed on without a null check here.
    return branding_sector::getVendorId(word);
}

} // namespace tarnel
