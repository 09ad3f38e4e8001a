/*
 * Keeps arrays, reference arrays and objects in maps under integer handles drawn from one counter,
 * so a number names one kind of thing. Pin and copy calls raise a count of outstanding regions and
 * the matching releases lower it, which shows a test whether everything taken was given back.
 * Switches make pins, word writes or int array allocations fail on demand. moveArrays() relocates
 * the unpinned arrays, so that pointers kept too long show up.
 */
#include "jvm/raster/test/FakeBitmaps.h"

#include <algorithm>

namespace tarnel::jvm::test {

// The bytes start as zeros. A nonzero piece limits how many bytes a lock reports as contiguous;
// with 0 the whole array is.
std::uint32_t FakeBitmaps::newArray(std::uint64_t bytes, std::uint64_t piece) {
    const std::uint32_t h = next_++;
    arrays_[h] = {std::vector<std::uint8_t>(bytes), piece, false};
    return h;
}

std::uint32_t FakeBitmaps::newRefArray(const std::vector<std::uint32_t>& elements) {
    const std::uint32_t h = next_++;
    refs_[h] = elements;
    return h;
}

std::uint32_t FakeBitmaps::newObject(const std::vector<std::uint32_t>& words) {
    const std::uint32_t h = next_++;
    objects_[h] = words;
    return h;
}

std::uint32_t FakeBitmaps::newBitmap(std::uint32_t format, std::uint32_t width, std::uint32_t height, bool oneBlock,
                                     std::uint64_t piece) {
    std::uint32_t count = 0, perBlock = 0, stride = 0;
    pixelBlockLayout(format, width, height, &count, &perBlock, &stride);
    // Formats with bit 0x80 are stored by rows, the others by columns, so a line is one or the
    // other.
    const std::uint32_t lines = (format & 0x80) ? height : width;
    std::vector<std::uint32_t> w(kDescriptorWords, 0);
    w[kWordFormat] = format;
    w[kWordWidth] = width;
    w[kWordHeight] = height;
    w[kWordStride] = stride;
    w[kWordTransparent] = 0xFFFFFFFF;
    // A single block puts its array straight into the descriptor and leaves the table word 0;
    // several blocks do the reverse.
    if (oneBlock || count <= 1) {
        w[kWordPixelArray] = newArray(std::uint64_t(stride) * lines, piece);
        w[kWordBlockCount] = 1;
        w[kWordLinesPerBlock] = lines;
    } else {
        std::vector<std::uint32_t> blocks;
        for (std::uint32_t n = 0; n < count; ++n) {
            // The last block may be short: 25 lines at 10 per block give 10, 10 and 5.
            const std::uint32_t inBlock = std::min(perBlock, lines - n * perBlock);
            blocks.push_back(newArray(std::uint64_t(stride) * inBlock, piece));
        }
        w[kWordBlockCount] = count;
        w[kWordLinesPerBlock] = perBlock;
        w[kWordBlockTable] = newRefArray(blocks);
    }
    return newObject(w);
}

// The sum is taken in 64 bits so that first + count can't wrap past the check. Unlike
// writeWords(), this still works while pins are set to fail. On failure out is untouched.
bool FakeBitmaps::readWords(std::uint32_t object, std::uint32_t first, std::uint32_t count, std::uint32_t* out) {
    auto it = objects_.find(object);
    if (it == objects_.end() || std::uint64_t(first) + count > it->second.size())
        return false;
    std::copy_n(it->second.begin() + first, count, out);
    return true;
}

bool FakeBitmaps::writeWords(std::uint32_t object, std::uint32_t first, std::uint32_t count,
                             const std::uint32_t* words) {
    auto it = objects_.find(object);
    if (failPins_ || it == objects_.end() || std::uint64_t(first) + count > it->second.size())
        return false;
    std::copy_n(words, count, it->second.begin() + first);
    return true;
}

std::uint32_t FakeBitmaps::referenceAt(std::uint32_t array, std::uint32_t index) {
    auto it = refs_.find(array);
    return it == refs_.end() || index >= it->second.size() ? 0 : it->second[index];
}

std::uint64_t FakeBitmaps::arrayBytes(std::uint32_t array) {
    auto it = arrays_.find(array);
    return it == arrays_.end() ? 0 : it->second.bytes.size();
}

std::uint64_t FakeBitmaps::reach(const Array& a) const {
    return a.piece ? std::min<std::uint64_t>(a.piece, a.bytes.size()) : a.bytes.size();
}

// The copy is contiguous even for an array in pieces and can be made while the array is pinned.
// Changes to it are dropped when it is freed, not written back.
std::uint8_t* FakeBitmaps::copyRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) {
    auto it = arrays_.find(array);
    if (failPins_ || it == arrays_.end())
        return nullptr;
    auto copy = std::make_unique<Copy>(Copy{array, it->second.bytes});
    *contiguous = copy->bytes.size();
    *region = copy.get();
    // Taken before the move below, which leaves copy null. The Copy itself stays in place as the
    // list grows, so p and the region pointer hold until it is freed.
    std::uint8_t* p = copy->bytes.data();
    copies_.push_back(std::move(copy));
    ++outstanding_;
    return p;
}

