/*
 * Builds small PNG, GIF, WBMP and JPEG files in memory from seeded random content, and decodes
 * PNG, GIF and JPEG bytes through libpng, giflib and libjpeg into plain pixel structures. A corpus
 * function fills a spec for each variant and hands it to that format's writer, which seeds its
 * generators from the spec, so equal specs draw equal content. The output callbacks of libpng and
 * giflib append to a byte vector, and their input callbacks advance a shared kind of cursor. WBMP
 * files are put together byte by byte. An error raised inside libpng or libjpeg comes back as an
 * empty vector from a writer and as false from a reader.
 */
#include "tools/imagecorpus/ImageCorpus.h"

#include <gif_lib.h>
#include <png.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <random>

namespace tarnel::tools {

namespace {

// ---- PNG ------------------------------------------------------------------------------

struct PngSpec {
    std::uint32_t width = 13, height = 9;
    int colourType = 0, depth = 8;
    bool interlace = false;
    // What the tRNS chunk holds: one key colour (grey and RGB images), or alphas for the palette:
    // for all entries, for the first half, or just 0 and 255. A kind that does not fit the colour
    // type writes no chunk.
    enum Trns { kNone, kKey, kFull, kShort, kBinary } trns = kNone;
    // Must be at least 1 for a palette image, because the largest index is computed as paletteSize
    // - 1. It is not used for the other colour types.
    int paletteSize = 0;
    bool splitData = false;  // small compression buffer: many IDAT chunks
    bool ancillary = false;  // text and time chunks before and after the data
    std::uint32_t seed = 1;
};

// Samples per pixel as stored in the file. Grey and palette images fall to the default: a palette
// pixel is a single index, not three colours.
int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

// libpng hands over the file in pieces, in order. The io pointer is the vector that
// png_set_write_fn was given, so that vector must outlive the last write call.
void writeToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void flushNothing(png_structp) {}

// The value of sample c of pixel (x, y): random, with the key colour and
// every palette entry seeded in.
Bytes makePixels(const PngSpec& s, std::uint32_t rowBytes, const std::uint16_t* key) {
    std::mt19937 random(s.seed);
    const int channels = channelsOf(s.colourType);
    // The largest value a sample may take: 15 at depth 4, 65535 at depth 16. A palette of 5
    // entries gives 4 whatever the depth, so that no pixel points past the palette.
    const std::uint32_t maxSample = s.colourType == PNG_COLOR_TYPE_PALETTE ? std::uint32_t(s.paletteSize - 1)
                                                                          : (1u << s.depth) - 1;
    Bytes rows(std::size_t(rowBytes) * s.height, 0);
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            // Decided once per pixel, not per sample, because a pixel matches the key only when
            // all its channels do. About one pixel in five gets the key colour.
            const bool keyed = key && (random() % 5 == 0);
            for (int c = 0; c < channels; ++c) {
                // Drawn even when one of the next two steps replaces it, so the number of draws
                // per sample stays the same.
                std::uint32_t v = random() % (maxSample + 1);
                if (s.colourType == PNG_COLOR_TYPE_PALETTE && (x + y * s.width) < std::uint32_t(s.paletteSize))
                    v = x + y * s.width;  // every entry shows up
                if (keyed)
                    v = key[c];
                // Samples are packed from the high bit of a byte down. At depth 2 with one
                // channel, x = 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. The rows
                // start out as zeros, so the samples of one byte can be joined with OR.
                const std::uint64_t bit = (std::uint64_t(x) * channels + c) * s.depth;
                std::uint8_t* row = rows.data() + std::size_t(y) * rowBytes;
                // 16-bit samples go high byte first, the order PNG stores them in.
                if (s.depth == 16) {
                    row[bit / 8] = static_cast<std::uint8_t>(v >> 8);
                    row[bit / 8 + 1] = static_cast<std::uint8_t>(v);
                } else {
                    row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - s.depth - bit % 8));
                }
            }
        }
    return rows;
}

