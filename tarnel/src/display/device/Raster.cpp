/*
 * Draws, copies and blends rectangles of RGB565 pixels and unpacks 1-bit pictures, straight in the
 * caller's buffers. Fill and invert go through forEachRun, which joins rows lying back to back and
 * leaves the split into single pixels, pairs and groups to run32. The mask-driven routines share
 * forEachMasked, which moves a MaskCursor along with the destination row and lets a lambda decide
 * what happens to the pixel. No state outlives a call, so calls affect each other only through the
 * buffers they share.
 */
#include "Raster.h"

#include <cstring>

namespace tarnel::raster {

namespace {

inline void store32(std::uint16_t* p, std::uint32_t value) {
    std::memcpy(p, &value, sizeof value);
}

inline std::uint32_t load32(const std::uint16_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A pixel pointer is normally 2-byte aligned, so a false result means that one single pixel
// reaches the next 4-byte boundary.
inline bool aligned4(const std::uint16_t* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 3) == 0;
}

// The 32-bit steps of fill and invert: one word (two pixels), or a group
// of eight words (sixteen pixels).
class FillWords {
public:
    // Both halves of the word hold the same colour, 0x1234 giving 0x12341234, so the byte order of
    // the machine does not matter.
    explicit FillWords(std::uint16_t c) {
        const std::uint32_t pair = (std::uint32_t{c} << 16) | c;
        for (std::uint32_t& word : group_) {
            word = pair;
        }
    }
    void operator()(std::uint16_t* p) const { store32(p, group_[0]); }
    void group(std::uint16_t* p) const { std::memcpy(p, group_, sizeof group_); }

private:
    std::uint32_t group_[8];
};

// Complementing a whole word equals complementing its two pixels, because no carry passes between
// them.
struct InvertWords {
    void operator()(std::uint16_t* p) const { store32(p, ~load32(p)); }
    void group(std::uint16_t* p) const {
        std::uint32_t words[8];
        std::memcpy(words, p, sizeof words);
        for (std::uint32_t& word : words) {
            word = ~word;
        }
        std::memcpy(p, words, sizeof words);
    }
};

// One run of fill or invert: a single pixel up to a 4-byte boundary, then
// groups of sixteen pixels as eight 32-bit accesses, pairs below sixteen, and
// a last single pixel.
template <typename Single, typename Word>
inline void run32(std::uint16_t* p, std::size_t count, Single single, const Word& word) {
    // The count test keeps an empty run from writing a pixel at an unaligned start.
    if (count != 0 && !aligned4(p)) {
        single(p);
        ++p;
        --count;
    }
    while (count >= 2) {
        // For 38 pixels from an unaligned start: 1 single, two groups (32), two pairs (4) and 1
        // last single. Pixels and words must be treated alike by both functors, or the result
        // would depend on the alignment.
        if (count < 16) {
            word(p);
            p += 2;
            count -= 2;
        } else {
            word.group(p);
            p += 16;
            count -= 16;
        }
    }
    if (count == 1) {
        single(p);
    }
}

template <typename Single, typename Word>
void forEachRun(std::uint16_t* dst, std::uint32_t stride, std::uint32_t offset, std::uint32_t width,
                std::uint32_t height, Single single, const Word& word) {
    if (width == 0 || height == 0) {
        return;
    }
    std::uint16_t* p = dst + offset;
    // Without a gap between rows the rectangle is one long run, so the edge handling happens once
    // instead of per row. The product is formed in std::size_t, because width times height may
    // exceed 32 bits.
    if (stride == width) {
        run32(p, std::size_t{width} * height, single, word);
        return;
    }
    for (std::uint32_t i = 0; i < height; ++i, p += stride) {
        run32(p, width, single, word);
    }
}

// Walks the entries of one mask row, `Bits` bits each, from an entry offset.
template <unsigned Bits>
class MaskCursor {
public:
    static constexpr unsigned kPerWord = 32 / Bits;
    // The separate case for 32 bits avoids shifting a 32-bit value by its full width, which is
    // undefined.
    static constexpr std::uint32_t kEntryMask = Bits == 32 ? ~0u : (1u << Bits) - 1;

