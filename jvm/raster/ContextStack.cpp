/*
 * Saves and restores the drawing state of a graphics object by copying one 72-byte block between
 * its words and an int array. Push and pop both pin the object, check its depth, and only then
 * move the block. `Pinned` and `LevelArray` undo their locks in their destructors, so an early
 * error return leaves nothing pinned. The depth word is written after the copying has succeeded,
 * which keeps a failed call from counting a level that was not stored.
 */
#include "jvm/raster/ContextStack.h"

#include "jvm/raster/RasterServices.h"
#include "jvm/raster/RasterVm.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kWordStack = 3;
constexpr std::uint32_t kWordDepth = 4;
constexpr std::uint32_t kWordState = 9;
constexpr std::uint32_t kLevelWords = 18;
constexpr std::uint64_t kLevelBytes = kLevelWords * 4;

std::uint32_t get(const std::uint8_t* words, std::uint32_t n) {
    std::uint32_t v;
    std::memcpy(&v, words + 4 * n, 4);
    return v;
}
std::int32_t getInt(const std::uint8_t* words, std::uint32_t n) { return static_cast<std::int32_t>(get(words, n)); }
void put(std::uint8_t* words, std::uint32_t n, std::uint32_t v) { std::memcpy(words + 4 * n, &v, 4); }
// Unsigned addition makes an overflowing origin wrap with a defined result; the push saturates
// clip coordinates instead.
void add(std::uint8_t* words, std::uint32_t n, std::int32_t d) { put(words, n, get(words, n) + static_cast<std::uint32_t>(d)); }

// Unpins the object on every path.
class Pinned {
public:
    Pinned(RasterVm& vm, VmThread* thread, std::uint32_t object)
        : vm_(vm), thread_(thread), object_(object), words_(vm.lockObject(thread, object)) {}
    ~Pinned() {
        if (words_)
            vm_.unlockObject(thread_, object_);
    }
    std::uint8_t* words() const { return words_; }

private:
    RasterVm& vm_;
    VmThread* thread_;
    std::uint32_t object_;
    std::uint8_t* words_;
};

// The context array's elements pinned for writing, when it holds `bytes`.
class LevelArray {
public:
    LevelArray(RasterVm& vm, std::uint32_t array, std::uint64_t bytes) : vm_(vm) {
        std::uint64_t contiguous = 0;
        if (array != 0)
            data_ = vm.lockRegion(array, &contiguous, &region_);
        // A region that is too short is unlocked at once and data_ cleared, so ok() is false and
        // the destructor does not unlock it a second time.
        if (data_ && contiguous < bytes) {
            vm_.unlockRegion(region_);
            data_ = nullptr;
        }
    }
    ~LevelArray() {
        if (data_)
            vm_.unlockRegion(region_);
    }
    std::uint8_t* level(std::uint64_t n) const { return data_ + n * kLevelBytes; }
    bool ok() const { return data_ != nullptr; }

private:
    RasterVm& vm_;
    void* region_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

} // namespace