Bytes writePng(const PngSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    // No error handler was given above, so libpng's own one jumps back here when a later call
    // fails. Both info structs and the write struct are freed, and the caller gets no bytes
    // instead of half a file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        png_destroy_info_struct(png, &end);
        return {};
    }
    png_set_write_fn(png, &out, writeToVector, flushNothing);
    // This size bounds the data of one IDAT chunk, so a reader has to join its compressed stream
    // across chunk borders.
    if (s.splitData)
        png_set_compression_buffer_size(png, 64);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Every filter type, so that all five are undone.
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    // Palette, key and alphas come from a generator of their own, while makePixels starts another
    // from s.seed. The palette is drawn before the alphas, so variants that differ just in their
    // palette transparency share the same colours and indexes.
    std::mt19937 random(s.seed * 7 + 3);
    std::vector<png_color> palette;
    if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < s.paletteSize; ++i)
            palette.push_back({static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                               static_cast<png_byte>(random())});
        png_set_PLTE(png, info, palette.data(), s.paletteSize);
    }
    std::uint16_t key[3] = {};
    bool keyed = false;
    png_color_16 keyColour{};
    std::vector<png_byte> alphas;
    const std::uint32_t maxSample = (1u << s.depth) - 1;
    // The key is drawn within the sample range of the depth, for example 0 to 3 at depth 2. A grey
    // image uses key[0] alone, an RGB image all three values.
    if (s.trns == PngSpec::kKey && (s.colourType == PNG_COLOR_TYPE_GRAY || s.colourType == PNG_COLOR_TYPE_RGB)) {
        for (auto& k : key)
            k = static_cast<std::uint16_t>(random() % (maxSample + 1));
        keyColour.gray = key[0];
        keyColour.red = key[0];
        keyColour.green = key[1];
        keyColour.blue = key[2];
        png_set_tRNS(png, info, nullptr, 0, &keyColour);
        keyed = true;
    } else if (s.colourType == PNG_COLOR_TYPE_PALETTE && s.trns != PngSpec::kNone) {
        // kShort writes fewer alphas than there are colours: 2 for a palette of 5, and still 1 for
        // a palette of 1. PNG takes the entries left over as opaque.
        const int n = s.trns == PngSpec::kShort ? std::max(1, s.paletteSize / 2) : s.paletteSize;
        // kBinary makes entries 0, 3, 6 and so on fully transparent and the others fully opaque;
        // the other kinds take random alphas.
        for (int i = 0; i < n; ++i)
            alphas.push_back(s.trns == PngSpec::kBinary ? (i % 3 == 0 ? 0 : 255) : static_cast<png_byte>(random()));
        png_set_tRNS(png, info, alphas.data(), n, nullptr);
    }
    png_text text[1];
    char keyword[] = "Comment", words[] = "made for the decoder tests";
    // What is set on `info` is written before the image data, what is set on `end` after it. The
    // same text therefore turns up on both sides, and the time just at the end.
    if (s.ancillary) {
        text[0] = {};
        text[0].compression = PNG_TEXT_COMPRESSION_NONE;
        text[0].key = keyword;
        text[0].text = words;
        png_set_text(png, info, text, 1);
        png_set_gAMA(png, info, 0.45455);
        png_color_16 background{};
        if (s.colourType != PNG_COLOR_TYPE_PALETTE)
            png_set_bKGD(png, info, &background);
        png_set_text(png, end, text, 1);
        png_time when{2026, 12, 19, 10, 0, 0};
        png_set_tIME(png, end, &when);
    }
    png_write_info(png, info);
    // Bits of a row rounded up to whole bytes: 13 pixels of one channel at depth 1 are 13 bits, so
    // (13 + 7) / 8 = 2 bytes. The product is 64 bits wide to keep it from overflowing.
    const std::uint32_t rowBytes =
        static_cast<std::uint32_t>((std::uint64_t(s.width) * channelsOf(s.colourType) * s.depth + 7) / 8);
    Bytes pixels = makePixels(s, rowBytes, keyed ? key : nullptr);
    std::vector<png_bytep> rows(s.height);
    for (std::uint32_t y = 0; y < s.height; ++y)
        rows[y] = pixels.data() + std::size_t(y) * rowBytes;
    // Takes the full image even when it is interlaced; libpng picks the pixels of the seven passes
    // out of these rows itself.
    png_write_image(png, rows.data());
    png_write_end(png, s.ancillary ? end : nullptr);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Gives names such as png-ct3-d4-i-12x9-alpha.png. The suffix `what` must differ between variants
// of one spec, or their files would get the same name.
std::string pngName(const PngSpec& s, const char* what) {
    return "png-ct" + std::to_string(s.colourType) + "-d" + std::to_string(s.depth) + (s.interlace ? "-i" : "") +
           "-" + std::to_string(s.width) + "x" + std::to_string(s.height) + what + ".png";
}