    // Loads the first word at once, so the row must have at least one entry to read. With 4-bit
    // entries and offset 10, there are 8 entries per word: reading starts in word 1 at shift 8.
    MaskCursor(const std::uint32_t* row, std::uint32_t entryOffset, std::uint32_t invert)
        : word_(row + entryOffset / kPerWord), shift_((entryOffset % kPerWord) * Bits), invert_(invert),
          current_(*word_ ^ invert) {}

    // Expects the current word to be loaded, which take() ensures. Bits must divide 32, so that
    // shift_ lands exactly on 32 at the end of a word; the step to the next word only marks it as
    // not loaded.
    std::uint32_t next() {
        std::uint32_t entry = (current_ >> shift_) & kEntryMask;
        shift_ += Bits;
        if (shift_ == 32) {
            shift_ = 0;
            ++word_;
            loaded_ = false;
        }
        return entry;
    }

    // Reads the next word only when an entry of it is wanted, so a row never
    // reads past its last used word.
    std::uint32_t take() {
        if (!loaded_) {
            current_ = *word_ ^ invert_;
            loaded_ = true;
        }
        return next();
    }

private:
    // The constructor computes current_ from word_, and members are initialised in the order of
    // declaration, so word_ has to stay ahead of current_.
    const std::uint32_t* word_;
    unsigned shift_;
    std::uint32_t invert_;
    std::uint32_t current_;
    bool loaded_ = true;
};

inline unsigned blue(std::uint32_t p) { return p & 0x1F; }
inline unsigned green(std::uint32_t p) { return (p >> 5) & 0x3F; }
inline unsigned red(std::uint32_t p) { return (p >> 11) & 0x1F; }
// The channels are not masked here: red and blue must be at most 31 and green at most 63, or they
// would spill into their neighbours.
inline std::uint16_t pack(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint16_t>((r << 11) | (g << 5) | b);
}

// Blends c over p with alphas (ab, ag, ar) out of 1 << Shift.
template <unsigned Shift>
inline std::uint16_t blend(std::uint32_t c, std::uint32_t p, unsigned ab, unsigned ag, unsigned ar) {
    // The alphas must not exceed kOne, or the unsigned kOne - alpha would wrap. The two weights
    // add up to kOne, so a result stays between the two channel values and fits its field. With
    // Shift 4 and alpha 15, 31 over 0 gives 465 >> 4 = 29; alpha 0 returns the old pixel exactly.
    constexpr unsigned kOne = 1u << Shift;
    unsigned b = (blue(c) * ab + blue(p) * (kOne - ab)) >> Shift;
    unsigned g = (green(c) * ag + green(p) * (kOne - ag)) >> Shift;
    unsigned r = (red(c) * ar + red(p) * (kOne - ar)) >> Shift;
    return pack(r, g, b);
}

// Row by row with a mask cursor per row: visit(dstPixel, column, entry).
template <unsigned Bits, typename Visit>
void forEachMasked(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask,
                   std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height,
                   std::uint32_t invert, Visit visit) {
    // Must come before any cursor is built, since building one already reads a mask word.
    if (width == 0) {
        return;
    }
    std::uint16_t* row = dst + dstOffset;
    const std::uint32_t* maskRow = mask;
    for (std::uint32_t i = 0; i < height; ++i, row += dstStride, maskRow += maskStride) {
        MaskCursor<Bits> cursor(maskRow, maskOffset, invert);
        for (std::uint32_t j = 0; j < width; ++j) {
            // The visitor also receives the row number i, which the image variants need to find
            // the matching source pixel.
            visit(row + j, i, j, cursor.take());
        }
    }
}

} // namespace

void fillC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
             std::uint32_t height, std::uint32_t colour) {
    const std::uint16_t c = static_cast<std::uint16_t>(colour);
    forEachRun(dst, dstStride, dstOffset, width, height, [c](std::uint16_t* p) { *p = c; }, FillWords(c));
}

