// Fuzz driver: the pixel iterator over packed rows from arbitrary bytes (as
// glyph bitmaps of a font file would hold them). Decoding must stay within
// the data and report only pixels inside the bitmap and the clip.
#include "FuzzMain.h"

#include "RePixelIterator.h"

#include <cstdlib>
#include <cstring>

using namespace tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    static constexpr std::int32_t kFormats[] = {0x80, 0x81, 0x83, 0x87, 0x80 | 0x20, 0x87 | 0x20, 0x80 | 0x42};
    std::int32_t format = kFormats[data[0] % 7];
    std::int32_t width = 1 + data[1] % 64, height = 1 + data[2] % 32;
    std::int32_t bytes = std::int32_t(size - 5);
    ReStatus status;
    ReBitmap* bitmap = reBitmapCreate(status, format, width, height, bytes, data + 5);
    if (bitmap == nullptr)
        return 0;
    ReRect clip{data[3] % 16 - 4, data[4] % 16 - 4, 40, 30};
    RePixelIterator it;
    if (it.init(*bitmap, {-2, 3}, nullptr, (data[3] & 0x80) ? &clip : nullptr)) {
        std::int32_t count = 0;
        while (it.next()) {
            if (it.x < -2 || it.x >= width - 2 || it.y < 3 || it.y >= height + 3 || ++count > it.pixelCount)
                std::abort();
            (void)it.toColour(0x00808080);
        }
    }
    reBitmapDestroy(bitmap);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainBytesMain(argc, argv, 0x5eed, 300,
        LLVMFuzzerTestOneInput);
}
#endif
