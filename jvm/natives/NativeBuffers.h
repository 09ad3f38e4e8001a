// NativeBuffers: small helpers the device, storage and crypto natives share.
//
// Copies between a Java byte array and native memory run one contiguous run
// of the array at a time (a pieced array gives one run per piece): reading
// through unpinned region addresses, writing through a pin held for the one
// run. A tagged item buffer is a run of items {u16 tag, u16 data length
// (little-endian), data, one pad byte after odd-length data}; the lookup
// answers only items lying wholly inside the buffer. A wipe record covers a
// native buffer of secret material and zeroes it in a way the compiler may
// not drop as a dead store.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

struct VmThread;

// Copies `count` bytes of the array from `offset` into `destination`; false
// as soon as a run cannot be reached (an offset or count outside the array).
bool natCopyFromArray(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t count, void* destination);
// Copies `count` bytes into the array from `offset`; false when a run cannot
// be pinned or lies outside the array. A count of 0 touches nothing.
bool natCopyToArray(VmThread* thread, const void* source, std::int32_t count, ObjectRef array, std::int32_t offset);

// The `n`-th item (from 0) whose tag is the low 16 bits of `tag`, or null
// when there are fewer that lie wholly inside the `length` bytes.
const std::uint8_t* natFindTaggedItem(std::uint32_t tag, std::uint32_t n, const std::uint8_t* buffer,
                                      std::uint32_t length);

struct WipeRecord {
    std::uint8_t* start = nullptr;
    std::uint8_t* end = nullptr;
};
void wipeRecordInit(WipeRecord* record, void* address, std::size_t size);
std::size_t wipeRecordSize(const WipeRecord* record);
void wipeRecordZero(WipeRecord* record);

} // namespace tarnel::jvm