std::int32_t rasterPushContext(RasterVm& vm, VmThread* thread, std::uint32_t graphics, const RasterRect& clip,
                               std::int32_t dx, std::int32_t dy, bool clipRelative, bool* nonEmpty) {
    *nonEmpty = false;
    Pinned pin(vm, thread, graphics);
    std::uint8_t* w = pin.words();
    if (!w)
        return kRasterOutOfMemory;
    const std::int32_t depth = getInt(w, kWordDepth);
    std::uint32_t array = get(w, kWordStack);
    const std::uint64_t capacity = array ? vm.arrayBytes(array) / kLevelBytes : 0;
    // The array backs the depth - 1 saved levels, so with room for 2 levels a depth from 1 to 3 is
    // valid.
    if (depth < 1 || std::uint64_t(depth) > capacity + 1)
        return kRasterIllegalArgument;
    // At depth 3 with a capacity of 2 the array is full and grows to 3 levels, or 54 ints.
    if (std::uint64_t(depth) > capacity) {
        if ((capacity + 1) * kLevelWords > 0x7FFFFFFF)
            return kRasterOutOfMemory;
        const std::uint32_t grown = vm.newIntArray(thread, static_cast<std::int32_t>((capacity + 1) * kLevelWords));
        if (grown == 0)
            return kRasterOutOfMemory;
        LevelArray target(vm, grown, (capacity + 1) * kLevelBytes);
        if (!target.ok())
            return kRasterOutOfMemory;
        if (capacity > 0) {
            std::uint64_t contiguous = 0;
            const std::uint8_t* old = vm.regionPointer(array, &contiguous);
            if (!old || contiguous < capacity * kLevelBytes)
                return kRasterOutOfMemory;
            // Copied before word 3 changes, so a failure up to this point leaves the object on its
            // old array.
            std::memcpy(target.level(0), old, capacity * kLevelBytes);
        }
        array = grown;
        put(w, kWordStack, array);
    }
    LevelArray levels(vm, array, std::uint64_t(depth) * kLevelBytes);
    if (!levels.ok())
        return kRasterOutOfMemory;
    std::memcpy(levels.level(depth - 1), w + 4 * kWordState, kLevelBytes);

    // The clip is relative to the origin before this push, so that origin is read before the moves
    // are added. With origin 10, dx 5 and clip.x 3 the clip starts at 13, and the origin becomes
    // 15, or 18 with `clipRelative`.
    const std::int32_t originX = getInt(w, 13), originY = getInt(w, 14);
    add(w, 13, dx);
    add(w, 14, dy);
    if (clipRelative) {
        add(w, 13, clip.x);
        add(w, 14, clip.y);
    }
    const RasterRect previous{getInt(w, 9), getInt(w, 10), getInt(w, 11), getInt(w, 12)};
    RasterRect next{saturate32(std::int64_t(clip.x) + originX), saturate32(std::int64_t(clip.y) + originY),
                    std::max(clip.width, 0), std::max(clip.height, 0)};
    // Narrowing into the previous clip means that a nested level cannot draw outside the level
    // around it.
    rectClampTo(previous, next);
    put(w, 9, static_cast<std::uint32_t>(next.x));
    put(w, 10, static_cast<std::uint32_t>(next.y));
    put(w, 11, static_cast<std::uint32_t>(next.width));
    put(w, 12, static_cast<std::uint32_t>(next.height));
    // The tile origin follows dx and dy only; the clip position does not move it, even with
    // `clipRelative`.
    add(w, 21, dx);
    add(w, 22, dy);
    put(w, kWordDepth, static_cast<std::uint32_t>(depth + 1));
    *nonEmpty = next.width > 0 && next.height > 0;
    return 0;
}

std::int32_t rasterPopContexts(RasterVm& vm, VmThread* thread, std::uint32_t graphics, std::int32_t levels) {
    if (levels == 0)
        return 0;
    if (levels < 0)
        return kRasterIllegalArgument;
    std::int32_t depth = 0;
    {
        Pinned pin(vm, thread, graphics);
        std::uint8_t* w = pin.words();
        if (!w)
            return kRasterOutOfMemory;
        depth = getInt(w, kWordDepth);
        // One level has to remain: at depth 3, popping 2 leaves depth 1 and restores level 0,
        // while popping 3 ends in the exception.
        if (std::int64_t(depth) - levels > 0) {
            LevelArray saved(vm, get(w, kWordStack), std::uint64_t(depth - 1) * kLevelBytes);
            if (!saved.ok())
                return kRasterOutOfMemory;
            const std::int32_t restored = depth - levels - 1;
            std::memcpy(w + 4 * kWordState, saved.level(restored), kLevelBytes);
            // Has to follow the copy, because the restored level is the first one cleared.
            std::memset(saved.level(restored), 0, std::uint64_t(levels) * kLevelBytes);
            put(w, kWordDepth, static_cast<std::uint32_t>(depth - levels));
            return 0;
        }
    }
    // Unpinned before the exception is made.
    return vm.throwRuntimeException(thread);
}

GraphicsStateSnapshot::GraphicsStateSnapshot(RasterVm& vm, VmThread* t, std::uint32_t g) : thread(t), graphics(g) {
    // One read covers the array reference, the depth and the saved state block; check `valid()`
    // before relying on the words.
    valid_ = vm.readWords(g, 0, 28, words);
}

} // namespace tarnel::jvm
