// MetricsRecord: the 312-byte record of build information and device
// constants that the handheld OS reads whole (KovGetMetricsBinary) and in
// parts (the build information, the version texts), with the device word.
//
// The record is static and all zero until fillMetricsRecord runs, which the
// device-information module does first whenever it is constructed: it
// writes the version and length, the build texts and product title (each
// cut to its field, with no terminator when it fills the field), the packed
// version number and the constants at 152 to 159; bytes it does not write
// keep their contents. setDeviceWord then stores the device word (also at
// 124) and writes the device's title with its terminating zero over the
// start of the title field; a title of 64 characters or more is cut to 63.
// The record is written only while the module is constructed and read
// afterwards; the device word is atomic.
#pragma once

#include <cstdint>
#include <string>

namespace tarnel {

#pragma pack(push, 1)
struct MetricsRecord {
    std::uint32_t version;
    std::uint32_t length;
    std::uint8_t reserved8[12];
    char buildUser[16];
    char buildDate[12];
    char buildTime[12];
    char productTitle[64];
    std::uint32_t deviceWord;
    std::uint32_t versionNumber;
    std::uint8_t reserved132[20];
    std::uint16_t word152;
    std::uint16_t word154;
    std::uint32_t marker;
    std::uint8_t reserved160[152];
};
#pragma pack(pop)
static_assert(sizeof(MetricsRecord) == 312, "the metrics record is 312 bytes");

inline constexpr std::uint32_t kMetricsRecordVersion = 0x00030008;
inline constexpr std::uint32_t kMetricsRecordMarker = 0xC3D0E193;

MetricsRecord& metricsRecord();
void fillMetricsRecord();
void setDeviceWord(std::uint32_t word, const std::string& title);
std::uint32_t deviceWord();

// Copies at most `size` characters of `text` into `field` and zero-fills
// the rest (no terminator when the text fills the field).
void copyTextField(char* field, std::size_t size, const std::string& text);

} // namespace tarnel
