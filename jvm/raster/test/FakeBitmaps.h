// Java bitmaps over plain memory for the raster tests: objects of words and
// primitive arrays whose elements may be held in pieces, so that pinning
// reaches only the first piece.
#pragma once

#include "jvm/raster/PixelBuffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tarnel::jvm::test {

class FakeBitmaps : public JavaBitmapAccess {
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
};

} // namespace tarnel::jvm::test