void invertC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
               std::uint32_t height) {
    // Each channel turns into its complement: a red or blue value v becomes 31 - v, a green one 63
    // - v.
    forEachRun(
        dst, dstStride, dstOffset, width, height, [](std::uint16_t* p) { *p = static_cast<std::uint16_t>(~*p); },
        InvertWords());
}

void copyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset, std::uint16_t* dst,
             std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return;
    }
    const std::uint16_t* s = src + srcOffset;
    std::uint16_t* d = dst + dstOffset;
    const std::size_t bytes = std::size_t{width} * sizeof(std::uint16_t);
    // memmove copies each row as a whole, whichever way the row overlaps
    // itself; the row order keeps rows moved down from overwriting their
    // own source.
    if (reinterpret_cast<std::uintptr_t>(s) < reinterpret_cast<std::uintptr_t>(d)) {
        // The test reads i before lowering it, so the unsigned counter runs from height - 1 down
        // to 0 and then stops. The order protects overlapping rows when both strides are equal, as
        // in a move within one raster.
        for (std::uint32_t i = height; i-- > 0;) {
            std::memmove(d + std::size_t{i} * dstStride, s + std::size_t{i} * srcStride, bytes);
        }
    } else {
        for (std::uint32_t i = 0; i < height; ++i) {
            std::memmove(d + std::size_t{i} * dstStride, s + std::size_t{i} * srcStride, bytes);
        }
    }
}

void transparentCopyC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                        std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t width,
                        std::uint32_t height, std::uint32_t key) {
    if (width == 0 || height == 0) {
        return;
    }
    // Cut to 16 bits like a pixel; otherwise a key with upper bits set could not match in the
    // comparison below.
    const std::uint16_t k = static_cast<std::uint16_t>(key);
    const std::uint16_t* s = src + srcOffset;
    std::uint16_t* d = dst + dstOffset;
    // Backwards (last row first, each from its end) when the source lies
    // below the destination, so a move down or right keeps its source.
    const bool backwards = reinterpret_cast<std::uintptr_t>(s) < reinterpret_cast<std::uintptr_t>(d);
    for (std::uint32_t n = 0; n < height; ++n) {
        const std::uint32_t i = backwards ? height - 1 - n : n;
        const std::uint16_t* sr = s + std::size_t{i} * srcStride;
        std::uint16_t* dr = d + std::size_t{i} * dstStride;
        // The column order matters here because pixels are moved one by one. Moving columns 0 to 3
        // right by one must read column 2 before column 2 is overwritten with column 1, hence the
        // run from the right end.
        for (std::uint32_t m = 0; m < width; ++m) {
            const std::uint32_t j = backwards ? width - 1 - m : m;
            // Where the source holds the key, the destination keeps its pixel.
            if (sr[j] != k) {
                dr[j] = sr[j];
            }
        }
    }
}

void imageTransparentC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                         std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                         const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                         std::uint32_t width, std::uint32_t height, std::uint32_t invert) {
    const std::uint16_t* s = src + srcOffset;
    // An invert word of 0xFFFFFFFF swaps the roles of the mask bits, so the pixels under 0 bits
    // are copied instead.
    forEachMasked<1>(dst, dstStride, dstOffset, mask, maskStride, maskOffset, width, height, invert,
                     [s, srcStride](std::uint16_t* d, std::uint32_t i, std::uint32_t j, std::uint32_t bit) {
                         if (bit != 0) {
                             *d = s[std::size_t{i} * srcStride + j];
                         }
                     });
}

