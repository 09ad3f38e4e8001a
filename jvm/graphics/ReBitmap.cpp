/*
 * Holds images as rows of bits, most significant bit first, and creates, edits, compresses,
 * emboldens and blends them. A bitmap is either plain, where stride is the byte length of one row,
 * or packed, where stride is the byte length of all its row records together; a palette format
 * adds a four-byte word straight after either kind. The pixel accessors and fill work on plain
 * data, and pack turns plain into packed by walking each row with RePixelIterator and writing a
 * record through ReBitWriter. Emboldening takes both kinds. The blend functions at the end work on
 * single ARGB values and touch no bitmap.
 */
#include "ReBitmap.h"

#include "RePixelIterator.h"

#include "platform/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

using tarnel::platform::checkedAdd;
using tarnel::platform::checkedMul;

// ---- bit reader and writer -------------------------------------------------

std::uint32_t ReBitReader::read(int n) {
    std::uint32_t v = 0;
    if (n <= 0)
        return 0;
    // The byte-wise path needs an aligned position, a whole number of bytes and all of them inside
    // the data. A read that would cross the end falls through to the bit loop, which is where
    // exhausted_ gets set.
    if ((bit_ & 7) == 0 && (n & 7) == 0 && (bit_ >> 3) + (n >> 3) <= bytes_) {
        for (int i = 0; i < n / 8; ++i)
            v = (v << 8) | data_[(bit_ >> 3) + i];
        bit_ += n;
        return v;
    }
    // Bits past the end read as 0 and the position still advances, so a caller can finish its read
    // and test for exhaustion later. The result holds 32 bits, so a larger n would lose the first
    // ones.
    for (int i = 0; i < n; ++i) {
        std::uint32_t b = 0;
        if ((bit_ >> 3) < bytes_)
            b = (data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1;
        else
            exhausted_ = true;
        v = (v << 1) | b;
        ++bit_;
    }
    return v;
}

// The position is not checked here; a skip past the end shows up at the next read.
void ReBitReader::skip(std::int64_t n) { bit_ += n; }

bool ReBitWriter::write(int n, std::uint32_t value) {
    // Writes the low n bits of value, highest first: write(3, 5) at the start of a byte gives 101
    // in its top three bits. A failure part way leaves the bits already written in place, so the
    // caller must discard the output.
    for (int i = n - 1; i >= 0; --i) {
        std::int64_t byte = bit_ >> 3;
        if (byte >= bytes_)
            return false;
        // Each byte is cleared when its first bit is reached, so the buffer may start
        // uninitialised and the code below only has to set ones.
        if ((bit_ & 7) == 0)
            data_[byte] = 0;
        if ((value >> i) & 1)
            data_[byte] |= std::uint8_t(0x80 >> (bit_ & 7));
        ++bit_;
    }
    return true;
}

int reBitLength(std::int32_t v) {
    if (v < 0)
        return 32;
    // Zero still takes one bit, and __builtin_clz is undefined for it. Otherwise the result is the
    // position of the highest set bit: 5 gives 3, 99 gives 7.
    if (v == 0)
        return 1;
    return 32 - __builtin_clz(std::uint32_t(v));
}

// ---- creation --------------------------------------------------------------

ReBitmap* reBitmapCreate(ReStatus& error, std::int32_t format, std::int32_t width, std::int32_t height,
                         std::int32_t stride, const void* initial) {
    error = re::ok;
    if (width < 0 || height < 0 || stride < 0) {
        error = re::badArgument;
        return nullptr;
    }
    const std::uint32_t bpp = std::uint32_t(format & refmt::depthMask) + 1;
    std::uint64_t block;
    if (format & refmt::packed) {
        // For packed input the caller passes the length of the whole block as stride, and width
        // and height play no part in the size.
        block = std::uint32_t(stride);
    } else {
        // The product of two 32-bit values fits in 64 bits, so this result can be used without a
        // test.
        auto bits = checkedMul<std::uint64_t>(std::uint32_t(width), bpp);
        std::uint64_t minimal = (*bits + 7) / 8;
        if (stride != 0 && std::uint64_t(stride) < minimal) {
            error = re::badArgument;
            return nullptr;
        }
        // With no stride given, 8 and 24 bits per pixel round rows up to four bytes and other
        // depths to one byte. Five pixels of 24 bits are 120 bits and get 16 bytes; ten pixels of
        // 1 bit get 2.
        std::uint64_t chosen = stride != 0 ? std::uint64_t(stride)
                               : (bpp == 8 || bpp == 24) ? (*bits + 31) / 32 * 4
                                                         : minimal;
        auto size = checkedMul<std::uint64_t>(chosen, std::uint32_t(height));
        if (chosen > 0x7FFFFFFF || !size) {
            error = re::badArgument;
            return nullptr;
        }
        stride = std::int32_t(chosen);
        block = *size;
    }
    auto total = checkedAdd<std::uint64_t>(block, (format & refmt::palette) ? 4 : 0);
    // Keeping the total within a signed 32-bit value is what lets dataSize multiply stride by
    // height without overflow.
    if (!total || *total > 0x7FFFFFFF) {
        error = re::badArgument;
        return nullptr;
    }
    auto* bitmap = new ReBitmap;
    if (bitmap == nullptr) {
        error = re::noMemory;
        return nullptr;
    }
    // At least one byte is requested, so an empty bitmap also has a block and null can only mean
    // that the allocation failed.
    bitmap->data = static_cast<std::uint8_t*>(reAlloc(std::uint32_t(std::max<std::uint64_t>(*total, 1))));
    if (bitmap->data == nullptr) {
        delete bitmap;
        error = re::noMemory;
        return nullptr;
    }
    bitmap->format = format;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->stride = stride;
    // The initial data must hold the full total, including the palette word when the format has
    // one.
    if (initial != nullptr)
        std::memcpy(bitmap->data, initial, std::size_t(*total));
    else
        std::memset(bitmap->data, (format & refmt::colour) ? 0xFF : 0, std::size_t(*total));
    return bitmap;
}

void reBitmapDestroy(ReBitmap* bitmap) {
    if (bitmap == nullptr)
        return;
    bitmap->freeData();
    delete bitmap;
}

void ReBitmap::freeData() {
    reFree(data);
    // Cleared because getPixel, setPixel and paletteReference take a null pointer to mean that
    // there are no pixels.
    data = nullptr;
}

// The palette word is not counted, so for both kinds this is also the offset at which that word
// starts.
std::int32_t ReBitmap::dataSize() const { return isPacked() ? stride : stride * height; }

std::uint32_t ReBitmap::background() const {
    // Direct colour has white, all bits set, as its background: 0xFFFFFF at 24 bits. Depth 32 is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    if (isColour() && !(format & refmt::palette))
        return bitsPerPixel() >= 32 ? 0xFFFFFFFFu : (1u << bitsPerPixel()) - 1;
    return 0;
}

// ---- pixels ----------------------------------------------------------------

std::uint32_t ReBitmap::getPixel(std::int32_t x, std::int32_t y) const {
    // Outside the image, or without plain data, the answer is 0, which a caller cannot tell from a
    // stored 0.
    if (x < 0 || y < 0 || x >= width || y >= height || isPacked() || data == nullptr)
        return 0;
    const std::uint8_t* row = data + std::size_t(y) * std::size_t(stride);
    const int bpp = bitsPerPixel();
    switch (bpp) {
    case 8: return row[x];
    case 1: return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
    // Even x is the high half of the byte, odd x the low half.
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 16: case 24: case 32: {
        std::uint32_t v = 0;
        for (int i = 0; i < bpp / 8; ++i)
            v = (v << 8) | row[std::size_t(x) * std::size_t(bpp / 8) + std::size_t(i)];
        return v;
    }
    default: {
        // Depths whose pixels may straddle bytes go through the bit reader, limited to this row.
        ReBitReader r(row, stride);
        r.skip(std::int64_t(x) * bpp);
        return r.read(bpp);
    }
    }
}

void ReBitmap::setPixel(std::int32_t x, std::int32_t y, std::uint32_t value, ReSetMode mode, std::int32_t level) {
    if (x < 0 || y < 0 || x >= width || y >= height || isPacked() || data == nullptr)
        return;
    std::uint8_t* row = data + std::size_t(y) * std::size_t(stride);
    const int bpp = bitsPerPixel();
    switch (bpp) {
    case 8: {
        std::uint8_t& p = row[x];
        // In a blend, value is the coverage and level the shade to move towards: an old pixel of
        // 100 with value 128 and level 200 gains 128 * 100 / 255, about 50, and becomes 150.
        std::int32_t v = std::int32_t(value & 0xFF);
        if (mode == ReSetMode::Replace)
            p = std::uint8_t(v);
        else if (mode == ReSetMode::KeepLarger)
            p = std::uint8_t(std::max<std::int32_t>(p, v));
        else
            p = std::uint8_t(p + reDiv255(v * (level - p)));
        return;
    }
    case 1: {
        std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        std::uint8_t& p = row[x >> 3];
        // One bit has no shades between, so a blend cuts level at 128: a nonzero value sets the
        // pixel from 128 up and clears it below.
        bool setting = mode == ReSetMode::Replace || (mode == ReSetMode::Blend && level >= 128);
        if (setting) {
            p = value != 0 ? std::uint8_t(p | mask) : std::uint8_t(p & ~mask);
        } else if (mode == ReSetMode::KeepLarger) {
            if (value != 0)
                p |= mask;
        } else if (value != 0) {
            p &= std::uint8_t(~mask);
        }
        return;
    }
    case 4: {
        std::uint8_t& p = row[x >> 1];
        std::int32_t v = std::int32_t(value & 0x0F);
        bool low = (x & 1) != 0;
        std::int32_t old = low ? (p & 0x0F) : (p >> 4);
        std::int32_t nibble;
        if (mode == ReSetMode::Replace) {
            nibble = v;
        } else if (mode == ReSetMode::KeepLarger) {
            nibble = std::max(old, v);
        } else if (low) {
            // The low half is scaled by 17 to 0-255 and divided back, while the high half below is
            // cut with a shift. They can round apart: old 0, value 15 and level 200 give 200 / 17
            // = 11 here but 200 >> 4 = 12 there.
            std::int32_t o = old * 17;
            nibble = std::min(15, (o + reDiv255(v * 17 * (level - o))) / 17);
        } else {
            std::int32_t o = (old << 4) + (old << 4) / 17;
            nibble = ((o + reDiv255(v * 17 * (level - o))) & 0xFF) >> 4;
        }
        p = low ? std::uint8_t((p & 0xF0) | nibble) : std::uint8_t((p & 0x0F) | (nibble << 4));
        return;
    }
    case 16: case 24: case 32:
        // Stored most significant byte first, the order getPixel reads. The mode and level have no
        // effect at these depths.
        for (int i = 0; i < bpp / 8; ++i)
            row[std::size_t(x) * std::size_t(bpp / 8) + std::size_t(i)] = std::uint8_t(value >> (bpp - 8 - 8 * i));
        return;
    default: {
        const std::uint32_t max = (1u << bpp) - 1;
        std::uint32_t old = getPixel(x, y);
        std::uint32_t v = value & max;
        if (mode == ReSetMode::KeepLarger) {
            v = std::max(v, old);
        } else if (mode == ReSetMode::Blend) {
            // Value and old pixel scaled to 0-255, blended as 8-bit levels,
            // quantised back to the depth.
            std::int32_t v8 = std::int32_t(v * 255 / max), o8 = std::int32_t(old * 255 / max);
            std::int32_t n8 = o8 + reDiv255(v8 * (level - o8));
            // Adding 127 rounds to the nearest step. At 2 bits, value 3 with level 128 over 0
            // blends to 128, and (128 * 3 + 127) / 255 gives 2.
            v = std::uint32_t((std::clamp(n8, 0, 255) * std::int32_t(max) + 127) / 255);
        }
        // Bits are changed one at a time so that neighbours sharing a byte survive; at 3 bits per
        // pixel, x = 2 covers bits 6 to 8 and crosses into the next byte.
        std::int64_t bit = std::int64_t(x) * bpp;
        for (int i = bpp - 1; i >= 0; --i, ++bit) {
            std::uint8_t mask = std::uint8_t(0x80 >> (bit & 7));
            if ((v >> i) & 1)
                row[bit >> 3] |= mask;
            else
                row[bit >> 3] &= std::uint8_t(~mask);
        }
        return;
    }
    }
}

ReStatus ReBitmap::fill(std::uint32_t value) {
    if (isPacked())
        return re::packedRefused;
    const int bpp = bitsPerPixel();
    // The size leaves out the palette word, so a fill keeps it. The memset branches also overwrite
    // the padding at the end of rows, which the pixel loop leaves alone.
    const std::size_t size = std::size_t(stride) * std::size_t(height);
    if (bpp == 8 || value == 0 || value == 0xFFFFFF) {
        std::memset(data, int(value & 0xFF), size);
    } else if (bpp == 1) {
        std::memset(data, (value & 1) ? 0xFF : 0, size);
    } else if (bpp == 2) {
        // Multiplying by 0x55 repeats the two bits four times: 2 becomes 0xAA.
        std::uint8_t v = value & 3;
        std::memset(data, v * 0x55, size);
    } else if (bpp == 4) {
        std::memset(data, (value & 0xF) * 0x11, size);
    } else if ((bpp == 16 || bpp == 24 || bpp == 32) &&
               [&] {
                   // A wide pixel can use memset only if all its bytes are equal, as in 0x7F7F at
                   // 16 bits.
                   for (int i = 1; i < bpp / 8; ++i)
                       if (((value >> (8 * i)) & 0xFF) != (value & 0xFF))
                           return false;
                   return true;
               }()) {
        std::memset(data, int(value & 0xFF), size);
    } else {
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                setPixel(x, y, value);
    }
    return re::ok;
}

// ---- packing ---------------------------------------------------------------

namespace {

// Writes (or, without a writer, only counts) the records of a bitmap's rows.
struct RowPacker {
    const ReBitmap& bitmap;
    // The row as one value per pixel; those the iterator does not deliver keep the background.
    std::uint32_t* values;       // one row
    bool* delivered;             // one row
    std::int32_t bpp;
    std::uint32_t background;
    std::uint32_t ones;
    // Width of a run length field. Lengths are stored minus one, so the bits of width - 1 are
    // enough: 7 for a width of 100.
    int runBits;

    // Must count exactly what writeRuns writes, because pack chooses the record by this number. A
    // 1-bit row of 100 with 10 background, 5 set and 85 background pixels costs 3 + 3 * 7 = 24
    // bits, against 101 raw.
    std::int64_t runsBits(std::int32_t width) const {
        std::int64_t bits = 3;
        std::int32_t i = 0;
        while (i < width) {
            bool fg = values[i] != background;
            std::int32_t j = i;
            while (j < width && (values[j] != background) == fg)
                ++j;
            bits += runBits;
            // At 1 bit a foreground pixel can have just one value, so its run needs no pixel data;
            // deeper formats list each pixel.
            if (fg && bpp >= 2)
                bits += std::int64_t(j - i) * bpp;
            i = j;
        }
        return bits;
    }

    bool writeRuns(ReBitWriter& w, std::int32_t width) const {
        // Reads the first pixel unconditionally, so width must be at least 1; pack refuses smaller
        // ones. The tag names the kind of the first run, and the kinds alternate from there.
        bool fg = values[0] != background;
        if (!w.write(3, fg ? 7 : 6))
            return false;
        std::int32_t i = 0;
        while (i < width) {
            std::int32_t j = i;
            while (j < width && (values[j] != background) == fg)
                ++j;
            if (!w.write(runBits, std::uint32_t(j - i - 1)))
                return false;
            if (fg && bpp >= 2)
                for (std::int32_t k = i; k < j; ++k)
                    if (!w.write(bpp, values[k]))
                        return false;
            fg = !fg;
            i = j;
        }
        return true;
    }
};

} // namespace

ReStatus ReBitmap::pack(ReHeap* scratch) {
    if (isPacked())
        return re::packedRefused;
    // The output gets one byte less than the plain rows, so packing succeeds only when it saves
    // space.
    const std::int64_t area = std::int64_t(height) * stride - 1;
    if (std::int64_t(height) * stride < 2 || width <= 0)
        return re::packDoesNotFit;
    ReHeap* previous = scratch != nullptr ? reSetAllocator(scratch) : nullptr;
    auto* encoded = static_cast<std::uint8_t*>(reAllocBytes(std::size_t(area)));
    auto* values = static_cast<std::uint32_t*>(reAllocBytes(std::size_t(width) * 4));
    auto* delivered = static_cast<bool*>(reAllocBytes(std::size_t(width)));
    // The allocator is put back at once, so the final block, which outlives this call, does not
    // come from the scratch heap.
    if (scratch != nullptr)
        reSetAllocator(previous);
    auto release = [&] {
        // The buffers have to be freed under the heap that supplied them, hence the same switch
        // again.
        ReHeap* before = scratch != nullptr ? reSetAllocator(scratch) : nullptr;
        reFree(encoded);
        reFree(values);
        reFree(delivered);
        if (scratch != nullptr)
            reSetAllocator(before);
    };
    if (encoded == nullptr || values == nullptr || delivered == nullptr) {
        release();
        return re::noMemory;
    }
    const int bpp = bitsPerPixel();
    RowPacker packer{*this, values, delivered, bpp, background(),
                     bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1, reBitLength(width - 1)};
    ReBitWriter writer(encoded, area);
    RePixelIterator it;
    // The iterator walks one row at a time through a clip of that row.
    ReStatus status = re::ok;
    for (std::int32_t y = 0; y < height && status == re::ok; ++y) {
        // Reset for each row, or pixels the iterator leaves out would keep the values of the row
        // before.
        std::fill(values, values + width, packer.background);
        std::fill(delivered, delivered + width, false);
        ReRect row{0, y, width, y + 1};
        if (!it.init(*this, {0, 0}, nullptr, &row)) {
            status = re::noMemory;
            break;
        }
        std::int32_t count = 0;
        while (it.next()) {
            values[it.x] = it.value;
            delivered[it.x] = true;
            ++count;
        }
        const std::uint8_t* raw = data + std::size_t(y) * std::size_t(stride);
        // A raw row is one 0 bit and then the pixels. The other records start with 1 and no tag
        // begins another: 101 repeats the row above, 1000 is empty, 1001 is all ones, 110 and 111
        // start runs.
        const std::int64_t rawBits = 1 + std::int64_t(width) * bpp;
        bool ok;
        // The comparison spans the whole stride, padding included. Each short record is taken only
        // if it beats the raw form: two 1-bit pixels cost 3 bits raw, so a repeat tag gains
        // nothing there.
        if (y > 0 && std::memcmp(raw, raw - stride, std::size_t(stride)) == 0 && 3 < rawBits) {
            ok = writer.write(3, 5);
        } else if (count == 0 && 4 < rawBits) {
            ok = writer.write(4, 8);
        } else if (count == width && std::all_of(values, values + width, [&](std::uint32_t v) { return v == packer.ones; }) &&
                   4 < rawBits) {
            ok = writer.write(4, 9);
        } else if (packer.runsBits(width) < rawBits) {
            ok = packer.writeRuns(writer, width);
        } else {
            ok = writer.write(1, 0);
            for (std::int32_t x = 0; x < width && ok; ++x)
                ok = writer.write(bpp, values[x]);
        }
        if (!ok)
            status = re::packDoesNotFit;
    }
    // Up to the swap at the end nothing in the bitmap has changed, so any failure leaves it plain
    // and usable.
    if (status != re::ok) {
        release();
        return status;
    }
    const std::int32_t bytes = std::int32_t((writer.bitCount() + 7) / 8);
    const std::int32_t extra = (format & refmt::palette) ? 4 : 0;
    auto* block = static_cast<std::uint8_t*>(reAlloc(std::uint32_t(bytes + extra)));
    if (block == nullptr) {
        release();
        return re::noMemory;
    }
    std::memcpy(block, encoded, std::size_t(bytes));
    // The palette word must be copied while stride and format still describe the old block, since
    // dataSize depends on both.
    if (extra != 0)
        std::memcpy(block + bytes, data + dataSize(), 4);
    release();
    reFree(data);
    // These three change together: stride now means the length of all records, and the packed flag
    // is what makes dataSize read it that way.
    data = block;
    stride = bytes;
    format |= refmt::packed;
    return re::ok;
}

// ---- emboldening and sub-pixels ----------------------------------------------

ReStatus ReBitmap::embolden() {
    if (bitsPerPixel() != 1)
        return re::notDone;
    // Widening in place needs a spare bit at the end of each row: width 10 in a stride of 2 fits,
    // width 16 does not.
    if (format == 0 && width < std::int64_t(stride) * 8) {
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* row = data + std::size_t(y) * std::size_t(stride);
            // Goes from right to left so that row[i - 1] still holds its old bits when its last
            // one is carried over. The bytes 0x41 0x00 become 0x61 0x80.
            for (std::int32_t i = stride - 1; i >= 0; --i) {
                std::uint8_t b = row[i];
                b |= std::uint8_t(b >> 1);
                if (i > 0 && (row[i - 1] & 1))
                    b |= 0x80;
                row[i] = b;
            }
        }
        ++width;
        return re::ok;
    }
    // A new bitmap of the same kind, one pixel wider: every pixel that is not
    // background is set at x and x + 1.
    const bool wasPacked = isPacked();
    const std::int32_t plainFormat = format & ~refmt::packed;
    ReStatus status;
    ReBitmap* wider = reBitmapCreate(status, plainFormat, width + 1, height, 0, nullptr);
    if (wider == nullptr)
        return status;
    const std::uint32_t bg = background();
    if (bg != 0)
        wider->fill(bg);
    // The iterator also reads packed rows, which getPixel does not, so one loop serves both kinds.
    RePixelIterator it;
    if (!it.init(*this, {0, 0}, nullptr, nullptr)) {
        reBitmapDestroy(wider);
        return re::noMemory;
    }
    while (it.next()) {
        // Background is skipped, not copied: writing it would erase the pixel that the left
        // neighbour has just spread into this column.
        if (it.value == bg)
            continue;
        wider->setPixel(it.x, it.y, it.value);
        wider->setPixel(it.x + 1, it.y, it.value);
    }
    if (format & refmt::palette)
        std::memcpy(wider->data + wider->dataSize(), data + dataSize(), 4);
    // The old block goes only after its pixels and palette word have been copied. Then this bitmap
    // takes over the new one, and the pointer in wider is cleared so that the block has a single
    // owner.
    freeData();
    data = wider->data;
    stride = wider->stride;
    format = plainFormat;
    ++width;
    wider->data = nullptr;
    delete wider;
    if (wasPacked)
        pack(nullptr);  // when packing fails the bitmap stays valid, unpacked
    return re::ok;
}

