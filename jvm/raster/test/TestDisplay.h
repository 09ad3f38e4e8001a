// A display state for the raster tests: a front buffer of its own, laid out
// as the graphics library lays it out for each depth, and every field of
// the state open to the test.
#pragma once

#include "jvm/raster/DisplayState.h"

#include <cstdint>
#include <vector>

namespace tarnel::jvm::test {

class TestDisplay : public DisplayState {
public:
    TestDisplay(std::uint32_t depth, std::uint32_t lcdType, std::int32_t width, std::int32_t height)
        : depth_(depth), lcdType_(lcdType), width_(width), height_(height) {
        stride_ = depth == 1   ? ((height + 31) / 32) * 4
                  : depth == 2 ? ((height + 15) / 16) * 4
                               : ((width * depth + 31) / 32) * 4;
        const std::uint32_t lines = depth == 16 ? height : width;
        front.assign(std::size_t(lines) * stride_, 0);
    }

    std::uint32_t depth() const override { return depth_; }
    std::uint32_t lcdType() const override { return lcdType_; }
    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }
    std::uint8_t* frontBuffer(std::uint32_t* stride) override {
        *stride = stride_;
        return front.data();
    }
    RasterRect* dirtyRect() override { return &dirty; }
    std::int32_t displayOwnerProcess() const override { return owner; }
    std::uint32_t privilegedDrawer() const override { return privileged; }
    RasterRect reservedRect() const override { return reserved; }

    std::uint32_t stride() const { return stride_; }

    std::vector<std::uint8_t> front;
    RasterRect dirty;
    std::int32_t owner = -1;
    std::uint32_t privileged = 0;
    RasterRect reserved;

private:
    std::uint32_t depth_, lcdType_;
    std::int32_t width_, height_;
    std::uint32_t stride_ = 0;
};

} // namespace tarnel::jvm::test