void globalAlphaBlendC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, std::uint32_t alpha,
                         std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
    if (width == 0) {
        return;
    }
    // With one alpha and one colour each channel's result depends only on
    // that channel of the pixel: three small tables, already in place.
    const unsigned a = alpha & 0xFF;
    // Green has 6 bits and needs 64 entries, red and blue need 32. Building them costs the same
    // for any rectangle and saves the multiplications per pixel. An alpha of 256 is cut to 0 and
    // leaves the pixels as they are.
    std::uint16_t redOut[32], greenOut[64], blueOut[32];
    for (unsigned v = 0; v < 64; ++v) {
        // For a colour with green 63 and a = 128, a pixel with green 0 gets 63 * 128 >> 8 = 31,
        // stored shifted left by 5. The weights add up to 256, so the result cannot leave its 6
        // bits.
        greenOut[v] = static_cast<std::uint16_t>(((green(colour) * a + v * (256 - a)) >> 8) << 5);
        // The loop runs to 64 for green, so this test keeps the two shorter tables from being
        // overrun.
        if (v < 32) {
            redOut[v] = static_cast<std::uint16_t>(((red(colour) * a + v * (256 - a)) >> 8) << 11);
            blueOut[v] = static_cast<std::uint16_t>((blue(colour) * a + v * (256 - a)) >> 8);
        }
    }
    std::uint16_t* row = dst + dstOffset;
    for (std::uint32_t i = 0; i < height; ++i, row += dstStride) {
        for (std::uint32_t j = 0; j < width; ++j) {
            const unsigned p = row[j];
            // The table entries occupy separate bit fields, so OR joins them without further
            // shifts. Red needs no mask, as a 16-bit pixel shifted by 11 is at most 31.
            row[j] = static_cast<std::uint16_t>(redOut[p >> 11] | greenOut[(p >> 5) & 0x3F] | blueOut[p & 0x1F]);
        }
    }
}

void alphaBlendC16(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset, const std::uint32_t* mask,
                   std::uint32_t maskStride, std::uint32_t maskOffset, std::uint32_t width, std::uint32_t height,
                   std::uint32_t colour, std::uint32_t invert) {
    // One 4-bit entry weights all three channels, eight pixels to a mask word. An entry of at most
    // 15 out of 16 means that a sixteenth of the old pixel remains even at the strongest setting.
    forEachMasked<4>(dst, dstStride, dstOffset, mask, maskStride, maskOffset, width, height, invert,
                     [colour](std::uint16_t* d, std::uint32_t, std::uint32_t, std::uint32_t a) {
                         *d = blend<4>(colour, *d, a, a, a);
                     });
}

void imageAlphaBlendC16(const std::uint16_t* src, std::uint32_t srcStride, std::uint32_t srcOffset,
                        std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                        const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                        std::uint32_t width, std::uint32_t height, std::uint32_t invert) {
    const std::uint16_t* s = src + srcOffset;
    // Source and destination are indexed by the same row and column, each with its own stride; the
    // mask offset has no effect on which source pixel is read.
    forEachMasked<4>(dst, dstStride, dstOffset, mask, maskStride, maskOffset, width, height, invert,
                     [s, srcStride](std::uint16_t* d, std::uint32_t i, std::uint32_t j, std::uint32_t a) {
                         *d = blend<4>(s[std::size_t{i} * srcStride + j], *d, a, a, a);
                     });
}

void componentAlphaBlend(std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                         const std::uint32_t* mask, std::uint32_t maskStride, std::uint32_t maskOffset,
                         std::uint32_t width, std::uint32_t height, std::uint32_t colour, std::uint32_t invert) {
    // Two entries share a mask word, the low half first. The entry 0x0F80 gives blue alpha 0,
    // green 8 and red 15; bits 12 to 15 are ignored.
    forEachMasked<16>(dst, dstStride, dstOffset, mask, maskStride, maskOffset, width, height, invert,
                      [colour](std::uint16_t* d, std::uint32_t, std::uint32_t, std::uint32_t e) {
                          *d = blend<4>(colour, *d, e & 0xF, (e >> 4) & 0xF, (e >> 8) & 0xF);
                      });
}

