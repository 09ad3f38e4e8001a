#include "Rowwise16BitColourLcdDriver.h"

#include "LcdColour.h"
#include "LcdDescription.h"
#include "api/Exports.h"
#include "module/Option.h"
#include "module/OptionSet.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

TARNEL_REGISTER_IMPLEMENTATION(Rowwise16BitColourLcdDriver);

using namespace tarnel;

namespace {

const char* const kSource = "src/display/Rowwise16BitColourLcdDriver";

// An RGB565 pixel widens to 8 bits a channel by repeating each channel's
// top bits below it: blue (b << 3 | b >> 2), green (g << 2 | g >> 4), red
// likewise. Every output bit comes from one bit of either the low or the
// high byte of the pixel, so the blue, green, red word (blue lowest) is the
// OR of one entry for each byte.
struct Rgb565Tables {
    std::uint32_t low[256];
    std::uint32_t high[256];
};

constexpr Rgb565Tables makeRgb565Tables() {
    Rgb565Tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned lowByte = b, highByte = b << 8;
        t.low[b] = (((lowByte & 0x1F) << 3) | ((lowByte >> 2) & 7)) | ((lowByte >> 3) & 0xFC) << 8;
        t.high[b] = (((highByte >> 3) & 0xFC) | ((highByte >> 9) & 3)) << 8 |
                    (((highByte >> 8) & 0xF8) | (highByte >> 13)) << 16;
    }
    return t;
}

constexpr Rgb565Tables kRgb565 = makeRgb565Tables();

// Stored byte by byte, blue first.
static_assert(std::endian::native == std::endian::little);

inline std::uint32_t toBgrWord(std::uint16_t p) { return kRgb565.low[p & 0xFF] | kRgb565.high[p >> 8]; }

// Converts `count` pixels to blue, green, red bytes; each pixel's store
// reaches one byte past it.
void convertRowPlain(const std::uint16_t* row, int count, std::uint8_t* out) {
    for (int j = 0; j < count; ++j, out += 3) {
        const std::uint32_t word = toBgrWord(row[j]);
        std::memcpy(out, &word, 4);
    }
}

#if defined(__x86_64__)
// The same, eight pixels at a time: each channel is widened in a 16-bit
// element of the vector, the channels are paired into words, and a byte
// shuffle packs each pixel into three bytes. The stores reach four bytes
// past the converted pixels.
__attribute__((target("ssse3"))) void convertRowShuffled(const std::uint16_t* row, int count, std::uint8_t* out) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i blue = _mm_set1_epi16(0x1F), low3 = _mm_set1_epi16(7), top6 = _mm_set1_epi16(0xFC),
                  low2 = _mm_set1_epi16(3), top5 = _mm_set1_epi16(0xF8);
    int j = 0;
    for (; j + 8 <= count; j += 8, out += 24) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        const __m128i b = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(p, blue), 3),
                                       _mm_and_si128(_mm_srli_epi16(p, 2), low3));
        const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 3), top6),
                                       _mm_and_si128(_mm_srli_epi16(p, 9), low2));
        const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 8), top5), _mm_srli_epi16(p, 13));
        const __m128i blueGreen = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_shuffle_epi8(_mm_unpacklo_epi16(blueGreen, r), pack));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12),
                         _mm_shuffle_epi8(_mm_unpackhi_epi16(blueGreen, r), pack));
    }
    convertRowPlain(row + j, count - j, out);
}
#endif

void convertRow(const std::uint16_t* row, int count, std::uint8_t* out) {
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
        convertRowShuffled(row, count, out);
        return;
    }
#endif
    convertRowPlain(row, count, out);
}

} // namespace

Rowwise16BitColourLcdDriver::Rowwise16BitColourLcdDriver(OptionSet& options)
    // Four bytes more than the screen: pixels are stored as whole words.
    : lcd_(Lcd::instance()), buffer_(std::size_t{lcd_.width} * lcd_.height * 3 + 4) {
    requiresBacklight_ = optionCast<bool>(options.findOption("requires-backlight")).getValue();
    const bool subpixelMasking = optionCast<bool>(options.findOption("subpixel-masking")).getValue();
    std::uint32_t type = LCD_TYPE_COLOUR;
    type |= requiresBacklight_ ? std::uint32_t{LCD_TYPE_REQUIRES_BACKLIGHT} : 0;
    type |= subpixelMasking ? 0 : std::uint32_t{LCD_TYPE_NO_SUBPIXEL_MASKING};
    publishLcdHwDescription(lcd_, {type, 16, 23, 19, 0});
}