ReStatus ReBitmap::toSubpixel() {
    if (isPacked())
        return re::packedRefused;
    // Only the width and format are reinterpreted; the bytes and stride stay. The division drops a
    // remainder, so a width of 31 becomes 10 and fromSubpixel returns 30. Other formats are left
    // as they are and still report success.
    if (format == 0) {
        format = 66;
        width /= 3;
    }
    return re::ok;
}

ReStatus ReBitmap::fromSubpixel() {
    if (isPacked())
        return re::packedRefused;
    if (format == 66) {
        format = 0;
        width *= 3;
    }
    return re::ok;
}

ReStatus ReBitmap::setPaletteReference(std::uint32_t value) {
    if (!(format & refmt::palette))
        return re::noPalette;
    // Written byte by byte, highest first, because the word follows the pixels at whatever offset
    // they end and may be unaligned. The data must be present.
    std::uint8_t* word = data + dataSize();
    for (int i = 0; i < 4; ++i)
        word[i] = std::uint8_t(value >> (24 - 8 * i));
    return re::ok;
}

std::uint32_t ReBitmap::paletteReference() const {
    if (!(format & refmt::palette) || data == nullptr)
        return 0;
    const std::uint8_t* word = data + dataSize();
    return (std::uint32_t(word[0]) << 24) | (std::uint32_t(word[1]) << 16) | (std::uint32_t(word[2]) << 8) | word[3];
}

