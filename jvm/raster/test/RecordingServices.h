// Raster services for tests: the native heap counted, error screens
// recorded instead of ending the process, and the 16-bit exports done pixel
// by pixel with their arguments recorded. Installed for its lifetime.
#pragma once

#include "jvm/raster/RasterServices.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

class RecordingServices : public RasterServices {
public:
    struct Error {
        bool continuable;
        std::uint32_t code;
        std::string message;
    };
    struct Export {
        char kind;  // 'F' fill, 'C' copy, 'I' invert
        std::uint32_t srcStride, srcOffset, dstStride, dstOffset, width, height, colour;
    };

    RecordingServices() : previous_(setRasterServices(this)) {}
    ~RecordingServices() override { setRasterServices(previous_); }

    void* nativeAlloc(std::size_t bytes) override;
    void nativeFree(void* block) override;
    void errorScreen(bool continuable, std::uint32_t code, const char* message) override {
        errors.push_back({continuable, code, message});
    }
    void fillC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                 std::uint32_t height, std::uint32_t colour) override;
    void copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
                 std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height) override;
    void invertC16(std::uint16_t* base, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                   std::uint32_t height) override;

    std::int32_t setThemeImage(std::uint32_t id, const std::uint16_t* frames, std::uint16_t width,
                               std::uint16_t height, std::int32_t colour, std::uint16_t count) override;
    void setDefaultThemeImage(std::uint32_t id) override { themes.push_back({id, 0, 0, 0, 0, {}, true}); }

    int heapBlocks() const { return static_cast<int>(blocks_.size()); }

    // Theme icons as the LCD received them; `reset` for a default one.
    struct Theme {
        std::uint32_t id;
        std::uint16_t width, height;
        std::int32_t colour;
        std::uint16_t count;
        std::vector<std::uint16_t> frames;
        bool reset;
    };
    std::vector<Theme> themes;
    // What setThemeImage answers.
    std::int32_t themeResult = 1;
    // Makes every native heap allocation fail.
    bool failAllocations = false;
    std::vector<Error> errors;
    std::vector<Export> exports;

private:
    RasterServices* previous_;
    std::set<void*> blocks_;
};

} // namespace tarnel::jvm::test
