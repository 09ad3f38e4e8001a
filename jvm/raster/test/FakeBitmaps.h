// Java bitmaps over plain memory for the raster tests: objects of words and
// primitive arrays whose elements may be held in pieces, so that pinning
// reaches only the piece that holds the first byte asked for. Objects can be
// given up (the next collection takes them) and carry a class tag.
#pragma once

#include "jvm/raster/RasterVm.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tarnel::jvm::test {

class FakeBitmaps : public RasterVm {
public:
    // A primitive array of `bytes` zero bytes whose pinned windows reach
    // `piece` bytes (0: the whole array); returns its handle.
    std::uint32_t newArray(std::uint64_t bytes, std::uint64_t piece = 0);
    // A reference array of the given handles.
    std::uint32_t newRefArray(const std::vector<std::uint32_t>& elements);
    std::uint32_t newObject(const std::vector<std::uint32_t>& words);
    // A bitmap of `format` laid out by `pixelBlockLayout` (or one block when
    // `oneBlock`), its arrays held in pieces of `piece` bytes.
    std::uint32_t newBitmap(std::uint32_t format, std::uint32_t width, std::uint32_t height, bool oneBlock = false,
                            std::uint64_t piece = 0);

    std::vector<std::uint8_t>& bytes(std::uint32_t array) { return arrays_.at(array).bytes; }
    std::vector<std::uint32_t>& words(std::uint32_t object) { return objects_.at(object); }
    // Handles pinned or copied and not yet given back.
    int outstanding() const { return outstanding_; }
    void failPins(bool fail) { failPins_ = fail; }
    // The VM moving objects: every array that is not pinned gets new storage
    // with its contents, and the edition advances. The old storage is kept,
    // filled with kStaleByte, so a stale address reads wrong pixels.
    static constexpr std::uint8_t kStaleByte = 0xA5;
    void moveArrays();
    // Moves the arrays when the edition is asked for the `n`th time from now
    // (0: never).
    void moveOnEditionQuery(int n) { moveAtQuery_ = n; }
    int moves() const { return moves_; }
    // The object is garbage: the next collection takes it.
    void giveUp(std::uint32_t object) { garbage_.push_back(object); }
    void setClassTag(std::uint32_t object, std::uint16_t tag) { tags_[object] = tag; }
    void failAllocations(bool fail) { failAllocations_ = fail; }
    int collections() const { return collections_; }
    int thrown() const { return thrown_; }
    std::int32_t processId = 0;

    bool readWords(std::uint32_t object, std::uint32_t first, std::uint32_t count, std::uint32_t* out) override;
    bool writeWords(std::uint32_t object, std::uint32_t first, std::uint32_t count,
                    const std::uint32_t* words) override;
    std::uint32_t referenceAt(std::uint32_t array, std::uint32_t index) override;
    std::uint64_t arrayBytes(std::uint32_t array) override;
    std::uint8_t* copyRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) override;
    std::uint8_t* lockRegion(std::uint32_t array, std::uint64_t* contiguous, void** region) override;
    void freeRegionCopy(void* region) override;
    void unlockRegion(void* region) override;
    std::uint8_t* regionPointer(std::uint32_t array, std::uint64_t* contiguous) override;
    std::uint32_t pointerEdition() override;

    std::int32_t threadProcessId(VmThread*) override { return processId; }
    std::uint8_t* lockObject(VmThread* thread, std::uint32_t object) override;
    void unlockObject(VmThread* thread, std::uint32_t object) override;
    std::uint32_t referenceCount(std::uint32_t array) override;
    bool isLiveRef(std::uint32_t handle) override;
    std::uint16_t classTag(std::uint32_t object) override;
    void collectGarbage(VmThread* thread) override;
    std::uint32_t newIntArray(VmThread* thread, std::int32_t length) override;
    std::uint8_t* lockRegionAt(std::uint32_t array, std::uint64_t offset, std::uint64_t* contiguous,
                               void** region) override;
    std::int32_t throwRuntimeException(VmThread*) override {
        ++thrown_;
        return 0;
    }

private:
    struct Array {
        std::vector<std::uint8_t> bytes;
        std::uint64_t piece = 0;
        bool pinned = false;
    };
    struct Copy {
        std::uint32_t array;
        std::vector<std::uint8_t> bytes;
    };
    std::uint64_t reach(const Array& a) const;

    std::map<std::uint32_t, Array> arrays_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> refs_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> objects_;
    std::vector<std::unique_ptr<Copy>> copies_;
    std::uint32_t next_ = 0x100;
    int outstanding_ = 0;
    bool failPins_ = false;
    std::vector<std::vector<std::uint8_t>> stale_;
    std::uint32_t edition_ = 0;
    int moveAtQuery_ = 0;
    int moves_ = 0;
    std::vector<std::uint32_t> garbage_;
    std::map<std::uint32_t, std::uint16_t> tags_;
    std::vector<std::uint32_t> pinnedObjects_;
    bool failAllocations_ = false;
    int collections_ = 0;
    int thrown_ = 0;
};

} // namespace tarnel::jvm::test
