/*
 * Walks a clipped bitmap one row at a time through a single buffer of decoded values. init sets
 * the bounds and the skip value, next decodes a row when it first needs it and publishes a
 * position and value, and toColour and isTransparent then interpret that value, so they are
 * meaningful only after next has returned true. The bitmap is kept by pointer and must outlive the
 * walk.
 */
#include "RePixelIterator.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

// round(k x 255 / 9) for k = 0..9.
constexpr std::int32_t kNinths[10] = {0, 28, 57, 85, 113, 142, 170, 198, 227, 255};

// The weighted sum (1, 2, 3, 2, 1) of the five bits centred on bit `centre`.
std::int32_t windowSum(std::uint32_t window, int centre) {
    // The weights add up to 9, so the sum is always a valid index into kNinths.
    static constexpr int kWeights[5] = {1, 2, 3, 2, 1};
    std::int32_t k = 0;
    for (int i = 0; i < 5; ++i) {
        int bit = centre + 2 - i;
        if (bit >= 0 && bit < 32 && ((window >> bit) & 1))
            k += kWeights[i];
    }
    return k;
}

} // namespace

RePixelIterator::~RePixelIterator() { reFree(rowValues_); }

bool RePixelIterator::init(const ReBitmap& bitmap, RePoint position, const RePaint* paint, const ReRect* clip) {
    // init may be called again on the same object; clearing the pointer after the free keeps the
    // early return below from leaving a stale buffer for the destructor.
    reFree(rowValues_);
    rowValues_ = nullptr;
    bitmap_ = &bitmap;
    // With a null paint the settings already held stay in force.
    if (paint != nullptr)
        paint_ = *paint;
    bpp_ = bitmap.bitsPerPixel();
    subpixel_ = (bitmap.format & refmt::subpixel) != 0;
    packed_ = bitmap.isPacked();
    table_ = bitmap.colourTable();
    origin_ = position;
    // Values are compared in raw form, hence the conversion of the background to 5-6-5 for 16
    // bits. The 64-bit type lets -1 mean no skipping without matching any 32-bit value.
    if ((bitmap.format & refmt::palette) != 0)
        skip_ = -1;
    else if (bitmap.isColour())
        skip_ = (paint_.skipBackground && (bpp_ == 16 || bpp_ == 24))
                    ? std::int64_t(bpp_ == 16 ? reArgbToRgb565(paint_.background) : (paint_.background & 0xFFFFFF))
                    : -1;
    else
        skip_ = 0;
    ReRect area{position.x, position.y, position.x + bitmap.width, position.y + bitmap.height};
    if (clip != nullptr)
        area.intersectWith(*clip);
    if (area.isEmpty() || bitmap.width <= 0 || bitmap.height <= 0 || bitmap.data == nullptr) {
        col0_ = col1_ = row0_ = row1_ = 0;
        pixelCount = 0;
        row_ = 0;
        return true;
    }
    // The bounds are in bitmap coordinates: a bitmap placed at x = -3 and clipped at 0 starts at
    // column 3, and next adds the origin back to report x = 0.
    col0_ = area.left - position.x;
    col1_ = area.right - position.x;
    row0_ = area.top - position.y;
    row1_ = area.bottom - position.y;
    // This is the area walked, so pixels that next skips are counted too.
    pixelCount = (col1_ - col0_) * (row1_ - row0_);
    // The buffer spans the full bitmap width even under a narrow clip, because packed rows are
    // decoded whole and subpixel windows read neighbours outside the clip.
    rowValues_ = static_cast<std::uint32_t*>(reAllocBytes(std::size_t(bitmap.width) * 4));
    if (rowValues_ == nullptr) {
        row1_ = row0_;
        pixelCount = 0;
        return false;
    }
    packedReader_ = ReBitReader(bitmap.data, packed_ ? bitmap.stride : 0);
    decodedRow_ = -1;
    row_ = row0_;
    // next increments the column before using it, so the walk starts one to the left.
    col_ = col0_ - 1;
    return true;
}

void RePixelIterator::decodePackedRow() {
    const std::int32_t width = bitmap_->width;
    const std::uint32_t background = bitmap_->background();
    // Shifting a 32-bit one by 32 is undefined, so that depth gets its mask directly.
    const std::uint32_t ones = bpp_ >= 32 ? 0xFFFFFFFFu : (1u << bpp_) - 1;
    ReBitReader& r = packedReader_;
    auto fillFrom = [&](std::int32_t from, std::uint32_t v) {
        for (std::int32_t i = from; i < width; ++i)
            rowValues_[i] = v;
    };
    if (r.exhausted()) {
        fillFrom(0, background);
        return;
    }
    // A leading 0 introduces a literal row, 1000 a background row, 1001 a row of all-ones values,
    // 101 a repeat and 11 alternating runs.
    if (r.read(1) == 0) {
        for (std::int32_t i = 0; i < width; ++i)
            rowValues_[i] = r.read(bpp_);
    } else if (r.read(1) == 0) {
        if (r.read(1) == 1)
            return;  // "101": the previous row's values stay
        fillFrom(0, r.read(1) == 0 ? background : ones);
    } else {
        bool foreground = r.read(1) == 1;
        const int bits = reBitLength(width - 1);
        std::int32_t i = 0;
        while (i < width && !r.exhausted()) {
            // Runs are stored less one, so none is empty and the loop always advances. A stored 5
            // at column 8 of a 10-pixel row means 6 pixels, cut to end at 10.
            std::int64_t run = std::int64_t(r.read(bits)) + 1;
            std::int32_t end = std::int32_t(std::min<std::int64_t>(width, i + run));
            // Foreground pixels carry their own values from two bits up; at one bit the run alone
            // implies 1.
            for (; i < end; ++i)
                rowValues_[i] = !foreground ? background : bpp_ >= 2 ? r.read(bpp_) : 1u;
            foreground = !foreground;
        }
        fillFrom(i, background);
    }
    // Running out of data replaces the whole row, including values already decoded.
    if (r.exhausted())
        fillFrom(0, background);
}

