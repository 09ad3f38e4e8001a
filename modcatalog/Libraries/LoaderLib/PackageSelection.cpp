// The PackageDB operations that decide what the simulated device gets:
// source and package selection, the pseudo target device, the default
// selection, resolution and the result configuration.
#include "modcatalog/Libraries/LoaderLib/PackageDB.h"

#include "modcatalog/Libraries/LoaderLib/DeviceConfiguration.h"
#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"
#include "modcatalog/Libraries/LoaderLib/PackageSource.h"
#include "modcatalog/Libraries/LoaderLib/PackageToGroupRecord.h"
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace modcatalog {

namespace {
constexpr const char* kSource = "LoaderLib/PackageDB";
constexpr const char* kTag = "PackageDB";
constexpr const char* kZpPrefix = "net_kov_zp_";

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

// One filter entry has to match on hardware, version and id together; matches spread over several
// entries do not count. An inactive filter accepts nothing, so callers test active first.
bool VendorFilter::accepts(std::uint32_t hardwareId, const std::string& packageId, std::uint32_t versionLow,
                           std::uint32_t versionHigh) const {
    if (!active)
        return false;
    for (const auto& e : entries) {
        // An empty list or a zero hardware id places no restriction, and the same goes for
        // versions when both halves are zero.
        bool hw = e.hardwareIds.empty() || hardwareId == 0 || contains(e.hardwareIds, hardwareId);
        bool version = e.versions.empty() || (versionLow == 0 && versionHigh == 0) ||
                       contains(e.versions, std::make_pair(versionLow, versionHigh));
        // A non-empty include list decides alone and the exclude list is then ignored. An id
        // excluded by one entry can still be accepted by a later one.
        bool id = !e.include.empty() ? contains(e.include, packageId)
                                     : (e.exclude.empty() || !contains(e.exclude, packageId));
        if (hw && version && id)
            return true;
    }
    return false;
}

bool versionPatternAccepts(const char* pattern, std::uint64_t version) {
    std::uint64_t v = parsePackedVersion(pattern);
    if (v == 0)
        return true;
    if (v > version)
        return false;
    std::vector<std::uint32_t> parts;
    int n = splitNumberList(".", pattern, 10, parts);
    if (n == 4 && v != version)
        return false;
    // The packed form holds the major part from bit 48, the minor from bit 32 and the third from
    // bit 16. Parts the pattern does not give are not compared, hence the early returns on n.
    if ((v >> 48) != (version >> 48))
        return false;
    if (n == 1)
        return true;
    if (((v >> 32) & 0xFF) != ((version >> 32) & 0xFF))
        return false;
    if (n == 2)
        return true;
    return ((v >> 16) & 0xFF) == ((version >> 16) & 0xFF);
}

// Rebuilds the package tree for one device. It returns false when there is no configuration or no
// hardware id, and by then the earlier packages are already cleared. True does not promise that a
// target device exists.
bool PackageDB::selectPackageSources(DeviceConfiguration* configuration, bool loadNested) {
    clearPackages();
    setConfiguration(configuration);
    std::uint32_t hardwareId = 0;
    if (!configuration || !configuration->getDeviceProperty(kHardwareID, hardwareId))
        return false;
    deviceKind_ = deviceKindFromHardwareId(hardwareId);
    // Sources that do not accept the hardware are erased, not just skipped, so a later call for
    // another device starts from the reduced set. erase returns the next iterator, which is why
    // the loop header does not advance.
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (it->second->acceptsHardwareId(hardwareId)) {
            MCLOG(kSource, kTag, kLogDetail, "Retaining package source \"%s\"", it->first.c_str());
            ++it;
        } else {
            MCLOG(kSource, kTag, kLogDetail, "Discarding package source \"%s\"", it->first.c_str());
            it = sources_.erase(it);
        }
    }
    collectPackages();
    // Cleared first so that a target found after the first loading pass belongs to this run.
    // createPseudoTargetDevice leaves such a target alone and returns false.
    target_ = nullptr;
    for (auto& [path, source] : sources_)
        source->loadPackages(*this, 3);
    bool created = createPseudoTargetDevice(hardwareId);
    // The second pass needs a target, real or pseudo. Mode 20 is used only if nested loading was
    // asked for and the pseudo target was created just now.
    if (target_) {
        int mode = (loadNested && created) ? 20 : 4;
        for (auto& [path, source] : sources_)
            source->loadPackages(*this, mode);
    }
    root_->sortSubPackages();
    return true;
}

// Lists the packages that survive the vendor filter and the device's package policy, keyed by id.
// If two sources offer the same id, the source visited later replaces the earlier one.
void PackageDB::collectPackages() {
    collected_.clear();
    packagesById_.clear();
    std::vector<DevicePackageConfig::Entry> policy;
    if (packageConfig_)
        packageConfig_->listEntries(policy);
    for (auto& [path, source] : sources_) {
        std::vector<PackageIdentity> identities;
        source->listPackages(identities);
        char version[64] = "";
        formatPackedVersion(source->packageVersion(), version, sizeof version);
        // The vendor filter and the system version check apply to categories 1 and 2 only, and an
        // exempt source skips just the filter.
        bool vendorCategory = source->category() == 1 || source->category() == 2;
        for (const auto& p : identities) {
            if (vendorCategory && !source->vendorExempt() && vendorFilter_.active &&
                !vendorFilter_.accepts(scanHardwareId_, p.id, source->versionLow(), source->versionHigh())) {
                MCLOG(kSource, kTag, kLogDetail, "VENDOR::Discarding package \"%s\" (%s)", p.id.c_str(), version);
                continue;
            }
            if (vendorCategory && packageConfig_ &&
                !packageConfig_->isSystemVersionSupported(source->versionLow(), source->versionHigh())) {
                MCLOG(kSource, kTag, kLogDetail,
                      "DEVICEPACKAGECONFIG::Discarding system package \"%s\" (%s). Package version not supported.",
                      p.id.c_str(), version);
                continue;
            }
            if (packageConfig_) {
                auto entry = std::find_if(policy.begin(), policy.end(),
                                          [&](const DevicePackageConfig::Entry& e) { return e.packageId == p.id; });
                if (entry != policy.end() && entry->state == DevicePackageConfig::kExcluded) {
                    MCLOG(kSource, kTag, kLogDetail,
                          "DEVICEPACKAGECONFIG::Discarding package \"%s\" (%s).  Package excluded.", p.id.c_str(),
                          version);
                    continue;
                }
                if (entry != policy.end() &&
                    !versionPatternAccepts(entry->versionPattern.c_str(), source->packageVersion())) {
                    MCLOG(kSource, kTag, kLogDetail,
                          "DEVICEPACKAGECONFIG::Discarding package \"%s\" (%s). Package version not supported.",
                          p.id.c_str(), version);
                    continue;
                }
                // In mode 1 the policy works as a list of permitted ids: a package it does not
                // name is dropped unless its source has category 1.
                if (entry == policy.end() && packageConfig_->getMode() == 1 && source->category() != 1) {
                    MCLOG(kSource, kTag, kLogDetail,
                          "DEVICEPACKAGECONFIG::Discarding package \"%s\" (%s). Package not supported.", p.id.c_str(),
                          version);
                    continue;
                }
            }
            collected_[p.id] = {p.id, p.name, p.version, source->sourcePath()};
        }
    }
}

bool PackageDB::createPseudoTargetDevice(std::uint32_t hardwareId) {
    if (target_ || deviceKindFromHardwareId(hardwareId) == 1)
        return false;
    // The description is parsed on first use and kept for later calls.
    if (!deviceDescription_.loaded() && !deviceDescription_.load(deviceDescriptionText_))
        return false;
    MCLOG(kSource, kTag, kLogDetail, "Creating pseudo target device");
    // This switches collectLanguageIds and getJvmLevel to their pseudo-target branches, and it
    // stays in effect even if one of the checks below returns false.
    realTarget_ = false;
    if (!configuration_ || !configuration_->osModule())
        return false;
    std::uint32_t configHardwareId = 0, flashKB = 0;
    configuration_->getDeviceProperty(kHardwareID, configHardwareId);
    configuration_->getDeviceProperty(kFlashSizeKB, flashKB);
    LoaderModule* os = configuration_->osModule();
    if (!deviceDescription_.hasDevice(configHardwareId)) {
        MCLOG(kSource, kTag, kLogError, "Device info for hardwareID 0x%x could not be found.", configHardwareId);
        return false;
    }
    auto platform = std::make_unique<PlatformModule>(configHardwareId, flashKB);
    platform->setName(os->name());
    platform->version().assign(os->version().text(), os->version().significantCount());
    platform->setValid(true);
    auto ownedTarget = std::make_unique<TargetDevice>(std::make_unique<ModuleEntry>(this, platform.get(), nullptr));
    TargetDevice* target = ownedTarget.get();
    ModuleEntry* entry = target->ownerEntry();
    // The database keeps ownership of the platform module while the entry holds a plain pointer to
    // it. Moving the unique_ptr does not move the module, so that pointer stays valid until
    // buildResult hands the module over.
    pseudoPlatforms_.push_back(std::move(platform));
    entry->setValue(kValueJvmLevel, 0);
    DeviceRecord& record = deviceDescription_.deviceRecord(configHardwareId);
    record.applyTo(*target);
    // getJvmLevel later reads this value through the root's entries, so it has to be on the entry
    // that is added to root_ below.
    entry->setValue(kValueJvmLevel, int(record.jvmLevel));
    entry->setFlag(kFlagSystem, true);
    char flashText[32];
    // Shifting by 10 turns KB into whole MB: 32768 gives "32M", and a remainder is cut off.
    std::snprintf(flashText, sizeof flashText, "%dM", int(flashKB >> 10));
    target->define("_flashSize", flashText);
    target->define("_platformVersion", os->version().toText().c_str());
    std::string apps;
    if (getZPAppsVersionFromDeviceConfig(apps, configuration_)) {
        target->define("_appsVersion", apps.c_str());
        target->define("_zephraVersion", apps.c_str());
    }
    // target and entry are plain pointers taken earlier because ownedTarget is empty after this
    // move.
    setTargetDevice(std::move(ownedTarget));
    root_->addModuleEntry(entry, true);
    return true;
}

bool PackageDB::getZPAppsVersionFromDeviceConfig(std::string& out, DeviceConfiguration* configuration) const {
    out.clear();
    if (!configuration)
        return false;
    std::map<std::string, int> counts;
    int total = 0;
    const std::size_t prefixLength = std::char_traits<char>::length(kZpPrefix);
    for (LoaderModule* m : configuration->getModules()) {
        if (!m || m->name().size() < prefixLength || compareNoCase(m->name().substr(0, prefixLength), kZpPrefix) != 0)
            continue;
        ++counts[m->version().toText()];
        ++total;
    }
    if (counts.empty())
        return false;
    int best = 0;
    for (const auto& [text, n] : counts)
        if (n > best) {
            best = n;
            out = text;
        }
    MCLOG(kSource, "getZPAppsVersionFromDeviceConfig", kLogDetail, "Autoversion for \"%s*\" modules is %s (%d/%d modules)",
          kZpPrefix, out.c_str(), best, total);
    return true;
}

// Links catalogue entries to the modules on the device by name, ignoring case. The OS module and
// OS image are added last, so they win over an ordinary module of the same name.
void PackageDB::markInstalledModules(DeviceConfiguration& configuration) {
    std::map<std::string, LoaderModule*, NoCaseLess> onDevice;
    auto add = [&](LoaderModule* m) {
        if (!m)
            return;
        // The name serves as the map key, so it is refreshed before it is read.
        m->refreshName();
        onDevice[m->name()] = m;
    };
    for (LoaderModule* m : configuration.getModules())
        add(m);
    add(configuration.osModule());
    add(configuration.findOsImageModule());
    for (const auto& e : moduleEntries_) {
        LoaderModule* m = e->getModule(0);
        if (!m)
            continue;
        auto it = onDevice.find(m->name());
        // Links are only set here, never removed; an entry without a match keeps what it had.
        if (it != onDevice.end() && it->second->property(0) == 0)
            e->setModule(1, it->second);
    }
}

// Sets the starting selection in three steps: modules from the device's state, packages from the
// policy, then a refresh that brings package states into line.
void PackageDB::applyDefaultSelection(DeviceConfiguration& configuration) {
    const auto& groups = configuration.getGroupRecords();
    for (const auto& e : moduleEntries_) {
        bool on;
        // With group records, a module is on if it is required or its package id equals a group
        // name, and being installed is not enough. Without any records, being installed decides.
        if (!groups.empty()) {
            on = e->isRequired();
            if (!on && e->parent()) {
                std::string id = static_cast<Package*>(e->parent())->getText(kTextId);
                on = std::any_of(groups.begin(), groups.end(),
                                 [&](ModuleGroupRecordBuilder* g) { return id == g->getGroupName(); });
            }
        } else {
            on = e->isRequired() || e->getModule(1) != nullptr;
        }
        e->select(on);
    }
    collectLanguageIds();
    configuration.languageIds() = languageIds_;
    if (packageConfig_) {
        for (auto& [id, package] : packagesById_) {
            // Packages already required or hidden keep their settings; the policy does not
            // override them.
            if (package->getFlag(kFlagRequired) || package->getFlag(kFlagHidden))
                continue;
            const DevicePackageConfig::Entry* entry = packageConfig_->findEntry(id);
            if (!entry) {
                // Hiding without requiring makes isSelected return 0, so in mode 1 an unlisted
                // package stays off whatever its stored state becomes.
                if (packageConfig_->getMode() == 1) {
                    package->select(false);
                    package->setFlag(kFlagHidden, true);
                }
                continue;
            }
            switch (entry->state) {
            case DevicePackageConfig::kRecommended:
                package->setFlag(kFlagRecommended, true);
                package->select(true);
                break;
            case DevicePackageConfig::kRequired:
                package->setFlag(kFlagRequired, true);
                package->select(true);
                break;
            // Setting both flags works because isRequired is tested before hidden_ in isSelected:
            // the package can count as selected without being shown.
            case DevicePackageConfig::kRequiredHidden:
                package->select(true);
                package->setFlag(kFlagRequired, true);
                package->setFlag(kFlagHidden, true);
                break;
            default:
                break;
            }
        }
    }
    refreshSelection();
}

// The order is fixed: updateSelection asks for the selected languages, and marks left from the
// last run would make resolve skip dependencies.
void PackageDB::refreshSelection() {
    collectLanguageIds();
    root_->resetResolution();
    root_->updateSelection(*this);
}

// For a real target, the languages are those of selected packages that have a system language id;
// partly selected ones count too. For a pseudo target they come from the modules in the
// configuration, and without a configuration the list is empty.
int PackageDB::collectLanguageIds() {
    languageIds_.clear();
    if (realTarget_) {
        for (auto& [id, package] : packagesById_) {
            int lang = package->getValue(kValueSystemLanguageId);
            if (lang == 0)
                continue;
            package->updateSelection(*this);
            // The state was recomputed just before, so this does not depend on an earlier refresh.
            if (package->isSelected())
                languageIds_.push_back(std::uint32_t(lang));
        }
    } else if (configuration_) {
        deviceDescription_.presentLanguages(configuration_->getModules(), languageIds_);
    }
    return int(languageIds_.size());
}

bool PackageDB::isLanguageSelected(std::uint32_t id) const { return contains(languageIds_, id); }

// Language outranks the rest: a required module for an unselected language is not loaded.
bool PackageDB::isLoaded(const ModuleEntry& entry) const {
    int lang = entry.getValue(kValueLanguageId);
    if (lang != 0 && !isLanguageSelected(std::uint32_t(lang)))
        return false;
    return entry.isRequired() || entry.isSelected() != 0;
}

// Returns the first selected package with a direct dependency unknown to the database, or null.
// Packages pulled in as needed are covered too, since isSelected takes that mark into account.
Package* PackageDB::findUnresolvedPackage() const {
    for (const auto& [id, package] : packagesById_) {
        if (!package->isSelected())
            continue;
        for (const auto& d : package->dependencies())
            if (!findPackage(d.id))
                return package;
    }
    return nullptr;
}

// A real target gives the first nonzero level among selected entries. Otherwise it is the highest
// level among the root's direct entries, whether selected or not. Zero means no level was found.
std::uint32_t PackageDB::getJvmLevel() const {
    if (realTarget_) {
        for (const auto& e : moduleEntries_)
            if (e->isSelected() && e->getValue(kValueJvmLevel) != 0)
                return std::uint32_t(e->getValue(kValueJvmLevel));
        return 0;
    }
    std::uint32_t best = 0;
    for (int i = 0; i < root_->getModuleEntryCount(); ++i)
        best = std::max(best, std::uint32_t(root_->getModuleEntry(i)->getValue(kValueJvmLevel)));
    return best;
}

// Fills the result with modules, group records, the OS module and the JVM level. It reads the
// selection as it stands, so refreshSelection should have run after the last change.
void PackageDB::buildResult(DeviceConfiguration& result) {
    collectLanguageIds();
    result.languageIds() = languageIds_;
    std::vector<Package*> parents;
    std::unordered_set<Package*> seen;
    for (const auto& e : moduleEntries_) {
        if (!isLoaded(*e))
            continue;
        LoaderModule* m = e->getModule(0);
        // An entry known only from the device has no catalogue module and adds nothing.
        if (!m)
            continue;
        result.addDeviceModule(m);
        if (m->kind() == kJavaModule && e->parent()) {
            auto* p = static_cast<Package*>(e->parent());
            // The set filters out repeats while the vector keeps the order of first appearance, so
            // group records come out in module order and not in hash order.
            if (seen.insert(p).second)
                parents.push_back(p);
        }
    }
    for (Package* p : parents) {
        // A package for which no builder is returned gets no group record, though its modules are
        // still in the result.
        if (auto builder = packageToGroupRecord(*this, *p))
            result.addGroupRecord(std::move(builder));
    }
    if (target_ && target_->ownerEntry()) {
        LoaderModule* os = target_->ownerEntry()->getModule(0);
        // The result owns platform modules: hand over the pseudo target's
        // own one, or a copy once it has been handed out before.
        auto owned = std::find_if(pseudoPlatforms_.begin(), pseudoPlatforms_.end(),
                                  [&](const auto& m) { return m.get() == os; });
        if (owned != pseudoPlatforms_.end()) {
            // release must come before erase; otherwise erasing the unique_ptr would delete the
            // module that the result is about to receive.
            owned->release();
            pseudoPlatforms_.erase(owned);
        } else if (os && os->kind() == kPlatformModule) {
            auto* original = static_cast<PlatformModule*>(os);
            auto copy = std::make_unique<PlatformModule>(original->hardwareId(), original->flashSize());
            copy->setName(original->name());
            copy->setPath(original->path());
            copy->version() = original->version();
            copy->setValid(original->valid());
            os = copy.release(); // the result owns platform modules
        }
        result.setOsModule(os);
    }
    std::uint32_t level = getJvmLevel();
    // A level of zero is not written, so the result keeps whatever value it already had.
    if (level != 0)
        result.setDeviceProperty(kJVMLevel, level);
}

} // namespace modcatalog