// A read position in a file held in memory. The file is borrowed and must outlive the decoder, and
// position never passes its size, so size minus position cannot wrap around.
struct ReadCursor {
    const Bytes* file;
    std::size_t position;
};
void readFromVector(png_structp png, png_bytep data, png_size_t length) {
    // png_error does not return: it jumps to the reader's setjmp, so a short file is never copied
    // from past its end.
    auto* c = static_cast<ReadCursor*>(png_get_io_ptr(png));
    if (length > c->file->size() - c->position)
        png_error(png, "short file");
    std::memcpy(data, c->file->data() + c->position, length);
    c->position += length;
}

// ---- GIF -------------------------------------------------------------------------------

struct GifFrameSpec {
    std::uint32_t left = 0, top = 0, width = 8, height = 6;
    bool interlace = false;
    // A table of 1 << localBits colours for this frame. When it is 0, the pixels index the global
    // table, so the spec must then have one.
    int localBits = 0;  // 0: the global table
    bool transparent = false;
    int delay = 0, disposal = 0;
};

struct GifSpec {
    bool gif89 = true;
    std::uint32_t width = 16, height = 12;
    int globalBits = 3;  // 0: none
    int background = 0;
    int loop = -1;       // -1: no looping extension
    std::vector<GifFrameSpec> frames;
    std::uint32_t seed = 1;
};

// The returned count tells giflib how many bytes were taken; anything less than `length` would
// count as a failed write.
int writeGifBytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Makes a table of 2 to the power of `bits` colours, the sizes a GIF table can have. The caller
// owns the result and releases it with GifFreeMapObject. A two-colour table is fixed to black and
// white, but its random draws are still made.
ColorMapObject* randomMap(int bits, std::mt19937& random) {
    std::vector<GifColorType> colours(std::size_t(1) << bits);
    for (auto& c : colours)
        c = {static_cast<GifByteType>(random()), static_cast<GifByteType>(random()), static_cast<GifByteType>(random())};
    if (bits == 1) {
        colours[0] = {0, 0, 0};
        colours[1] = {255, 255, 255};
    }
    return GifMakeMapObject(1 << bits, colours.data());
}

Bytes writeGif(const GifSpec& s) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeGifBytes, &error);
    if (!gif)
        return {};
    std::mt19937 random(s.seed);
    // The version has to be chosen before the screen descriptor, because the signature is written
    // together with it.
    EGifSetGifVersion(gif, s.gif89);
    ColorMapObject* global = s.globalBits ? randomMap(s.globalBits, random) : nullptr;
    EGifPutScreenDesc(gif, static_cast<int>(s.width), static_cast<int>(s.height), 8, s.background, global);
    // The looping extension is a block with the application's name, then a block of 1 and the
    // count, low byte first: a loop of 3 gives 1, 3, 0, and 300 would give 1, 44, 1.
    if (s.loop >= 0) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const unsigned char block[3] = {1, static_cast<unsigned char>(s.loop), static_cast<unsigned char>(s.loop >> 8)};
        EGifPutExtensionBlock(gif, 3, block);
        EGifPutExtensionTrailer(gif);
    }
    for (const GifFrameSpec& f : s.frames) {
        const int bits = f.localBits ? f.localBits : s.globalBits;
        ColorMapObject* local = f.localBits ? randomMap(f.localBits, random) : nullptr;
        const int entries = 1 << bits;
        // Drawn for opaque frames too, so the transparent flag does not shift this draw.
        const int transparentIndex = static_cast<int>(random() % std::uint32_t(entries));
        // A graphic control extension applies to the image that follows it, so it goes out before
        // the image descriptor. It belongs to version 89a, hence an 87a file gets none.
        if (s.gif89 && (f.transparent || f.delay || f.disposal)) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = f.transparent ? transparentIndex : NO_TRANSPARENT_COLOR;
            GifByteType extension[4];
            EGifGCBToExtension(&gcb, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        }
        if (!local && gif->Image.ColorMap) {
            // giflib forgets the previous frame's local table when a frame
            // has none; free it here.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EGifPutImageDesc(gif, static_cast<int>(f.left), static_cast<int>(f.top), static_cast<int>(f.width),
                         static_cast<int>(f.height), f.interlace, local);
        // Pixels stay below `entries`, the size of the table the frame uses. In a transparent
        // frame about a quarter of them are set to the transparent index, on top of those that hit
        // it by chance.
        std::vector<Bytes> lines(f.height, Bytes(f.width));
        for (auto& line : lines)
            for (auto& p : line)
                p = random() % 4 == 0 && f.transparent ? static_cast<std::uint8_t>(transparentIndex)
                                                       : static_cast<std::uint8_t>(random() % std::uint32_t(entries));
        // giflib writes lines in the order they are given, so an interlaced frame has to be fed in
        // pass order. Height 12 gives 0, 8, then 4, then 2, 6, 10, then the odd rows 1 to 11.
        std::vector<std::uint32_t> order;
        if (f.interlace) {
            for (std::uint32_t y = 0; y < f.height; y += 8) order.push_back(y);
            for (std::uint32_t y = 4; y < f.height; y += 8) order.push_back(y);
            for (std::uint32_t y = 2; y < f.height; y += 4) order.push_back(y);
            for (std::uint32_t y = 1; y < f.height; y += 2) order.push_back(y);
        } else {
            for (std::uint32_t y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (std::uint32_t y : order)
            EGifPutLine(gif, lines[y].data(), static_cast<int>(f.width));
        if (local)
            GifFreeMapObject(local);
    }
    // Closing writes the byte that ends a GIF, so `out` is not complete before this call.
    EGifCloseFile(gif, &error);
    if (global)
        GifFreeMapObject(global);
    return out;
}

// Near the end of the file this returns fewer bytes than asked, and 0 once all are read; giflib
// treats the short count as a read error.
int readGifBytes(GifFileType* gif, GifByteType* data, int length) {
    auto* c = static_cast<ReadCursor*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(length), c->file->size() - c->position);
    std::memcpy(data, c->file->data() + c->position, n);
    c->position += n;
    return static_cast<int>(n);
}

