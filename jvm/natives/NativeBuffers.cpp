/*
 * Copies bytes between Java byte arrays and native memory, searches a packed buffer of tagged
 * items, and zeroes native memory described by a record. Both copiers ask the array layer for the
 * contiguous run at the current index, clamp it to what is left and go on until the count is used
 * up, so a failure midway leaves the earlier runs copied. A wipe record holds two borrowed
 * pointers: it is set up first, then measured or zeroed, and it frees nothing.
 */
#include "jvm/natives/NativeBuffers.h"

#include "jvm/natives/NativeArrays.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

bool natCopyFromArray(VmThread* thread, ObjectRef array, std::int32_t offset, std::int32_t count, void* destination) {
    if (offset < 0 || count < 0) return false;
    auto* to = static_cast<std::uint8_t*>(destination);
    auto at = static_cast<std::uint32_t>(offset);
    auto left = static_cast<std::uint32_t>(count);
    while (left > 0) {
        std::uint32_t run = 0;
        const std::uint8_t* from = vmArrayRegionPointer(thread, array, at, &run);
        // An empty run would never lower the remaining count, so it ends the copy just as a null
        // pointer does.
        if (!from || run == 0) return false;
        run = std::min(run, left);
        std::memcpy(to, from, run);
        to += run;
        at += run;
        left -= run;
    }
    return true;
}

bool natCopyToArray(VmThread* thread, const void* source, std::int32_t count, ObjectRef array, std::int32_t offset) {
    if (offset < 0 || count < 0) return false;
    const auto* from = static_cast<const std::uint8_t*>(source);
    auto at = static_cast<std::uint32_t>(offset);
    auto left = static_cast<std::uint32_t>(count);
    while (left > 0) {
        std::uint32_t run = 0;
        ObjectRef lock = 0;
        std::uint8_t* to = vmArrayLockRegion(thread, array, at, &run, &lock);
        if (!to || run == 0) {
            vmArrayUnlockRegion(thread, array, lock);
            return false;
        }
        run = std::min(run, left);
        std::memcpy(to, from, run);
        vmArrayUnlockRegion(thread, array, lock);
        from += run;
        at += run;
        left -= run;
    }
    return true;
}

const std::uint8_t* natFindTaggedItem(std::uint32_t tag, std::uint32_t n, const std::uint8_t* buffer,
                                      std::uint32_t length) {
    platform::ByteReader items(buffer, length);
    std::size_t at = 0;
    while (at < length) {
        const auto itemTag = items.u16At(at);
        const auto size = items.u16At(at + 2);
        if (!itemTag || !size) return nullptr;  // a header cut by the end
        // Header, data and pad: an item at 0 with 5 data bytes has its successor at 0 + 4 + 5 + 1
        // = 10.
        const std::size_t next = at + 4 + *size + (*size & 1u);
        // An item whose data runs past the buffer ends the walk.
        if (!platform::fitsWithin<std::size_t>(at + 4, *size, length)) return nullptr;
        // The && lowers n only on a matching tag, so n = 1 passes over the first match and returns
        // the second.
        if (*itemTag == (tag & 0xFFFF) && n-- == 0) return buffer + at;
        at = next;
    }
    return nullptr;
}

void wipeRecordInit(WipeRecord* record, void* address, std::size_t size) {
    record->start = static_cast<std::uint8_t*>(address);
    record->end = record->start + size;
}

std::size_t wipeRecordSize(const WipeRecord* record) { return static_cast<std::size_t>(record->end - record->start); }

void wipeRecordZero(WipeRecord* record) {
    // explicit_bzero is a call the compiler must keep even when the buffer
    // is never read again.
    if (record->start) explicit_bzero(record->start, wipeRecordSize(record));
}

} // namespace tarnel::jvm
