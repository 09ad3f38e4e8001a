// RuntimeBootromMetrics: the boot-ROM metrics record of the simulated
// handheld (BootromMetrics), with the exports and lookups around it.
//
// The record is one static 436-byte BootromMetricsRecord: version
// 0x00040005 and length 436 from the start, the rest zero until the module
// is constructed, which writes the build texts and the hardware-value list
// (1, 7), (2, 96), (3, 1) at offset 160. The security word and the radio
// band mask stay 0. The record lives for the whole run; the module's
// construction writes it before the device software runs and only reads
// follow, so no lock is taken.
//
// The lookups read the record through GetBootromMetricsPtr; without the
// module they answer 0xFFFF (band mask), false (boot flag) and not found
// (hardware value). KovGetBuildInfo fills a BuildInfoRecord from the native
// ticks, the metrics record's version word and build texts, and the boot
// flag.
#pragma once

#include "api/DeviceInterfaces.h"

#include <cstdint>

namespace tarnel {

#pragma pack(push, 1)
struct BootromMetricsRecord {
    std::uint32_t version;
    std::uint32_t length;
    std::uint8_t reserved8[72];
    char buildUser[16];
    char buildDate[16];
    char buildTime[12];
    std::uint32_t securityWord;
    std::uint8_t reserved128[2];
    std::uint16_t radioBandMask;
    std::uint8_t reserved132[8];
    std::uint32_t hardwareValuesOffset;
    std::uint32_t hardwareValuesCount;
    std::uint8_t reserved148[12];
    std::uint8_t hardwareValues[276];
};

struct BuildInfoRecord {
    std::uint32_t nativeTicks;
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t flag;
    std::uint32_t buildNumber;
    std::uint32_t secure;
    char buildUser[16];
    char buildDate[12];
    char buildTime[9];
};
#pragma pack(pop)
static_assert(sizeof(BootromMetricsRecord) == 436, "the boot-ROM metrics record is 436 bytes");
static_assert(sizeof(BuildInfoRecord) == 61, "the build information record is 61 bytes");

class RuntimeBootromMetrics : public Implementation<RuntimeBootromMetrics, BootromMetrics> {
public:
    explicit RuntimeBootromMetrics(OptionSet& options);

    std::uint32_t getBootromMetricsBinary(void* destination) override;
    void* getBootromMetricsPtr() override;
};

// The program's one record.
BootromMetricsRecord& bootromMetricsRecord();

// The radio band mask, or 0xFFFF for a record older than 0x00030000 or
// none at all.
std::uint16_t getBootromMetricsWord130();
// True when the security word is zero; false without a record.
bool isBootromBootFlagClear();
// Stores the hardware value of `key` in *out and returns 1, else returns
// 0 and leaves *out alone: first from the memory configuration table's
// entries of type 11, then from the record's list (version 0x00040000 and
// later), which ends after its count or at a key of 0xFF.
std::uint32_t getHardwareValue(std::uint8_t key, std::uint8_t* out);

} // namespace tarnel