// ---- JPEG ----------------------------------------------------------------------------

struct JpegSpec {
    std::uint32_t width = 24, height = 16;
    bool grey = false;
    int hSample = 1, vSample = 1;  // of the first component; the others 1
    bool progressive = false;
    // Has an effect just on colour images that are not progressive, since a progressive file
    // brings its own scan script.
    bool scanPerComponent = false;
    bool chromaTogether = false;  // with scanPerComponent: Y, then Cb and Cr in one scan
    // MCU rows between restart markers; 0 writes none.
    int restartRows = 0;
    bool arithmetic = false;
    std::uint32_t seed = 1;
};

// libjpeg reports errors by a long jump out of its error handler.
struct JpegError {
    // Must stay the first member: libjpeg knows only the address of `manager`, and the error
    // handler casts it back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
[[noreturn]] void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

Bytes writeJpeg(const JpegSpec& s) {
    const int channels = s.grey ? 1 : 3;
    // Smooth content with some noise, so that every coefficient kind occurs.
    std::mt19937 random(s.seed);
    // The channels slope differently: at x = 10, y = 4, channel 1 is (80 + 20) * 3 = 300 plus a
    // noise of 0 to 23. The cast keeps the low byte, so 300 becomes 44 and the ramps wrap into
    // hard edges.
    Bytes pixels(std::size_t(s.width) * s.height * channels);
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x)
            for (int k = 0; k < channels; ++k)
                pixels[(std::size_t(y) * s.width + x) * channels + k] =
                    static_cast<std::uint8_t>((x * (5 + 3 * k) + y * (7 - 2 * k)) * 3 + random() % 24);
    // Declared out here because the compressor keeps a pointer to the scan script until the image
    // is finished.
    jpeg_scan_info separate[3];
    jpeg_compress_struct c{};
    JpegError error{};
    c.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // `c` is zeroed at its declaration, so destroying it is harmless even if creating it failed.
    // The output buffer comes from malloc inside libjpeg and is freed here separately.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = s.width;
    c.image_height = s.height;
    c.input_components = channels;
    c.in_color_space = s.grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also reset coding,
    // restarts and sampling, so the lines that change those must come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.arith_code = s.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = s.restartRows;
    if (!s.grey) {
        c.comp_info[0].h_samp_factor = s.hSample;
        c.comp_info[0].v_samp_factor = s.vSample;
        for (int k = 1; k < 3; ++k)
            c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
    }
    if (s.progressive) {
        jpeg_simple_progression(&c);
    } else if (s.scanPerComponent && !s.grey) {
        // One scan per component, with coefficients 0 to 63 in a single pass at full precision.
        // With chromaTogether the second entry becomes components 1 and 2, and the third is left
        // out by the scan count.
        for (int k = 0; k < 3; ++k)
            separate[k] = {1, {k, 0, 0, 0}, 0, 63, 0, 0};
        if (s.chromaTogether)
            separate[1] = {2, {1, 2, 0, 0}, 0, 63, 0, 0};
        c.scan_info = separate;
        c.num_scans = s.chromaTogether ? 2 : 3;
    }
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = pixels.data() + std::size_t(c.next_scanline) * s.width * channels;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Finishing stores the final buffer address and size, as the buffer may have moved while it
    // grew, so the copy has to wait until then.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

} // namespace