// One pin at a time: a second lock fails until the first is released. The region is the handle in
// pointer form, which unlockRegion() turns back.
std::uint8_t* FakeBitmaps::lockRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) {
    auto it = arrays_.find(array);
    if (failPins_ || it == arrays_.end() || it->second.pinned)
        return nullptr;
    it->second.pinned = true;
    *contiguous = reach(it->second);
    *region = reinterpret_cast<void*>(std::uintptr_t(array));
    ++outstanding_;
    return it->second.bytes.data();
}

// A region that is unknown or already freed is ignored and doesn't lower the count.
void FakeBitmaps::freeRegionCopy(void* region) {
    auto it = std::find_if(copies_.begin(), copies_.end(), [&](const auto& c) { return c.get() == region; });
    if (it != copies_.end()) {
        copies_.erase(it);
        --outstanding_;
    }
}

void FakeBitmaps::unlockRegion(void* region) {
    auto it = arrays_.find(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region)));
    if (it != arrays_.end() && it->second.pinned) {
        it->second.pinned = false;
        --outstanding_;
    }
}

std::uint8_t* FakeBitmaps::lockRegionAt(std::uint32_t array, std::uint64_t offset, std::uint64_t* contiguous,
                                        void** region) {
    auto it = arrays_.find(array);
    if (failPins_ || it == arrays_.end() || it->second.pinned || offset >= it->second.bytes.size())
        return nullptr;
    const Array& a = it->second;
    // Runs to the end of the piece that holds offset. With 25 bytes in pieces of 10, offset 12
    // leaves 8 bytes up to 20, and offset 22 leaves 3 up to the array's end.
    const std::uint64_t end = a.piece ? std::min<std::uint64_t>((offset / a.piece + 1) * a.piece, a.bytes.size())
                                      : a.bytes.size();
    it->second.pinned = true;
    *contiguous = end - offset;
    *region = reinterpret_cast<void*>(std::uintptr_t(array));
    ++outstanding_;
    return it->second.bytes.data() + offset;
}

std::uint8_t* FakeBitmaps::lockObject(VmThread*, std::uint32_t object) {
    auto it = objects_.find(object);
    if (failPins_ || it == objects_.end() ||
        std::find(pinnedObjects_.begin(), pinnedObjects_.end(), object) != pinnedObjects_.end())
        return nullptr;
    pinnedObjects_.push_back(object);
    ++outstanding_;
    return reinterpret_cast<std::uint8_t*>(it->second.data());
}

void FakeBitmaps::unlockObject(VmThread*, std::uint32_t object) {
    auto it = std::find(pinnedObjects_.begin(), pinnedObjects_.end(), object);
    if (it != pinnedObjects_.end()) {
        pinnedObjects_.erase(it);
        --outstanding_;
    }
}

std::uint32_t FakeBitmaps::referenceCount(std::uint32_t array) {
    auto it = refs_.find(array);
    return it == refs_.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}

bool FakeBitmaps::isLiveRef(std::uint32_t handle) {
    return objects_.count(handle) || arrays_.count(handle) || refs_.count(handle);
}

std::uint16_t FakeBitmaps::classTag(std::uint32_t object) {
    if (!objects_.count(object))
        return 0;
    auto it = tags_.find(object);
    // A live object without a tag of its own counts as 1; a handle that is no object gave 0 above.
    return it == tags_.end() ? 1 : it->second;
}

void FakeBitmaps::collectGarbage(VmThread*) {
    for (std::uint32_t h : garbage_) {
        objects_.erase(h);
        tags_.erase(h);
    }
    garbage_.clear();
    ++collections_;
}

std::uint32_t FakeBitmaps::newIntArray(VmThread*, std::int32_t length) {
    if (failAllocations_ || length < 0)
        return 0;
    return newArray(std::uint64_t(length) * 4);
}

// Takes no pin, so the pointer goes stale when moveArrays() next runs; a changed pointerEdition()
// tells the caller to fetch it again.
std::uint8_t* FakeBitmaps::regionPointer(std::uint32_t array, std::uint64_t* contiguous) {
    auto it = arrays_.find(array);
    if (it == arrays_.end())
        return nullptr;
    *contiguous = reach(it->second);
    return it->second.bytes.data();
}

void FakeBitmaps::moveArrays() {
    for (auto& [handle, a] : arrays_) {
        if (a.pinned)
            continue;
        std::vector<std::uint8_t> moved(a.bytes);
        // After the swap the array owns the new storage and moved holds the old, which is
        // overwritten and kept in stale_. A pointer into it then reads the stale byte instead of
        // released memory.
        std::swap(moved, a.bytes);
        std::fill(moved.begin(), moved.end(), kStaleByte);
        stale_.push_back(std::move(moved));
    }
    ++edition_;
    ++moves_;
}

std::uint32_t FakeBitmaps::pointerEdition() {
    // Counts down to a single move: set to 3, the third query moves the arrays and already returns
    // the new edition. 0 leaves it off.
    if (moveAtQuery_ > 0 && --moveAtQuery_ == 0)
        moveArrays();
    return edition_;
}

} // namespace tarnel::jvm::test