const ReColourTable* ReBitmap::colourTable() const {
    std::uint32_t id = paletteReference();
    // Both 0 and the environment id give null, so callers must allow for no table. Any other id
    // has to name a colour table, because the cast does not check the type.
    return id != 0 && id != kReEnvironmentId ? static_cast<const ReColourTable*>(reLookupObject(id)) : nullptr;
}

// ---- blending ----------------------------------------------------------------

namespace {

// Scales the coverage by the source's transparency and the top byte of the
// result; the shared first steps of both blends.
std::int32_t applyTransparency(std::int32_t c, std::uint32_t source) {
    // The top byte is transparency, not opacity: 0 leaves the coverage alone and 255 removes it.
    // Transparency 155 with coverage 51 gives 100 * 51 / 255 = 20.
    std::int32_t t = std::int32_t(source >> 24);
    if (t != 0)
        c = c == 255 ? 255 - t : reDiv255((255 - t) * c);
    return c;
}

std::uint32_t channel(std::uint32_t c, int shift) { return (c >> shift) & 0xFF; }

} // namespace

std::uint32_t reBlendArgb(std::uint32_t source, std::uint32_t destination, std::int32_t c, std::int32_t level) {
    if (c == 0 || level == 0 || (source >> 24) == 0xFF)
        return destination;
    if (level < 255)
        c = reDiv255(c * level);
    c = applyTransparency(c, source);
    std::uint32_t top = 0;
    // The destination loses transparency as more is drawn over it: 200 under a coverage of 51
    // becomes 200 * 204 / 255 = 160.
    if ((source >> 24) != 0 || (destination >> 24) != 0)
        top = std::uint32_t(reDiv255(std::int32_t(destination >> 24) * (255 - c))) << 24;
    if (c == 255)
        return top | (source & 0xFFFFFF);
    std::uint32_t result = top;
    for (int shift : {16, 8, 0}) {
        std::int32_t s = std::int32_t(channel(source, shift)), d = std::int32_t(channel(destination, shift));
        // Moves each channel from destination to source by c / 255: from 0 towards 255 with c = 51
        // gives 51.
        result |= std::uint32_t((d + reDiv255(c * (s - d))) & 0xFF) << shift;
    }
    return result;
}

