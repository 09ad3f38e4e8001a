// Java graphics objects over FakeBitmaps for the engine tests, and one
// drawing pass run the way the graphics session runs it: pin the object,
// begin, draw once per clip rectangle, end, unpin.
#pragma once

#include "jvm/raster/EnginePass.h"
#include "jvm/raster/test/FakeBitmaps.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tarnel::jvm::test {

// A graphics object with `room` bytes for its engine, a clip of the whole
// `width` x `height`, opaque black drawing and a solid line pattern.
inline std::uint32_t newGraphics(FakeBitmaps& vm, std::uint32_t room, std::int32_t width, std::int32_t height) {
    std::vector<std::uint32_t> w(27 + room / 4, 0);
    w[4] = 1;  // depth
    w[11] = static_cast<std::uint32_t>(width);
    w[12] = static_cast<std::uint32_t>(height);
    w[17] = 255;
    w[18] = 0xFFFFFF;
    w[19] = 0xFFFFFFFF;
    w[25] = 1;
    return vm.newObject(w);
}

inline std::uint8_t* engineMemory(FakeBitmaps& vm, std::uint32_t graphics) {
    return reinterpret_cast<std::uint8_t*>(vm.words(graphics).data() + 27);
}

inline std::int64_t engineRoom(FakeBitmaps& vm, std::uint32_t graphics) {
    return std::int64_t(vm.words(graphics).size()) * 4 - 108;
}

struct PassResult {
    bool began = false;
    std::int32_t status = 0;
    ClipList clips;
};

inline PassResult runPass(FakeBitmaps& vm, DisplayState& display, SWBitmapCache* cache, std::uint32_t graphics,
                          const std::function<void(RasterEngine&)>& draw) {
    PassResult result;
    std::uint8_t* words = vm.lockObject(nullptr, graphics);
    if (!words) {
        result.status = 52;
        return result;
    }
    {
        EnginePass pass(vm, display, cache);
        result.began = pass.begin(nullptr, result.clips, words + 9 * 4);
        for (std::uint32_t i = 0; i < result.clips.count; ++i) {
            pass.engine()->setClip(result.clips.rects[i]);
            draw(*pass.engine());
        }
        result.status = pass.end();
    }
    vm.unlockObject(nullptr, graphics);
    return result;
}

} // namespace tarnel::jvm::test
