// The scene table of the raster tests: named drawing sequences, each run on
// all three screen formats (240 x 320), each with a few pixels computed by
// hand. The golden pictures under tests/fixtures/raster/ are written from
// this table by the tool in tools/rastergold, which checks the hand pixels
// before it writes anything.
#pragma once

#include "jvm/raster/test/Surface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

inline constexpr std::int32_t kSceneWidth = 240;
inline constexpr std::int32_t kSceneHeight = 320;

// A pixel known by hand: its 0xRRGGBB colour on the formats in `formats`
// (bit 0 RGB565, bit 1 grey, bit 2 mono).
struct KnownPixel {
    std::int32_t x, y;
    std::uint32_t rgb;
    std::uint32_t formats = 7;
};

struct Scene {
    const char* name;
    void (*draw)(Surface& surface);
    std::vector<KnownPixel> known;
};

const std::vector<Scene>& sceneTable();

// Draws a scene on a fresh surface of the format.
std::unique_ptr<Surface> renderScene(const Scene& scene, SurfaceFormat format);

// The surface as 8-bit RGB rows: RGB565 widened, grey levels as four
// distinct greys, mono as black and white.
std::vector<std::uint8_t> surfacePicture(const Surface& surface);

// Messages for the hand pixels that the surface does not show (empty: all
// match).
std::vector<std::string> checkKnownPixels(const Scene& scene, const Surface& surface);

std::string goldenName(const Scene& scene, SurfaceFormat format);

// 8-bit RGB PNG files.
bool writePng(const std::string& path, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgb);
bool readPng(const std::string& path, std::int32_t& width, std::int32_t& height, std::vector<std::uint8_t>& rgb);

} // namespace tarnel::jvm::test