void RePixelIterator::decodeRow(std::int32_t row) {
    if (packed_) {
        // A repeat record in the first row has no predecessor, so the buffer starts as background.
        if (decodedRow_ < 0)
            std::fill(rowValues_, rowValues_ + bitmap_->width, bitmap_->background());
        // Packed rows have no index and may repeat the one before, so rows above the clip are
        // decoded as well: a walk starting at row 3 first decodes rows 0 to 2.
        while (decodedRow_ < row) {
            decodePackedRow();
            ++decodedRow_;
        }
        return;
    }
    const std::uint8_t* line = bitmap_->data + std::size_t(row) * std::size_t(bitmap_->stride);
    ReBitReader r(line, bitmap_->stride);
    for (std::int32_t i = 0; i < bitmap_->width; ++i)
        rowValues_[i] = r.read(bpp_);
    decodedRow_ = row;
}

std::uint32_t RePixelIterator::subpixelWindow(std::int32_t col) const {
    auto at = [&](std::int32_t c) -> std::uint32_t {
        return c >= 0 && c < bitmap_->width ? rowValues_[c] & 7 : 0;
    };
    // The nine bits are the left neighbour, the pixel and the right neighbour, three each; beyond
    // the bitmap's edges they are 0.
    return (at(col - 1) << 6) | (at(col) << 3) | at(col + 1);
}

bool RePixelIterator::next() {
    while (row_ < row1_) {
        if (++col_ >= col1_) {
            ++row_;
            col_ = col0_ - 1;
            continue;
        }
        if (decodedRow_ != row_)
            decodeRow(row_);
        // The skip test sees the whole window, so an unlit subpixel pixel beside a lit one is
        // still reported.
        std::uint32_t v = subpixel_ ? subpixelWindow(col_) : rowValues_[col_];
        if (skip_ >= 0 && std::int64_t(v) == skip_)
            continue;
        value = v;
        x = origin_.x + col_;
        y = origin_.y + row_;
        return true;
    }
    return false;
}

bool RePixelIterator::isTransparent() const {
    if (table_ != nullptr && bpp_ <= 8 && !subpixel_) {
        // The bound is clamped at zero so that a negative count does not turn into a huge unsigned
        // limit.
        if (value >= std::uint32_t(std::max(table_->count, 0)))
            return true;
        return (table_->colours[value] >> 24) == 0xFF;
    }
    return false;
}

std::uint32_t RePixelIterator::toColour(std::uint32_t destination) const {
    const std::uint32_t colour = paint_.colour;
    const std::int32_t level = paint_.level;
    auto throughCurve = [&](std::int32_t coverage) {
        return paint_.curve != nullptr ? std::int32_t(paint_.curve[coverage]) : coverage;
    };
    if (subpixel_) {
        // Each channel centres its filter one bit further right. A lone lit pixel has window
        // 000111000, giving sums 6, 7 and 6 and coverages 170, 198 and 170 before the curve.
        std::int32_t r = throughCurve(kNinths[windowSum(value, 5)]);
        std::int32_t g = throughCurve(kNinths[windowSum(value, 4)]);
        std::int32_t b = throughCurve(kNinths[windowSum(value, 3)]);
        return reBlendArgbSubpixel(colour, destination, level, r, g, b);
    }
    if (table_ != nullptr && bpp_ <= 8) {
        if (value >= std::uint32_t(std::max(table_->count, 0)))
            return destination;
        std::uint32_t c = table_->colours[value];
        if ((c >> 24) == 0xFF)
            return destination;
        // An opaque entry at full level replaces the destination, so no blend is needed.
        if ((c >> 24) == 0 && level == 255)
            return c;
        return reBlendArgb(c, destination, 255, level);
    }
    if (bpp_ == 1)
        return value != 0 ? reBlendArgb(colour, destination, 255, level) : destination;
    if (bpp_ <= 8) {
        std::uint32_t max = (1u << bpp_) - 1;
        // Scales the value to 0..255: at two bits, 1 becomes 85 and 3 becomes 255.
        std::int32_t coverage = std::int32_t(value * 255 / max);
        return reBlendArgb(colour, destination, throughCurve(coverage), level);
    }
    if (bpp_ == 16)
        return reBlendArgb(reRgb565ToArgb(value), destination, 255, level);
    // The top byte is transparency, so zero means opaque and the pixel is stored unblended at full
    // level.
    if (level == 255 && (value >> 24) == 0)
        return bpp_ == 24 ? (value & 0xFFFFFF) : value;
    return reBlendArgb(bpp_ == 24 ? (value & 0xFFFFFF) : value, destination, 255, level);
}

} // namespace tarnel::jvm