// A colour image with all other settings at the spec's defaults: no restarts, Huffman coding and
// no scan script of its own.
Bytes makeJpeg(std::uint32_t width, std::uint32_t height, bool progressive, int hSample, int vSample,
               std::uint32_t seed) {
    JpegSpec s;
    s.width = width;
    s.height = height;
    s.progressive = progressive;
    s.hSample = hSample;
    s.vSample = vSample;
    s.seed = seed;
    return writeJpeg(s);
}

// ---- the corpora -----------------------------------------------------------------------

std::vector<CorpusFile> pngCorpus(std::uint32_t seed) {
    std::vector<CorpusFile> files;
    // The colour types with the depths that PNG allows for them; type 3 is the palette.
    const struct {
        int type;
        std::vector<int> depths;
    } kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::uint32_t n = 0;
    for (const auto& k : kinds)
        for (int depth : k.depths)
            for (bool interlace : {false, true}) {
                PngSpec s;
                s.colourType = k.type;
                s.depth = depth;
                s.interlace = interlace;
                // Sizes move with the seed and the variant. For seed 1 the first image is 6 by 4
                // and the second 7 by 7.
                s.width = 5 + (seed + n) % 29;
                s.height = 3 + (seed + 3 * n) % 23;
                // `n` is raised here, after the sizes used it, so the two flags below work on the
                // new value: the second image gets split data, the third extra chunks, the sixth
                // both.
                s.seed = seed * 1000 + n++;
                // Never more entries than the depth can index: always 2 at depth 1, 3 or 4 at
                // depth 2, and up to 202 at depth 8.
                s.paletteSize = k.type == 3 ? std::min(1 << depth, 3 + int(s.seed % 200)) : 0;
                s.splitData = n % 2 == 0;
                s.ancillary = n % 3 == 0;
                files.push_back({pngName(s, ""), writePng(s)});
                if (k.type == 0 || k.type == 2) {
                    s.trns = PngSpec::kKey;
                    files.push_back({pngName(s, "-key"), writePng(s)});
                }
                if (k.type == 3) {
                    for (auto [trns, what] : {std::pair{PngSpec::kFull, "-alpha"}, std::pair{PngSpec::kShort, "-short"},
                                              std::pair{PngSpec::kBinary, "-binary"}}) {
                        s.trns = trns;
                        files.push_back({pngName(s, what), writePng(s)});
                    }
                }
            }
    // Sizes at the edges: one pixel, one row, one column.
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{40u, 1u}, std::pair{1u, 30u}}) {
        PngSpec s;
        s.colourType = 2;
        s.width = w;
        s.height = h;
        s.interlace = true;
        s.seed = seed + w * 31 + h;
        files.push_back({pngName(s, "-edge"), writePng(s)});
    }
    return files;
}

std::vector<CorpusFile> gifCorpus(std::uint32_t seed) {
    std::vector<CorpusFile> files;
    // Code sizes 2 to 8 (tables of 2 to 256 entries), both versions.
    for (int bits = 1; bits <= 8; ++bits) {
        GifSpec s;
        // Odd table sizes are written as 87a, even ones as 89a; the tables of 3 and 6 bits also
        // get an interlaced frame.
        s.gif89 = bits % 2 == 0;
        s.globalBits = bits;
        s.width = 9 + (seed + bits) % 20;
        s.height = 4 + (seed * 3 + bits) % 15;
        s.background = bits;
        s.seed = seed * 100 + bits;
        GifFrameSpec f;
        f.width = s.width;
        f.height = s.height;
        f.interlace = bits % 3 == 0;
        s.frames.push_back(f);
        files.push_back({"gif-bits" + std::to_string(bits) + (s.gif89 ? "-89a" : "-87a") + ".gif", writeGif(s)});
    }
    // Several frames: local tables, interlace, transparency, delays,
    // disposal, looping 0 and 3.
    for (int loop : {-1, 0, 3}) {
        GifSpec s;
        s.width = 40;
        s.height = 30;
        // The file that loops 3 times has no global table, so its four frames bring local ones of
        // 2 to 5 bits. In the other two files frames 1 and 3 do, and frames 0 and 2 use the global
        // 16 colours.
        s.globalBits = loop == 3 ? 0 : 4;
        s.loop = loop;
        s.seed = seed * 7 + std::uint32_t(loop + 1);
        for (int i = 0; i < 4; ++i) {
            GifFrameSpec f;
            f.left = std::uint32_t(i * 5);
            f.top = std::uint32_t(i * 3);
            // Keeps the frame inside the 40 by 30 screen: frame 3 starts at 15, 9 and is 22 by 21,
            // so it ends at column 37 and at the bottom row.
            f.width = 40 - f.left - std::uint32_t(i);
            f.height = 30 - f.top;
            f.localBits = s.globalBits == 0 || i % 2 == 1 ? 2 + i : 0;
            f.interlace = i == 2;
            f.transparent = i != 1;
            f.delay = 10 * (i + 1);
            f.disposal = i % 4;
            s.frames.push_back(f);
        }
        files.push_back({"gif-frames-loop" + std::to_string(loop) + ".gif", writeGif(s)});
    }
    return files;
}

