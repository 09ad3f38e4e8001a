/*
 * Forwards the application store interface to the app_store functions; the object adds no state of
 * its own, and construction already runs the store's initialisation.
 */
#include "CommonApplicationNonvolatileStorageApi.h"

#include "common/src/AppStore.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::CommonApplicationNonvolatileStorageApi);

namespace tarnel {

CommonApplicationNonvolatileStorageApi::CommonApplicationNonvolatileStorageApi(OptionSet& /*options*/) {
    app_store::initAppStoreSystem();
}

void CommonApplicationNonvolatileStorageApi::initAppStoreSystem() {
    // The qualifier is essential: the bare name would find this member and recurse without end.
    app_store::initAppStoreSystem();
}

void* CommonApplicationNonvolatileStorageApi::appStoreGetDataPtr() {
    return app_store::getDataPtr();
}

std::uint32_t CommonApplicationNonvolatileStorageApi::appStoreGetMaxDataSize() {
    return app_store::getMaxDataSize();
}

std::uint32_t CommonApplicationNonvolatileStorageApi::appStoreWrite(void* data, std::uint32_t length) {
    return app_store::write(data, length);
}

} // namespace tarnel
