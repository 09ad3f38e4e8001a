/*
 * Keeps the one static metrics record and a separate atomic copy of the device word.
 * fillMetricsRecord must run before setDeviceWord, since it rewrites the whole title field.
 */
#include "MetricsRecord.h"

#include "simulator/ProductInfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tarnel {

namespace {

MetricsRecord record{};
std::atomic<std::uint32_t> storedDeviceWord{0};

} // namespace

MetricsRecord& metricsRecord() {
    return record;
}

void copyTextField(char* field, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(size, text.size());
    // "abc" in a 12-byte field copies 3 bytes and zeroes 9; a text of 12 or more leaves nothing to
    // zero.
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, size - length);
}

void fillMetricsRecord() {
    record.version = kMetricsRecordVersion;
    record.length = sizeof(MetricsRecord);
    record.versionNumber = getVersionNumber();
    copyTextField(record.buildUser, sizeof record.buildUser, getBuildUser());
    copyTextField(record.buildDate, sizeof record.buildDate, getBuildDate());
    copyTextField(record.buildTime, sizeof record.buildTime, getBuildTime());
    copyTextField(record.productTitle, sizeof record.productTitle, getProductTitle());
    record.word152 = 0x0100;
    record.word154 = 0xFFFF;
    record.marker = kMetricsRecordMarker;
}

void setDeviceWord(std::uint32_t word, const std::string& title) {
    storedDeviceWord.store(word);
    record.deviceWord = word;
    // One byte is held back for the terminator. A 16-character title puts its zero at index 16,
    // and the bytes behind it keep what the fill wrote.
    const std::size_t length = std::min(title.size(), sizeof record.productTitle - 1);
    std::memcpy(record.productTitle, title.data(), length);
    record.productTitle[length] = '\0';
}

std::uint32_t deviceWord() {
    return storedDeviceWord.load();
}

} // namespace tarnel