std::vector<CorpusFile> wbmpCorpus(std::uint32_t seed) {
    std::vector<CorpusFile> files;
    std::mt19937 random(seed);
    // Widths 1 to 20 one by one, then in steps of 9 up to 128, the one width here that needs two
    // bytes.
    for (std::uint32_t width = 1; width <= 130; width += (width < 20 ? 1 : 9)) {
        const std::uint32_t height = 1 + random() % 6;
        // Even widths take the two-byte form although one byte would do. Width 20 becomes 0x80,
        // 0x14, and 128 becomes 0x81, 0x00: seven bits per byte, with the high bit set while more
        // follow.
        const bool twoByte = width >= 128 || width % 2 == 0;
        Bytes b = {0, 0};
        if (twoByte) {
            b.push_back(static_cast<std::uint8_t>(0x80 | (width >> 7)));
            b.push_back(static_cast<std::uint8_t>(width & 0x7F));
        } else {
            b.push_back(static_cast<std::uint8_t>(width));
        }
        b.push_back(static_cast<std::uint8_t>(height));
        // Rows are padded to whole bytes, so width 13 takes 2 bytes per row. The padding bits are
        // random as well, and a reader must ignore them.
        for (std::uint32_t i = 0; i < (width + 7) / 8 * height; ++i)
            b.push_back(static_cast<std::uint8_t>(random()));
        files.push_back({"wbmp-" + std::to_string(width) + "x" + std::to_string(height) + (twoByte ? "-long" : "") +
                             ".wbmp",
                         b});
    }
    return files;
}

