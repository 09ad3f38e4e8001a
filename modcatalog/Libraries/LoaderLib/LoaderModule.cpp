/*
 * Supplies the default answers modules share: version comparisons built on compareVersions, and
 * lookups that yield an empty name or a null digest for a bad index.
 */
#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"

#include "modcatalog/Libraries/LoaderLib/ARMModule.h"
#include "modcatalog/Libraries/LoaderLib/ChunkImageModule.h"

namespace modcatalog {

std::uint32_t LoaderModule::property(int) const { return 0; }

bool LoaderModule::isNewerThan(const LoaderModule& other) const {
    int r = compareVersions(version_, other.version());
    // Result 3 counts as newer here and as older in isOlderThan, so neither answer is the negation
    // of the other.
    return r == 2 || r == 3;
}

bool LoaderModule::isOlderThan(const LoaderModule& other) const {
    int r = compareVersions(version_, other.version());
    return r == 1 || r == 3;
}

bool LoaderModule::isSameVersion(const LoaderModule& other) const {
    return compareVersions(version_, other.version()) == 0;
}

const std::string& LoaderModule::moduleName(unsigned index) const {
    static const std::string empty;
    return index < moduleNames_.size() ? moduleNames_[index] : empty;
}

std::uint32_t LoaderModule::moduleDigest(unsigned index, const std::uint8_t** out) const {
    // The pointer handed out aims into this module's own storage, so it must not outlive the
    // module.
    if (index < digests_.size()) {
        *out = digests_[index].bytes.data();
        return digests_[index].length;
    }
    *out = nullptr;
    return 0;
}

std::uint32_t LoaderModule::digest(const std::uint8_t** out) const {
    if (digest_.length != 0) {
        *out = digest_.bytes.data();
        return digest_.length;
    }
    *out = nullptr;
    return 0;
}

void PlatformModule::refreshName() {
    // A name once set stays; a hardware id without a known name leaves it empty, so the next call
    // looks again.
    if (!name_.empty())
        return;
    if (hardwareId_ != 0) {
        if (auto n = osModuleNameForHardwareId(hardwareId_))
            name_ = *n;
    } else {
        name_ = ChunkImageModule::sharedName();
    }
}

} // namespace modcatalog
