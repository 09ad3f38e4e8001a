/*
 * Builds one static boot-ROM record and answers lookups from it. Construction fills in the build
 * texts and the list of key and value pairs. The lookups fetch the record through the exported
 * GetBootromMetricsPtr instead of using the static directly, so they can meet null and then give
 * their fallback answers. Two of them also compare the record's version before they read a field
 * that older records lack. The exports at the end enter a ProcessorScope before doing anything
 * else.
 */
#include "RuntimeBootromMetrics.h"

#include "MetricsRecord.h"

#include "api/Exports.h"
#include "kernel/ProcessorScope.h"
#include "simulator/ProductInfo.h"

#include <algorithm>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(tarnel::RuntimeBootromMetrics);

namespace tarnel {

namespace {

constexpr std::uint32_t kRecordVersion = 0x00040005;
constexpr std::uint32_t kBandMaskVersion = 0x00030000;
constexpr std::uint32_t kHardwareValuesVersion = 0x00040000;
constexpr std::uint32_t kHardwareValueEntry = 11;
constexpr std::uint8_t kListEnd = 0xFF;
// Counted in bytes from the start of the record, this is where hardwareValues begins: 148 plus 12
// reserved bytes.
constexpr std::uint32_t kListOffset = 160;

struct HardwareValue {
    std::uint8_t key;
    std::uint8_t value;
};
// No 0xFF end key is stored, since the count of 3 ends the list. The pairs take 6 of the 276 bytes
// available.
constexpr HardwareValue kHardwareValues[] = {{1, 7}, {2, 96}, {3, 1}};

BootromMetricsRecord record{kRecordVersion, sizeof(BootromMetricsRecord), {}, {}, {}, {}, 0, {}, 0, {}, 0, 0, {}, {}};

const BootromMetricsRecord* currentRecord() {
    return static_cast<const BootromMetricsRecord*>(GetBootromMetricsPtr());
}

} // namespace

BootromMetricsRecord& bootromMetricsRecord() {
    return record;
}

RuntimeBootromMetrics::RuntimeBootromMetrics(OptionSet& /*options*/) {
    copyTextField(record.buildUser, sizeof record.buildUser, getBuildUser());
    copyTextField(record.buildDate, sizeof record.buildDate, getBuildDate());
    copyTextField(record.buildTime, sizeof record.buildTime, getBuildTime());
    record.hardwareValuesCount = std::size(kHardwareValues);
    record.hardwareValuesOffset = kListOffset;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + kListOffset, kHardwareValues, sizeof kHardwareValues);
}

// Null asks for the size alone. Otherwise the destination must have room for all 436 bytes, as no
// capacity is passed in.
std::uint32_t RuntimeBootromMetrics::getBootromMetricsBinary(void* destination) {
    if (destination != nullptr) {
        std::memcpy(destination, &record, sizeof record);
    }
    return sizeof record;
}

// Hands out the static record itself, not a copy, so a write through this pointer would show in
// later lookups.
void* RuntimeBootromMetrics::getBootromMetricsPtr() {
    return &record;
}

std::uint16_t getBootromMetricsWord130() {
    const BootromMetricsRecord* metrics = currentRecord();
    // Versions compare as plain numbers: 0x00040005 is above 0x00030000, so this module's record
    // yields its band mask, which is 0.
    if (metrics == nullptr || metrics->version < kBandMaskVersion) {
        return 0xFFFF;
    }
    return metrics->radioBandMask;
}

bool isBootromBootFlagClear() {
    const BootromMetricsRecord* metrics = currentRecord();
    return metrics != nullptr && metrics->securityWord == 0;
}

std::uint32_t getHardwareValue(std::uint8_t key, std::uint8_t* out) {
    const BootromMetricsRecord* metrics = currentRecord();
    if (out == nullptr || metrics == nullptr || metrics->version < kHardwareValuesVersion) {
        return 0;
    }
    // Null starts the walk and each entry is handed back to get the next. Key and value sit in
    // bytes 2 and 3 here, but in bytes 0 and 1 of the record's list. The first match returns, so a
    // table entry takes precedence over the list.
    for (auto* entry = static_cast<const std::uint8_t*>(MCT_GetNextEntry(kHardwareValueEntry, nullptr));
         entry != nullptr;
         entry = static_cast<const std::uint8_t*>(MCT_GetNextEntry(kHardwareValueEntry, const_cast<std::uint8_t*>(entry)))) {
        if (entry[2] == key) {
            *out = entry[3];
            return 1;
        }
    }
    // The list must lie inside the record: an offset or count beyond its
    // end reads no further than the end.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(metrics);
    const std::uint64_t offset = metrics->hardwareValuesOffset;
    // At offset 160, (436 - 160) / 2 = 138 pairs fit, and the count of 3 is the smaller limit. An
    // offset of 436 or more gives 0, which also keeps the subtraction from wrapping.
    const std::uint64_t fit = offset < sizeof *metrics ? (sizeof *metrics - offset) / sizeof(HardwareValue) : 0;
    const std::uint64_t count = std::min<std::uint64_t>(metrics->hardwareValuesCount, fit);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Key 2 is found at i = 1, bytes 162 and 163, and gives 96.
        const std::uint8_t* entry = bytes + offset + i * sizeof(HardwareValue);
        if (entry[0] == kListEnd) {
            break;
        }
        if (entry[0] == key) {
            *out = entry[1];
            return 1;
        }
    }
    return 0;
}

} // namespace tarnel

using namespace tarnel;

// The build information: the native ticks now, the parts of the packed
// version of the metrics record (major, minor, flag, build number), the
// device's secure state and the metrics record's build texts (the time
// cut to 8 characters and a zero).
TARNEL_EXPORT void KovGetBuildInfo(void* destination) {
    ProcessorScope processor;
    if (destination == nullptr) {
        return;
    }
    const MetricsRecord& metrics = metricsRecord();
    const std::uint32_t version = metrics.versionNumber;
    // Filled locally and copied out in one go, so the destination needs 61 bytes but no particular
    // alignment.
    BuildInfoRecord info{};
    info.nativeTicks = KovGetNativeTicks();
    // A version of 0x02018005 splits into major 2, minor 1, flag 1 and build number 5; the flag is
    // the top bit of the low half.
    info.major = version >> 24;
    info.minor = (version >> 16) & 0xFF;
    info.flag = (version >> 15) & 0x1;
    info.buildNumber = version & 0x7FFF;
    info.secure = isBootromBootFlagClear() ? 1 : 0;
    // The lengths are those of the destination fields, so the source fields must hold at least 16,
    // 12 and 9 bytes.
    std::memcpy(info.buildUser, metrics.buildUser, sizeof info.buildUser);
    std::memcpy(info.buildDate, metrics.buildDate, sizeof info.buildDate);
    std::memcpy(info.buildTime, metrics.buildTime, sizeof info.buildTime);
    std::memcpy(destination, &info, sizeof info);
}

TARNEL_EXPORT void KovGetMemoryInfo() {
    ProcessorScope processor;
}

TARNEL_EXPORT std::uint32_t KovGetHWV(std::uint32_t key, std::uint8_t* out) {
    ProcessorScope processor;
    // Just the low byte of the key counts: 0x0102 looks up key 2.
    return getHardwareValue(static_cast<std::uint8_t>(key), out);
}