std::vector<CorpusFile> jpegCorpus(std::uint32_t seed) {
    std::vector<CorpusFile> files;
    const struct {
        const char* name;
        int h, v;
    } samplings[] = {{"444", 1, 1}, {"422", 2, 1}, {"420", 2, 2}, {"411", 4, 1}};
    std::uint32_t n = 0;
    // Every sampling comes once as baseline and once as progressive, with its own size and content
    // seed.
    for (const auto& sampling : samplings)
        for (bool progressive : {false, true}) {
            JpegSpec s;
            s.hSample = sampling.h;
            s.vSample = sampling.v;
            s.progressive = progressive;
            s.width = 9 + (seed + 7 * n) % 40;  // no multiple of the MCU
            s.height = 5 + (seed + 5 * n) % 30;
            s.seed = seed * 50 + n++;
            files.push_back({std::string("jpeg-") + sampling.name + (progressive ? "-progressive" : "-baseline") +
                                 ".jpg",
                             writeJpeg(s)});
        }
    // From here on the specs keep their fixed sizes and default seed, so these files are the same
    // whatever corpus seed is asked for.
    JpegSpec grey;
    grey.grey = true;
    grey.width = 37;
    grey.height = 19;
    files.push_back({"jpeg-grey-baseline.jpg", writeJpeg(grey)});
    grey.progressive = true;
    files.push_back({"jpeg-grey-progressive.jpg", writeJpeg(grey)});
    JpegSpec restart;
    restart.width = 61;
    restart.height = 45;
    restart.hSample = restart.vSample = 2;
    // At 2x2 sampling an MCU is 16 by 16, so 61 by 45 gives 4 MCUs per row in 3 rows, with a
    // restart marker between the rows.
    restart.restartRows = 1;
    files.push_back({"jpeg-420-restart.jpg", writeJpeg(restart)});
    JpegSpec separate;
    separate.scanPerComponent = true;
    separate.width = 30;
    separate.height = 22;
    files.push_back({"jpeg-scan-per-component.jpg", writeJpeg(separate)});
    separate.hSample = separate.vSample = 2;
    separate.width = 43;
    separate.height = 29;
    files.push_back({"jpeg-420-scan-per-component.jpg", writeJpeg(separate)});
    separate.chromaTogether = true;
    // The interval is counted in the units of a scan. At width 43 a row has 6 blocks in the Y scan
    // but 3 MCUs in the chroma scan, so the restart interval changes within the file.
    separate.restartRows = 1;
    files.push_back({"jpeg-420-chroma-scan-restart.jpg", writeJpeg(separate)});
    JpegSpec progressiveRestart;
    progressiveRestart.progressive = true;
    progressiveRestart.hSample = 2;
    progressiveRestart.width = 77;
    progressiveRestart.height = 41;
    progressiveRestart.restartRows = 1;
    files.push_back({"jpeg-422-progressive-restart.jpg", writeJpeg(progressiveRestart)});
    // Extended sequential: a baseline file under the C1 frame marker.
    JpegSpec extended;
    extended.hSample = extended.vSample = 2;
    extended.width = 35;
    extended.height = 27;
    Bytes c1 = writeJpeg(extended);
    // Only the first FF C0 pair is changed, the frame marker. The coded data stays as it was, so
    // the picture decodes to the same pixels.
    for (std::size_t i = 0; i + 1 < c1.size(); ++i)
        if (c1[i] == 0xFF && c1[i + 1] == 0xC0) {
            c1[i + 1] = 0xC1;
            break;
        }
    files.push_back({"jpeg-420-extended.jpg", c1});
    // If libjpeg was built without arithmetic coding, its error exit makes writeJpeg return no
    // bytes, and these two entries are empty.
    JpegSpec arithmetic;
    arithmetic.arithmetic = true;
    files.push_back({"jpeg-arithmetic.jpg", writeJpeg(arithmetic)});
    arithmetic.progressive = true;
    files.push_back({"jpeg-arithmetic-progressive.jpg", writeJpeg(arithmetic)});
    return files;
}

Bytes makePng(std::uint32_t width, std::uint32_t height, int colourType, int depth, bool interlace,
              std::uint32_t seed) {
    PngSpec s;
    s.width = width;
    s.height = height;
    s.colourType = colourType;
    s.depth = depth;
    s.interlace = interlace;
    s.seed = seed;
    // A palette image gets a full palette, 16 colours at depth 4, so all index values are valid.
    s.paletteSize = colourType == 3 ? 1 << depth : 0;
    return writePng(s);
}

// One frame covers the whole screen and uses the global table. `bits` runs from 1 to 8; with 0 the
// frame would have no colour table at all.
Bytes makeGif(std::uint32_t width, std::uint32_t height, int bits, bool interlace, std::uint32_t seed) {
    GifSpec s;
    s.width = width;
    s.height = height;
    s.globalBits = bits;
    s.seed = seed;
    GifFrameSpec f;
    f.width = width;
    f.height = height;
    f.interlace = interlace;
    s.frames.push_back(f);
    return writeGif(s);
}

// ---- the readers --------------------------------------------------------------------------

bool readPngReference(const Bytes& file, RgbaImage& out) {
    ReadCursor cursor{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Declared before setjmp, since a jump back from libpng runs no destructors of objects created
    // after it.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &cursor, readFromVector);
    png_read_info(png, info);
    // These steps bring all colour types to 8-bit RGBA: palettes, small grey depths and tRNS are
    // expanded, 16-bit samples keep their high byte, and grey is tripled. The 0xFF alpha is added
    // just where the image has none by then.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must follow the transformations, so that libpng works with rows of width * 4 bytes, the size
    // the row pointers below are laid out for.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.rgba.assign(std::size_t(out.width) * out.height * 4, 0);
    rows.resize(out.height);
    for (std::uint32_t y = 0; y < out.height; ++y)
        rows[y] = out.rgba.data() + std::size_t(y) * out.width * 4;
    // Handles the interlace passes itself. An error in the data jumps back and returns false, with
    // `out` already resized and perhaps partly filled.
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Turns indexes into RGBA for the frame's own rectangle, without placing it on the screen. A
// colour 0x102030 becomes 16, 32, 48. A transparent pixel keeps its colour and gets alpha 0. An
// index past the table throws std::out_of_range.
Bytes gifFrameRgba(const GifReferenceFrame& frame) {
    Bytes rgba;
    for (std::uint8_t index : frame.indexes) {
        const std::uint32_t c = frame.colours.at(index);
        rgba.insert(rgba.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c),
                                 std::uint8_t(frame.transparent && index == frame.transparentIndex ? 0 : 255)});
    }
    return rgba;
}