void Rowwise16BitColourLcdDriver::lcdSetPowerSavingModeSync(std::uint32_t mode, std::uint32_t flag) {
    if (mode != 2) {
        ::LogPrint(1, kSource, 195, "Unsupported LCD power saving mode requested");
        return;
    }
    lcd_.setDisplayOn(flag == 0);
}

void Rowwise16BitColourLcdDriver::lcdHwSetBackLight(std::uint32_t on) {
    if (requiresBacklight_) {
        lcdSetPowerSavingModeSync(2, on == 0 ? 1 : 0);
    }
}

void Rowwise16BitColourLcdDriver::convertRgb565Rectangle(int x, int y, int w, int h, const std::uint16_t* source,
                                                         int rowLength) {
    if (rowLength == 0) {
        rowLength = w;
    }
    std::uint8_t* out = buffer_.data();
    if (source == nullptr) {
        std::memset(out, 0xFF, std::size_t(w) * h * 3);
    } else {
        for (int i = 0; i < h; ++i) {
            const std::uint16_t* row = source + std::size_t(i) * rowLength;
            // What a row's stores write past it is overwritten by the next
            // row, or lands in the spare bytes after the screen.
            convertRow(row, w, out);
            out += std::size_t(w) * 3;
        }
    }
    lcd_.update(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(w),
                static_cast<std::uint16_t>(h), buffer_.data());
}

void Rowwise16BitColourLcdDriver::lcdBitBltToLcdColour(void* bitmap, std::int32_t x, std::int32_t y, std::int32_t w,
                                                       std::int32_t h) {
    const auto* frame = static_cast<const LcdBitmap*>(bitmap);
    if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > lcd_.width || y + h > lcd_.height || frame == nullptr ||
        x + w > frame->width || y + h > frame->height) {
        ::LogPrint(2, kSource, 92, "LcdBitBltToLcdColour values out of range");
        return;
    }
    if (w == 0 || h == 0) {
        return;
    }
    const auto* source = static_cast<const std::uint16_t*>(frame->data) + std::size_t(y) * frame->width + x;
    const colour_lcd::OverlayLists& lists = colour_lcd::overlayLists();
    if (lists.ordered == nullptr || lists.ordered[0] == nullptr) {
        convertRgb565Rectangle(x, y, w, h, source, frame->width);
        return;
    }
    for (int i = 0; i < h; ++i, source += frame->width) {
        const int row = y + i;
        if (row >= lists.height || lists.rowCounts[row] == 0) {
            convertRgb565Rectangle(x, row, w, 1, source, 0);
        } else {
            std::memcpy(lists.lineBuffer + x, source, std::size_t(w) * 2);
            ApplyOverlayToBuf(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(row),
                              static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
            convertRgb565Rectangle(x, row, w, 1, lists.lineBuffer + x, 0);
        }
    }
}

void Rowwise16BitColourLcdDriver::drawOverlayOnScreen(void* recordPointer) {
    const auto* record = static_cast<const OverlayRecord*>(recordPointer);
    const colour_lcd::OverlayLists& lists = colour_lcd::overlayLists();
    if (record == nullptr || record->saveUnder == nullptr || lists.lineBuffer == nullptr) {
        return;
    }
    const int screenW = lists.width;
    const int screenH = lists.height;
    // Where the record's first pixel lies in its save-under buffer, and the
    // buffer's pitch.
    int pitch = record->width;
    int firstColumn = 0;
    int firstRow = 0;
    if (colour_lcd::isStatusIconRecord(record)) {
        pitch = colour_lcd::kIconAreaWidth;
        firstColumn = record->x - (screenW - colour_lcd::kIconAreaWidth);
    } else if (colour_lcd::isHourglassRecord(record)) {
        pitch = colour_lcd::kHourglassArea;
        firstRow = record->y - (screenH - colour_lcd::kHourglassArea) / 2;
        firstColumn = record->x - (screenW - colour_lcd::kHourglassArea) / 2;
    }
    if (firstColumn < 0 || firstRow < 0) {
        return;
    }
    // Only the part on the screen is drawn.
    const int width = std::min<int>(record->width, screenW - record->x);
    const int height = std::min<int>(record->height, screenH - record->y);
    const std::uint16_t* source = record->saveUnder + std::size_t(firstRow) * pitch + firstColumn;
    for (int i = 0; i < height && width > 0; ++i, source += pitch) {
        const int row = record->y + i;
        if (lists.rowCounts[row] == 0) {
            convertRgb565Rectangle(record->x, row, width, 1, source, 0);
        } else {
            std::memcpy(lists.lineBuffer + record->x, source, std::size_t(width) * 2);
            ApplyOverlayToBuf(record->x, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height));
            convertRgb565Rectangle(record->x, row, width, 1, lists.lineBuffer + record->x, 0);
        }
    }
}
