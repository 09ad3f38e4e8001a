/*
 * Connects the random pool's input interface to the simulator: readings come from its exports,
 * fresh bits from the host, and the two stored records from the VM's seed database and the NV
 * store. The adapter holds no data of its own, so each call takes a new reading or goes straight
 * to storage.
 */
#include "jvm/host/RandomPoolInputs.h"

#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/NvStore.h"
#include "platform/HostEntropy.h"

#include <TarnelExports.h>

namespace tarnel::jvm {

namespace {

constexpr std::uint16_t kSavedPoolItem = 34;

class SimulatorInputs final : public PoolInputs {
public:
    std::uint32_t nativeTicks() override { return JvmGetNativeTicks(); }
    std::uint32_t idleTime() override { return KovGetIdleTime(); }
    std::uint32_t batteryLevel() override { return KovGetBatteryLevel(); }
    std::uint32_t signalLevel() override { return RadioGetSignalLevel(); }
    std::uint32_t freshWord() override { return platform::hostEntropyWord(); }
    std::uint64_t utcMillis() override { return KovGetUTCTime(); }
    void radioInfo(std::uint8_t* out128) override { RadioGetDetailedInfo(out128); }
    void deviceValue(std::uint8_t* out16) override { KovGetDeviceRandomNumber(out16); }
    const std::uint8_t* seedRecord(std::uint32_t* length) override {
        *length = vmRandomSeedSize();
        // An empty seed record is reported as null with length 0, so the address is asked for only
        // when there are bytes behind it.
        return *length ? vmRandomSeedAddress() : nullptr;
    }
    void storeSeedRecord(const std::uint8_t* bytes, std::uint32_t length) override { vmStoreRandomSeed(bytes, length); }
    const std::uint8_t* savedPoolItem(std::uint32_t* length) override { return nvsReadItem(kSavedPoolItem, length); }
    void writeSavedPoolItem(const std::uint8_t* bytes, std::uint32_t length) override {
        nvsWriteItem(kSavedPoolItem, bytes, length);
    }
    void setAuthenticationSeed(std::uint32_t value) override { KovSetAuthenticationSeed(value); }
};

} // namespace

PoolInputs& jvmRandomPoolInputs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for whoever installs it.
    static SimulatorInputs inputs;
    return inputs;
}

} // namespace tarnel::jvm