void convertMonochromeToColour(const std::uint8_t* src, std::uint32_t srcStride, std::uint32_t srcBitOffset,
                               std::uint16_t* dst, std::uint32_t dstStride, std::uint32_t dstOffset,
                               std::uint32_t width, std::uint32_t height, std::uint32_t onColour,
                               std::uint32_t offColour, std::uint32_t direction) {
    if (direction > 1 || width == 0 || height == 0) {
        return;
    }
    const std::uint16_t on = static_cast<std::uint16_t>(onColour);
    const std::uint16_t off = static_cast<std::uint16_t>(offColour);
    // Direction 0: lines are rows, bits step along a row. Direction 1: lines
    // are columns, bits step down a column.
    const std::uint32_t lines = direction == 0 ? height : width;
    // The loops below are the same for both directions; only the counts and steps are exchanged.
    // For width 3, height 8 and stride 100, direction 1 reads 3 lines of 8 bits, stepping 100
    // pixels per bit and 1 pixel per line.
    const std::uint32_t bits = direction == 0 ? width : height;
    const std::size_t lineStep = direction == 0 ? dstStride : 1;
    const std::size_t bitStep = direction == 0 ? 1 : dstStride;
    // Whole bytes of the bit offset are skipped here and the rest is applied per line: offset 11
    // starts at bit 3 of byte 1.
    const std::uint8_t* line = src + srcBitOffset / 8;
    std::uint16_t* out = dst + dstOffset;
    // The source stride counts bytes while lineStep counts pixels. Each line starts again at the
    // same bit position, so lines do not follow on from each other's last bit.
    for (std::uint32_t l = 0; l < lines; ++l, line += srcStride, out += lineStep) {
        const std::uint8_t* byte = line;
        unsigned bit = srcBitOffset % 8;
        std::uint16_t* p = out;
        for (std::uint32_t k = 0; k < bits; ++k, p += bitStep) {
            *p = ((*byte >> bit) & 1) != 0 ? on : off;
            // Bits are taken from the lowest upwards. The pointer may step past the last byte of a
            // line, but that byte is read only if another bit is due.
            if (++bit == 8) {
                bit = 0;
                ++byte;
            }
        }
    }
}

void monochromeTranspose(const std::uint8_t* src, std::uint32_t srcStride, std::uint8_t* dst,
                         std::uint32_t dstStride, std::uint32_t width, std::uint32_t height) {
    // The loop below only sets bits, so zeros depend on this clearing. It also means that source
    // and destination must not overlap.
    std::memset(dst, 0, std::size_t{dstStride} * height);
    // One source byte covers eight rows of one column, so the work goes in bands of eight rows,
    // visiting the columns from left to right within a band.
    for (std::uint32_t band = 0; band < height; band += 8) {
        const std::uint8_t* column = src + band / 8;
        for (std::uint32_t i = 0; i < width; ++i, column += srcStride) {
            const std::uint8_t bits = *column;
            // An empty byte has nothing to set in the cleared destination.
            if (bits == 0) {
                continue;
            }
            const std::uint8_t setBit = static_cast<std::uint8_t>(1u << (i % 8));
            // The second test drops the surplus bits of the last band: with height 12, the band at
            // row 8 uses bits 0 to 3, and no row past the cleared area is written.
            for (std::uint32_t k = 0; k < 8 && band + k < height; ++k) {
                if ((bits >> k) & 1) {
                    // For column 10 and bit 3 of the band at row 8, this sets bit 2 of byte 1 in
                    // row 11.
                    dst[std::size_t{band + k} * dstStride + i / 8] |= setBit;
                }
            }
        }
    }
}

} // namespace tarnel::raster