std::uint32_t reBlendArgbSubpixel(std::uint32_t source, std::uint32_t destination, std::int32_t coverage,
                                  std::int32_t red, std::int32_t green, std::int32_t blue) {
    if (coverage == 0)
        return destination;
    // The overall coverage decides the transparency byte, while the three weights drive their own
    // channels. A fully transparent source makes c and so the weights 0, which returns the
    // destination unchanged.
    std::int32_t c = applyTransparency(coverage, source);
    std::uint32_t top = 0;
    if ((source >> 24) != 0 || (destination >> 24) != 0)
        top = std::uint32_t(reDiv255(std::int32_t(destination >> 24) * (255 - c))) << 24;
    if (c != 255) {
        red = reDiv255(red * c);
        green = reDiv255(green * c);
        blue = reDiv255(blue * c);
    }
    auto mix = [&](int shift, std::int32_t k) {
        std::int32_t s = std::int32_t(channel(source, shift)), d = std::int32_t(channel(destination, shift));
        return std::uint32_t((d + reDiv255(k * (s - d))) & 0xFF) << shift;
    };
    std::int32_t sb = std::int32_t(channel(source, 0)), db = std::int32_t(channel(destination, 0));
    // Divides by 255 with shifts, and relies on right shifts of negative numbers rounding down.
    // Destination 200, source 100 and weight 51 give (5100 + 20 + 128) >> 8 = 20, so blue becomes
    // 180.
    std::int32_t b = db - ((blue * (db - sb) - (((sb - db) * blue) >> 8) + 128) >> 8);
    return top | mix(16, red) | mix(8, green) | std::uint32_t(b & 0xFF);
}

} // namespace tarnel::jvm
