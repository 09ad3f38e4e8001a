// Fuzz drivers of the image decoders, one per kind (IMAGE_FUZZ_KIND: 1 GIF,
// 2 PNG, 3 JPEG, 4 WBMP, 0 the sniffer with the information helpers). An input is
// one byte choosing the targets (bitmap formats and size, scale, reduction,
// colour key, frame) followed by the file. Every decode runs under an
// allocator with a size cap and must answer 0, 52 or 60 with all its
// memory given back.
#include "jvm/raster/DecodeTarget.h"
#include "jvm/raster/ImageDecoder.h"
#include "jvm/raster/JpegDecoder.h"
#include "jvm/raster/test/FakeBitmaps.h"
#include "jvm/raster/test/ImageTestKit.h"
#include "tools/imagecorpus/ImageCorpus.h"

#include "FuzzMain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tarnel::jvm;

// Sixteen mebibytes per input, so a header that claims huge dimensions has to end as a failed
// allocation and not as an exhausted process.
constexpr std::uint64_t kHeapCap = 16u << 20;

// Aborts because a fuzzer records a crash of the process as its finding and keeps the input that
// caused it.
[[noreturn]] void fault(const char* what, std::int32_t value) {
    std::fprintf(stderr, "image fuzz: %s (%d)\n", what, value);
    std::abort();
}

void checkResult(std::int32_t r) {
    if (r != 0 && r != 52 && r != 60)
        fault("unexpected result", r);
}

struct FrameCount : GifFrameSink {
    std::int32_t deliver(std::uint32_t, const std::uint32_t*) override { return 0; }
};

// Gives each call a source built afresh, so no helper starts where the previous one stopped
// reading. The heap is shared by the information helpers, so one count at the end covers them all.
void sniff(const std::uint8_t* data, std::size_t size, std::uint8_t config) {
    test::TestAllocator heap(0, kHeapCap);
    std::uint32_t words[10];
    {
        MemorySource source({data, size});
        imgSniffSource(source);
    }
    using Info = std::int32_t (*)(ByteSource&, HeapAllocator&, std::uint32_t*);
    for (Info info : {Info(imgGifInfo), Info(imgPngInfo), Info(imgWbmpInfo)}) {
        MemorySource source({data, size});
        checkResult(info(source, heap, words));
    }
    {
        MemorySource source({data, size});
        MemoryBitReader reader({data, size});
        checkResult(imgJpegInfo(source, reader, heap, words));
    }
    MemorySource source({data, size});
    FrameCount sink;
    checkResult(imgGifFrameInfo(source, heap, config & 7, sink));
    if (heap.liveBlocks() != 0)
        fault("memory left", static_cast<std::int32_t>(heap.liveBlocks()));
}

// One byte sets every option, so some bits serve twice: bit 3 belongs to the scale index and also
// turns on the colour key, and bits 6 and 7 mean reduction and native buffer but also form the GIF
// frame number. 0x4A, for example, gives grey, scale 2, reduction, a colour key, frame 1 and a
// side of 29.
void decode(ImageFormat format, const std::uint8_t* data, std::size_t size, std::uint8_t config) {
    static const std::uint32_t kFormats[] = {kFormatRgb565, kFormatMono, kFormatGrey, kFormatAlpha8};
    // Scale 1 fills three of the eight slots. The 0 is passed on as it is, so the decoders have to
    // answer for it as well.
    static const std::int32_t kScales[] = {1, 1, 2, 3, 5, 16, 1, 0};
    const std::uint32_t colourFormat = kFormats[config & 3];
    const std::int32_t scale = kScales[(config >> 2) & 7];
    const bool withAlpha = config & 0x20, reduce = config & 0x40, native = config & 0x80;
    // The product is a multiple of 7, and so is its remainder by 70, which leaves ten sides from 1
    // to 64. 0x25 gives 259 % 70 = 49, so a side of 50. The height is three more, so a bitmap is
    // never square.
    const std::uint32_t side = 1 + (config * 7) % 70;
    test::TestAllocator heap(0, kHeapCap);
    {
        // This scope has to close before the leak check: the native buffer and both targets are
        // built on the heap, and their destructors must run before live blocks are counted.
        test::FakeBitmaps vm;
        JavaPixelBuffer colour(vm, vm.newBitmap(colourFormat, side, side + 3));
        JavaPixelBuffer alpha(vm, vm.newBitmap(kFormatMono, side, side + 3));
        NativePixelBuffer nativeBuffer(heap);
        nativeBuffer.init(colourFormat);
        // The Java bitmap is created in either case; the bit only selects which buffer is bound.
        // The cast gives both arms of the conditional one type.
        PixelBuffer* target = native ? static_cast<PixelBuffer*>(&nativeBuffer) : &colour;
        DecodeTarget colourTarget(heap), alphaTarget(heap);
        colourTarget.bind(target, reduce, scale);
        alphaTarget.bind(&alpha, true, scale);
        DecodeTarget* alphaOrNull = withAlpha ? &alphaTarget : nullptr;
        MemorySource source({data, size});
        const RasterRect rect{0, 0, std::int32_t(side), std::int32_t(side + 3)};
        std::int32_t r = 0;
        if (format == kImageGif) {
            r = imgDecodeGifFrom(source, heap, colourTarget, alphaOrNull, rect, scale, (config & 8) ? 0xFFFFFF : -1,
                                 config >> 6);
        } else if (format == kImagePng) {
            r = imgDecodePngFrom(source, heap, colourTarget, alphaOrNull, rect, scale, (config & 8) ? 0 : -1,
                                 (config & 16) ? 4 : 5);
        } else if (format == kImageJpeg) {
            MemoryBitReader reader({data, size});
            r = imgDecodeJpegFrom(source, reader, heap, colourTarget, rect, scale);
        } else {
            r = imgDecodeWbmpFrom(source, heap, colourTarget, rect, scale);
        }
        checkResult(r);
    }
    if (heap.liveBlocks() != 0)
        fault("memory left", static_cast<std::int32_t>(heap.liveBlocks()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no option byte, and size - 1 would wrap round to a huge length.
    if (size == 0)
        return 0;
    if (IMAGE_FUZZ_KIND == 0)
        sniff(data + 1, size - 1, data[0]);
    else
        decode(static_cast<ImageFormat>(IMAGE_FUZZ_KIND), data + 1, size - 1, data[0]);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Seeds: the generated corpus and the hand-made fixtures, each behind a few
// target bytes.
int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (const auto& set : {tarnel::tools::pngCorpus(3), tarnel::tools::gifCorpus(3), tarnel::tools::wbmpCorpus(3),
                             tarnel::tools::jpegCorpus(3)})
        for (const auto& f : set)
            files.emplace_back(f.bytes.begin(), f.bytes.end());
    for (const auto& entry : std::filesystem::directory_iterator(TARNEL_IMAGE_FIXTURE_DIR))
        files.push_back(tarnel::fuzz::readFile(entry.path().c_str()));
    // Each file yields four seeds. Adding a char in front keeps a zero as a real first byte, where
    // a C string would end at it. 0x00 is RGB565 at scale 1, 0x25 adds the alpha target, 0x4A
    // reduction, and 0x9E the native buffer at scale 0.
    std::vector<std::string> seeds;
    for (const std::string& f : files)
        for (char config : {'\x00', '\x25', '\x4A', '\x9E'})
            seeds.push_back(config + f);
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, std::move(seeds));
}
#endif
