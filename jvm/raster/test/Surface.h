// Engines over plain memory of each screen format, for the raster tests:
// the pixel memory sits between guard words that must stay untouched, and
// the dirty rectangle and the engine record live beside it.
#pragma once

#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterEngine16.h"
#include "jvm/raster/RasterEngineColumns.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

enum class SurfaceFormat { Rgb565, Grey, Mono };

// These strings end up in the golden file names and in the test names, so changing one makes the
// stored pictures impossible to find.
inline const char* formatName(SurfaceFormat f) {
    return f == SurfaceFormat::Rgb565 ? "rgb565" : f == SurfaceFormat::Grey ? "grey" : "mono";
}

class Surface {
public:
    static constexpr std::uint32_t kGuardWords = 16;
    static constexpr std::uint32_t kGuard = 0xA5C3E187;

    Surface(SurfaceFormat format, std::int32_t width, std::int32_t height) : format_(format) {
        switch (format) {
        case SurfaceFormat::Rgb565: RasterEngine16::initRecord(record, width, height); break;
        case SurfaceFormat::Grey: RasterEngineGrey::initRecord(record, width, height); break;
        case SurfaceFormat::Mono:
            RasterEngineMono::initRecord(record, width, height, ((height + 31) / 32) * 4);
            break;
        }
        // RGB565 is stored by rows, grey and mono by columns, so the stride is multiplied by
        // height or by width. Mono at 240 x 320 has columns of 320 / 8 = 40 bytes, and 240 of them
        // make 9600.
        const std::size_t bytes = std::size_t(record.stride) * std::size_t(format == SurfaceFormat::Rgb565 ? height : width);
        words_.assign(kGuardWords * 2 + (bytes + 3) / 4, kGuard);
        // Clears only the words between the guards. Zero shows as white on grey and mono, where
        // set bits are dark, but as black on RGB565, which is why that format is filled below.
        std::fill(words_.begin() + kGuardWords, words_.end() - kGuardWords, 0u);
        bytes_ = bytes;
        view();
        if (format == SurfaceFormat::Rgb565) {
            // White, like the screen after a clear.
            for (std::size_t i = 0; i < bytes / 2; ++i)
                reinterpret_cast<std::uint16_t*>(pixels())[i] = 0xFFFF;
        }
    }

    // The engine is built on pointers to this surface's own pixels and dirty rectangle, so a copy
    // could end up drawing into the memory of another surface.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // The engine view of this pass (made again by every call, as by every
    // drawing pass).
    RasterEngine& view(AlphaMask* mask = nullptr) {
        const PassMemory pass{pixels(), &dirty, mask};
        switch (format_) {
        // Assigning destroys the engine made before, so a reference obtained earlier from view()
        // or engine() must not be used after another call.
        case SurfaceFormat::Rgb565: engine_ = std::make_unique<RasterEngine16>(record, pass); break;
        case SurfaceFormat::Grey: engine_ = std::make_unique<RasterEngineGrey>(record, pass); break;
        case SurfaceFormat::Mono: engine_ = std::make_unique<RasterEngineMono>(record, pass); break;
        }
        return *engine_;
    }
    RasterEngine& engine() { return *engine_; }

    std::uint8_t* pixels() { return reinterpret_cast<std::uint8_t*>(words_.data() + kGuardWords); }
    std::size_t bytes() const { return bytes_; }
    std::uint32_t rgb(std::int32_t x, std::int32_t y) const { return engine_->pixel(x, y); }
    SurfaceFormat format() const { return format_; }
    std::int32_t width() const { return record.width; }
    std::int32_t height() const { return record.height; }

    bool guardsIntact() const {
        for (std::uint32_t i = 0; i < kGuardWords; ++i)
            if (words_[i] != kGuard || words_[words_.size() - 1 - i] != kGuard)
                return false;
        return true;
    }

    EngineRecord record{};
    RasterRect dirty{};

private:
    SurfaceFormat format_;
    std::vector<std::uint32_t> words_;
    std::size_t bytes_ = 0;
    // Declared last and so destroyed first, while the record, the dirty rectangle and the pixel
    // words it was given still exist.
    std::unique_ptr<RasterEngine> engine_;
};

} // namespace tarnel::jvm::test
