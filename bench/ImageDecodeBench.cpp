// The VM library's PNG, GIF and JPEG decoders against libpng, giflib and
// libjpeg-turbo on the same files, in the same run, at full size on one
// thread: our speed as a ratio to the reference's, and our peak native-heap
// use relative to the output bitmap. Ours decodes into a 16-bit native
// pixel buffer (whose memory is the adopted staging); the references into
// their 8-bit rows. libjpeg-turbo runs with its SIMD code and again, in a
// second process of this program, with JSIMD_FORCENONE=1 (it reads the
// variable once per process).
#include "SecondsOf.h"
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/test/ImageTestKit.h"
#include "tools/imagecorpus/ImageCorpus.h"

#include "jvm/raster/JpegDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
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
        jvm::MemoryBitReader reader(file);
        r.status = format == jvm::kImagePng  ? jvm::imgDecodePngFrom(source, heap, target, nullptr, all, 1, -1, 5)
                   : format == jvm::kImageGif ? jvm::imgDecodeGifFrom(source, heap, target, nullptr, all, 1, -1, 0)
                                              : jvm::imgDecodeJpegFrom(source, reader, heap, target, all, 1);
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
    if (format == jvm::kImageJpeg) {
        tools::RgbaImage image;
        return tools::readJpegReference(file, image);
    }
    tools::GifReference gif;
    return tools::readGifReference(file, gif);
}

struct Case {
    std::string name;
    jvm::ImageFormat format;
    tools::Bytes file;
};

bool run(const std::vector<Case>& cases, const char* suffix) {
    for (const Case& c : cases) {
        const Result r = decodeOurs(c.format, c.file);
        if (r.status != 0 || !decodeReference(c.format, c.file)) {
            std::fprintf(stderr, "%s: decode failed (%d)\n", c.name.c_str(), r.status);
            return false;
        }
        const double ours = bench::secondsOf([&] { decodeOurs(c.format, c.file); });
        const double reference = bench::secondsOf([&] { decodeReference(c.format, c.file); });
        const std::string name = c.name + suffix;
        std::printf("%-44s %10.2f %10.2f %7.2fx %11.2fx\n", name.c_str(), ours * 1e3, reference * 1e3,
                    reference / ours, double(r.peak) / double(r.output));
        std::fflush(stdout);
    }
    return true;
}

std::vector<Case> jpegCases() {
    std::vector<Case> cases;
    const struct {
        std::uint32_t w, h;
    } sizes[] = {{320, 240}, {800, 600}, {1600, 1200}};
    std::uint32_t seed = 10;
    for (const auto& s : sizes)
        for (bool progressive : {false, true}) {
            cases.push_back({"JPEG " + std::to_string(s.w) + "x" + std::to_string(s.h) + " 4:2:0 " +
                                 (progressive ? "progressive" : "baseline"),
                             jvm::kImageJpeg, tools::makeJpeg(s.w, s.h, progressive, 2, 2, ++seed)});
        }
    return cases;
}

} // namespace

int main(int argc, char** argv) {
    // The second process: JPEG alone, the reference without SIMD.
    if (argc > 1 && std::strcmp(argv[1], "--jpeg-without-simd") == 0)
        return run(jpegCases(), " (ref. no SIMD)") ? 0 : 1;
    const std::vector<Case> cases = {
        {"PNG 800x600 RGB", jvm::kImagePng, tools::makePng(800, 600, 2, 8, false, 1)},
        {"PNG 800x600 RGBA interlaced", jvm::kImagePng, tools::makePng(800, 600, 6, 8, true, 2)},
        {"PNG 800x600 palette 4-bit", jvm::kImagePng, tools::makePng(800, 600, 3, 4, false, 3)},
        {"PNG 800x600 grey 16-bit", jvm::kImagePng, tools::makePng(800, 600, 0, 16, false, 4)},
        {"GIF 800x600 256 colours", jvm::kImageGif, tools::makeGif(800, 600, 8, false, 5)},
        {"GIF 800x600 16 colours interlaced", jvm::kImageGif, tools::makeGif(800, 600, 4, true, 6)},
    };
    std::printf("%-44s %10s %10s %8s %12s\n", "file", "ours ms", "ref ms", "speed", "heap/output");
    std::fflush(stdout);
    if (!run(cases, "") || !run(jpegCases(), " (ref. SIMD)"))
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        setenv("JSIMD_FORCENONE", "1", 1);
        char flag[] = "--jpeg-without-simd";
        char* args[] = {argv[0], flag, nullptr};
        execv("/proc/self/exe", args);
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    return 0;
}
