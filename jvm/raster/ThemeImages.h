// ThemeImages: Java bitmaps handed to the simulator's LCD as theme icons.
//
// Ids 0-10 name the icons the LCD draws by itself; id 0, the hourglass,
// takes several frames, id 7 can only be reset (it resets every icon) and id
// 8 is refused. An array of 1-64 bitmap handles becomes one block of RGB565
// frames, W x H values each, frame after frame (W and H those of the first
// bitmap), which the LCD copies during the call; without an array the LCD's
// own icon is restored. Every frame must be a 16-bit bitmap of the first's
// size whose pixels all lie in its first block, else 60 before anything is
// copied or handed over. The colour is RGB565 of 0xRRGGBB, or -1 for none.
// Results: 0; 52 when memory or a bitmap's block cannot be had; 60 for bad
// ids, counts and frames and when the LCD refuses the image.
#pragma once

#include <cstdint>

namespace tarnel::jvm {

class BitmapCache;
class DisplayState;
class RasterVm;

std::int32_t rasterSetThemeImage(RasterVm& vm, BitmapCache* cache, std::int32_t id, std::int32_t colour,
                                 std::uint32_t bitmaps);
// rasterSetThemeImage on the colour LCD (type 3); 0 without work on others.
std::int32_t rasterThemeImage(const DisplayState& display, RasterVm& vm, BitmapCache* cache, std::int32_t id,
                              std::int32_t colour, std::uint32_t bitmaps);

} // namespace tarnel::jvm