bool readJpegReference(const Bytes& file, RgbaImage& out, bool grey) {
    jpeg_decompress_struct d{};
    JpegError error{};
    d.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    Bytes row;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // Reading the header sets the defaults, so these choices come after it and before the start.
    // The DCT method and plain upsampling affect the exact pixel values; changing them changes
    // what a comparison sees.
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    const std::uint32_t channels = grey ? 1 : 3;
    out.width = d.output_width;
    out.height = d.output_height;
    // Filling with 255 sets the alpha once; the loop below writes just the three colour bytes, all
    // from the same sample when grey.
    out.rgba.assign(std::size_t(out.width) * out.height * 4, 255);
    row.resize(std::size_t(out.width) * channels);
    while (d.output_scanline < d.output_height) {
        // Taken before the read, which moves output_scanline on to the next row.
        const std::uint32_t y = d.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&d, rows, 1);
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (std::uint32_t k = 0; k < 3; ++k)
                out.rgba[(std::size_t(y) * out.width + x) * 4 + k] = row[channels * x + (grey ? 0 : k)];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

bool readGifReference(const Bytes& file, GifReference& out) {
    ReadCursor cursor{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, readGifBytes, &error);
    if (!gif)
        return false;
    // Reads the whole file into giflib's structures. `out` is cleared after this succeeds, so a
    // failed read leaves it as it was.
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    out = {};
    out.screenWidth = static_cast<std::uint32_t>(gif->SWidth);
    out.screenHeight = static_cast<std::uint32_t>(gif->SHeight);
    if (gif->SColorMap) {
        // A background index outside the global table falls back to entry 0. Without a global
        // table the background keeps its default.
        const int bg = gif->SBackGroundColor < gif->SColorMap->ColorCount ? gif->SBackGroundColor : 0;
        const GifColorType c = gif->SColorMap->Colors[bg];
        out.background = (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        // giflib keeps the name and the count of the looping extension as neighbouring blocks, so
        // they are checked in pairs. The bound ensures that `next` exists.
        for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = image.ExtensionBlocks[e];
            const ExtensionBlock& next = image.ExtensionBlocks[e + 1];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 && next.Bytes[0] == 1) {
                const int count = next.Bytes[1] | (next.Bytes[2] << 8);
                // The file stores repeats after the first showing, so 3 becomes 4 showings, while
                // 0, which means endless, stays 0.
                out.loopCount = count + (count > 0 ? 1 : 0);
            }
        }
        GifReferenceFrame f;
        f.left = static_cast<std::uint32_t>(image.ImageDesc.Left);
        f.top = static_cast<std::uint32_t>(image.ImageDesc.Top);
        f.width = static_cast<std::uint32_t>(image.ImageDesc.Width);
        f.height = static_cast<std::uint32_t>(image.ImageDesc.Height);
        f.interlaced = image.ImageDesc.Interlace;
        // giflib has already put interlaced rows into top-to-bottom order here; the flag just
        // records how they were stored.
        f.indexes.assign(image.RasterBits, image.RasterBits + std::size_t(f.width) * f.height);
        // A local table wins over the global one. With neither, `colours` stays empty.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        for (int c = 0; map && c < map->ColorCount; ++c)
            f.colours.push_back((std::uint32_t(map->Colors[c].Red) << 16) | (std::uint32_t(map->Colors[c].Green) << 8) |
                                map->Colors[c].Blue);
        GraphicsControlBlock gcb{};
        // Fails when the frame has no graphic control extension, and the four fields then keep
        // their defaults.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            f.transparent = gcb.TransparentColor != NO_TRANSPARENT_COLOR;
            f.transparentIndex = f.transparent ? static_cast<std::uint32_t>(gcb.TransparentColor) : 0;
            f.delay = static_cast<std::uint32_t>(gcb.DelayTime);
            f.disposal = static_cast<std::uint32_t>(gcb.DisposalMode);
        }
        out.frames.push_back(std::move(f));
    }
    // Closing frees the saved images, so everything in `out` had to be copied before this.
    DGifCloseFile(gif, &error);
    return true;
}

} // namespace tarnel::tools
