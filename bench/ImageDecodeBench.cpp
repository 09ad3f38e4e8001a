// The VM library's PNG and GIF decoders against libpng and giflib on the
// same files, in the same run, at full size on one thread: our speed as a
// ratio to the reference's, and our peak native-heap use relative to the
// output bitmap. Ours decodes into a 16-bit native pixel buffer (whose
// memory is the adopted staging); the references into their 8-bit rows.
#include "SecondsOf.h"
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/test/ImageTestKit.h"
#include "tools/imagecorpus/ImageCorpus.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarnel;

struct Result {
    std::int32_t status = -1;
    std::uint64_t peak = 0;
    std::uint64_t output = 0;
};

Result decodeOurs(jvm::ImageFormat format, const tools::Bytes& file) {
    jvm::test::TestAllocator heap;
    Result r;
    {
        jvm::NativePixelBuffer buffer(heap);
        buffer.init(jvm::kFormatRgb565);
        jvm::DecodeTarget target(heap);
        target.bind(&buffer, true, 1);
        jvm::MemorySource source(file);
        const jvm::RasterRect all{0, 0, 1 << 20, 1 << 20};
        r.status = format == jvm::kImagePng ? jvm::imgDecodePngFrom(source, heap, target, nullptr, all, 1, -1, 5)
                                            : jvm::imgDecodeGifFrom(source, heap, target, nullptr, all, 1, -1, 0);
        r.output = std::uint64_t(buffer.width()) * buffer.height() * 2;
    }
    r.peak = heap.peakBytes();
    return r;
}

bool decodeReference(jvm::ImageFormat format, const tools::Bytes& file) {
    if (format == jvm::kImagePng) {
        tools::RgbaImage image;
        return tools::readPngReference(file, image);
    }
    tools::GifReference gif;
    return tools::readGifReference(file, gif);
}

} // namespace

int main() {
    struct Case {
        const char* name;
        jvm::ImageFormat format;
        tools::Bytes file;
    };
    const Case cases[] = {
        {"PNG 800x600 RGB", jvm::kImagePng, tools::makePng(800, 600, 2, 8, false, 1)},
        {"PNG 800x600 RGBA interlaced", jvm::kImagePng, tools::makePng(800, 600, 6, 8, true, 2)},
        {"PNG 800x600 palette 4-bit", jvm::kImagePng, tools::makePng(800, 600, 3, 4, false, 3)},
        {"PNG 800x600 grey 16-bit", jvm::kImagePng, tools::makePng(800, 600, 0, 16, false, 4)},
        {"GIF 800x600 256 colours", jvm::kImageGif, tools::makeGif(800, 600, 8, false, 5)},
        {"GIF 800x600 16 colours interlaced", jvm::kImageGif, tools::makeGif(800, 600, 4, true, 6)},
    };
    std::printf("%-36s %10s %10s %8s %12s\n", "file", "ours ms", "ref ms", "speed", "heap/output");
    for (const Case& c : cases) {
        const Result r = decodeOurs(c.format, c.file);
        if (r.status != 0 || !decodeReference(c.format, c.file)) {
            std::fprintf(stderr, "%s: decode failed (%d)\n", c.name, r.status);
            return 1;
        }
        const double ours = bench::secondsOf([&] { decodeOurs(c.format, c.file); });
        const double reference = bench::secondsOf([&] { decodeReference(c.format, c.file); });
        std::printf("%-36s %10.2f %10.2f %7.2fx %11.2fx\n", c.name, ours * 1e3, reference * 1e3, reference / ours,
                    double(r.peak) / double(r.output));
    }
    return 0;
}
