// The catalogue library as the VM library loads it: with dlopen, its exports
// looked up by name. For the tests that drive the built library itself
// (MODCATALOG_LIBRARY names it).
#pragma once

#include "modcatalog/AppInfo.h"

#include <dlfcn.h>

namespace modcatalog::test {

struct CatalogueLibrary {
    void* handle = nullptr;
    GetAppInfosFn getAppInfos = nullptr;
    GetAppInfosExFn getAppInfosEx = nullptr;
    FreeAppInfosFn freeAppInfos = nullptr;
    FreeModuleInfosFn freeModuleInfos = nullptr;

    CatalogueLibrary() {
        handle = ::dlopen(MODCATALOG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        getAppInfos = reinterpret_cast<GetAppInfosFn>(::dlsym(handle, "GetAppInfos"));
        getAppInfosEx = reinterpret_cast<GetAppInfosExFn>(::dlsym(handle, "GetAppInfosEx"));
        freeAppInfos = reinterpret_cast<FreeAppInfosFn>(::dlsym(handle, "FreeAppInfos"));
        freeModuleInfos = reinterpret_cast<FreeModuleInfosFn>(::dlsym(handle, "FreeModuleInfos"));
    }
    ~CatalogueLibrary() {
        if (handle)
            ::dlclose(handle);
    }
    CatalogueLibrary(const CatalogueLibrary&) = delete;
    CatalogueLibrary& operator=(const CatalogueLibrary&) = delete;
};

} // namespace modcatalog::test
