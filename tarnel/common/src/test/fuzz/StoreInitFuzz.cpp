// Fuzz target for the flash stores' start-up: each input fills the NVRAM,
// application-store, password and branding regions (in that order, each
// taking its slice, erased bytes after the input's end), then every store
// initialises and serves a few operations. None may crash, loop or touch
// memory outside its region.
#include "FuzzMain.h"

#include "api/Exports.h"
#include "adapters/CommonApplicationNonvolatileStorageApi.h"
#include "adapters/CommonBrandingApi.h"
#include "adapters/CommonNvram.h"
#include "adapters/CommonPasswordApi.h"
#include "common/src/AppStore.h"
#include "common/src/BrandingSector.h"
#include "common/src/NvramStore.h"
#include "common/src/PasswordSector.h"
#include "platform/DeviceArena.h"
#include "storage/RamFlash.h"
#include "storage/test/FlashOptions.h"
#include "util/test/RecordingServices.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using namespace tarnel;

// This order decides which bytes of an input land in which region, and regions() writes seeds in
// the same order. Changing it gives saved inputs another meaning.
constexpr std::uint32_t kTypes[] = {kMctNvram, kMctAppStore, kMctPasswordSector, kMctBrandingSector};

// Built once for the process and shared by all inputs. The services, the flash and the option sets
// are declared before the adapters, so they are destroyed after them.
struct Fixture {
    tarnel::testing::RecordingLog log;
    tarnel::testing::RecordingFailureReporter failures;
    tarnel::testing::RecordingShell shell;
    tarnel::testing::RecordingInterruptControl interrupts;
    std::shared_ptr<OptionSet> flashOptions;
    std::optional<RamFlash> flash;
    OptionSet adapterOptions{"adapters"};
    std::optional<CommonNvram> nvram;
    std::optional<CommonApplicationNonvolatileStorageApi> appStore;
    std::optional<CommonPasswordApi> password;
    std::optional<CommonBrandingApi> branding;

    // The services and the log come first, then the flash, then the adapters, so each stage finds
    // what was set up before it.
    Fixture() {
        Services::setFailureReporter(&failures);
        Services::setShell(&shell);
        Services::setInterruptControl(&interrupts);
        setLogBackend(&log);
        tarnel::testing::FlashLayout layout;
        layout.nvram = tarnel::testing::sectors(1024, 4);
        layout.appstore = tarnel::testing::sectors(1024, 2);
        layout.branding = tarnel::testing::sectors(1024, 1);
        flashOptions = tarnel::testing::makeFlashOptions(layout);
        flash.emplace(*flashOptions);
        Nvram::InterfaceInfoType::instance().setRequired(true);
        ApplicationNonvolatileStorageApi::InterfaceInfoType::instance().setRequired(true);
        PasswordApi::InterfaceInfoType::instance().setRequired(true);
        BrandingApi::InterfaceInfoType::instance().setRequired(true);
        nvram.emplace(adapterOptions);
        appStore.emplace(adapterOptions);
        password.emplace(adapterOptions);
        branding.emplace(adapterOptions);
    }

    std::pair<std::uint8_t*, std::size_t> region(std::uint32_t type) {
        const auto* entry = static_cast<const MemCfgTableEntry*>(flash->getNextEntry(type, nullptr));
        // The password region is taken as 8192 bytes whatever the table entry says. For the others
        // lastAddress() is the last byte itself, hence the + 1.
        std::size_t size = type == kMctPasswordSector ? 8192 : entry->lastAddress() - entry->firstAddress() + 1;
        return {static_cast<std::uint8_t*>(platform::DeviceArena::global().toPointer(entry->firstAddress())), size};
    }

    // The regions' bytes one after another: the seeds.
    std::string regions() {
        std::string bytes;
        for (std::uint32_t type : kTypes) {
            auto [at, size] = region(type);
            bytes.append(reinterpret_cast<const char*>(at), size);
        }
        return bytes;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Overwrites the flash beneath the running stores, then has each store initialise again, since the
// adapters are constructed only once. Results are ignored: an operation may fail on damaged
// contents, but it has to return.
void exercise(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    std::size_t used = 0;
    for (std::uint32_t type : kTypes) {
        auto [at, length] = f.region(type);
        // used never passes size, because each slice is at most what is left, so the subtraction
        // cannot wrap. Once the input is spent, take is 0 and the region is filled with erased
        // bytes.
        std::size_t take = used < size ? std::min(length, size - used) : 0;
        std::memcpy(at, data + used, take);
        // If 100 bytes are left for a 1024-byte region, the first 100 come from the input and the
        // other 924 are 0xFF.
        std::memset(at + take, 0xFF, length - take);
        used += take;
    }
    nvram_store::initialise();
    char buffer[64];
    NvGetRecordCopy(1, 1, buffer, sizeof buffer);
    NvUpdateRecord(1, 1, buffer, 20);
    NvDeleteRecord(2, 2);
    app_store::initAppStoreSystem();
    AppStoreWrite(buffer, 10);
    password_sector::initialise();
    std::uint8_t hash[20] = {};
    KovVerifyPassword(hash);
    GetAuthChallenge();
    BackupMCTExists();
    branding_sector::initialise();
    std::uint16_t vendor = 0;
    GetVendorId(&vendor);
    IsCarrierBranded();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Without libFuzzer the target runs as an ordinary program that makes its own seeds, so the runs
// start from well-formed regions as well as from noise.
int main(int argc, char** argv) {
    // Seeds: the regions after real use.
    Fixture& f = fixture();
    // Taken before anything is exercised, this holds the regions as the stores first laid them
    // out.
    std::string blank = f.regions();
    // A size of 0 leaves all four regions erased, so the stores are set up afresh before the real
    // use below.
    exercise(reinterpret_cast<const std::uint8_t*>(blank.data()), 0);
    // The 30 writes go to 15 different keys, as i % 3 and i % 5 repeat together every 15 steps.
    // Each record is thus written twice, and the seed holds replaced records too. The values grow
    // from 10 to 213 bytes.
    for (int i = 0; i < 30; ++i) {
        std::string value(static_cast<std::size_t>(10 + i * 7), static_cast<char>('a' + i % 26));
        NvUpdateRecord(static_cast<std::uint32_t>(i % 3), static_cast<std::uint16_t>(i % 5), value.data(),
                       static_cast<std::uint16_t>(value.size()));
    }
    AppStoreWrite(blank.data(), 100);
    std::uint8_t hash[20];
    std::memset(hash, 7, sizeof hash);
    // No password is set at this point, so null is given as the old hash.
    KovSetPassword(nullptr, hash);
    std::string used = f.regions();
    // One seed is a full image after use. The other is so short that it ends inside the first
    // region, leaving the rest erased.
    return fuzz::runPlainMainOnSeeds(argc, argv, {used, blank.substr(0, 100)});
}
#endif
