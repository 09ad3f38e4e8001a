/*
 * Draws bitmaps, single pixels and filled rectangles into a ReBitmap, choosing between loops that
 * write whole bytes or bits and a pixel-by-pixel path through setPixel. prepare() turns pending
 * state changes into fastMono_, which drawPixel and fillRect consult before they touch the data
 * directly. drawBitmap branches on the kinds of target and source: colour targets receive blended
 * colours, coverage targets receive darkness or combined coverage. Without a target the drawing
 * calls do nothing.
 */
#include "ReBitmapContext.h"

#include "RePixelIterator.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

ReRect boundsOf(const ReBitmap& b, RePoint at) { return {at.x, at.y, at.x + b.width, at.y + b.height}; }

} // namespace

// The top byte is ignored and the division rounds down: white gives 0, black 255 and pure red 255
// - 85 = 170.
std::uint32_t reDarkness(std::uint32_t c) { return 255 - (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }

ReBitmapContext* reCreateBitmapContext(ReFontManager* fontManager, ReBitmap* target, ReBitmapContext* parent) {
    return new ReBitmapContext(fontManager, target, parent);
}

ReBitmapContext::ReBitmapContext(ReFontManager* fontManager, ReBitmap* target, ReBitmapContext* parent)
    : ReDrawContext(fontManager), target_(target), parent_(parent) {
    if (parent != nullptr)
        deriveFrom(*parent);
    setTarget(target);
}

void ReBitmapContext::setTarget(ReBitmap* target) {
    target_ = target;
    // fastMono_ depends on the target's format and size, so a new target is reported as a clip
    // change, one of the flags on which prepare() works it out again.
    changed(rechange::clip);
}

void ReBitmapContext::prepare() {
    if (prepared_)
        return;
    if (changes_ & (rechange::clip | rechange::colour | rechange::alpha)) {
        ReRect whole{0, 0, target_ != nullptr ? target_->width : 0, target_ != nullptr ? target_->height : 0};
        const ReRect& c = state_.clip;
        // Direct bit writes suit only raw 1-bit coverage (format 0), where opaque black is simply
        // a set bit. The clip must contain the whole bitmap because the fast paths test against
        // the bitmap's edges alone.
        fastMono_ = target_ != nullptr && target_->format == 0 && state_.colour == 0 && state_.alpha == 255 &&
                    c.left <= whole.left && c.top <= whole.top && c.right >= whole.right && c.bottom >= whole.bottom;
    }
    changes_ = 0;
    prepared_ = true;
}

std::uint32_t ReBitmapContext::levelAtDepth(std::uint32_t colour) const {
    std::uint32_t level = reDarkness(colour);
    int bpp = target_->bitsPerPixel();
    // Keeps the top bpp bits of the 0-255 darkness: at 4 bits 170 becomes 170 >> 4 = 10, at 1 bit
    // 128 and above become 1.
    return bpp <= 8 ? level >> (7 - (bpp - 1)) : level;
}

RePaint ReBitmapContext::paint() const {
    RePaint p;
    p.colour = state_.colour;
    p.level = state_.alpha;
    p.background = state_.background;
    p.curve = colourTable();
    p.skipBackground = state_.compositeMode == 1;
    return p;
}

void ReBitmapContext::drawBitmap(const ReBitmap& source, RePoint at) {
    if (target_ == nullptr)
        return;
    ReRect visible{0, 0, target_->width, target_->height};
    visible.intersectWith(state_.clip);
    visible.intersectWith(boundsOf(source, at));
    if (visible.isEmpty())
        return;
    RePaint p = paint();
    RePixelIterator it;
    if (target_->isColour()) {
        prepare();
        if (source.format & refmt::subpixel)
            p.curve = nullptr;
        if (!it.init(source, at, &p, &visible))
            return;
        const int bpp = target_->bitsPerPixel();
        while (it.next()) {
            std::uint32_t d = target_->getPixel(it.x, it.y);
            std::uint32_t argb = bpp == 16 ? reRgb565ToArgb(d) : d;
            std::uint32_t out = it.toColour(argb);
            target_->setPixel(it.x, it.y, bpp == 16 ? reArgbToRgb565(out) : out);
        }
        return;
    }
    if (source.isColour()) {
        if (!it.init(source, at, &p, &visible))
            return;
        // The colour source is combined with white, the paper of a coverage target, before its
        // darkness is taken, so a pixel that stays white writes 0.
        while (it.next())
            target_->setPixel(it.x, it.y, levelAtDepth(it.toColour(0x00FFFFFF)));
        return;
    }
    // Coverage onto coverage.
    const bool keepLarger = state_.compositeMode == 2;
    const ReSetMode mode = keepLarger ? ReSetMode::KeepLarger : ReSetMode::Blend;
    // Keeping the larger value ignores pen colour and alpha, hence 255 for both; otherwise the
    // pen's darkness is the level that coverage pulls the target towards.
    const std::int32_t level = keepLarger ? 255 : std::int32_t(reDarkness(state_.colour));
    const std::int32_t alpha = keepLarger ? 255 : state_.alpha;
    const bool whole = visible == boundsOf(source, at);
    // Comparing the entire format word with 7 also rules out colour, sub-pixel and palette data,
    // and `whole` means the row offsets below need no clipping.
    if (whole && !source.isPacked() && source.format == 7 && target_->format == 7) {
        for (std::int32_t y = 0; y < source.height; ++y) {
            const std::uint8_t* s = source.data + std::size_t(y) * std::size_t(source.stride);
            std::uint8_t* t = target_->data + std::size_t(y + at.y) * std::size_t(target_->stride) + at.x;
            for (std::int32_t x = 0; x < source.width; ++x) {
                // Moves the target towards `level` in proportion to coverage: tv 0, level 255 and
                // sv 128 give reDiv255(32640) = 128. An alpha of 128 first reduces that sv to 64,
                // and the result is 64.
                std::int32_t tv = t[x], sv = s[x];
                if (keepLarger)
                    t[x] = std::uint8_t(std::max(tv, sv));
                else if (alpha == 255)
                    t[x] = std::uint8_t(tv + reDiv255((level - tv) * sv));
                else
                    t[x] = std::uint8_t(tv + reDiv255(reDiv255(sv * alpha) * (level - tv)));
            }
        }
        return;
    }
    if (whole && !source.isPacked() && source.format == 0 && target_->format == 0 && at.x % 8 == 0 &&
        source.width % 8 == 0) {
        // A 1-bit target has no intermediate values, so a dark pen sets the covered bits and a
        // light one clears them. Byte alignment at both edges avoids shifts and masks.
        const bool set = keepLarger || level > 127;
        for (std::int32_t y = 0; y < source.height; ++y) {
            const std::uint8_t* s = source.data + std::size_t(y) * std::size_t(source.stride);
            std::uint8_t* t = target_->data + std::size_t(y + at.y) * std::size_t(target_->stride) + at.x / 8;
            for (std::int32_t i = 0; i < source.width / 8; ++i)
                t[i] = set ? std::uint8_t(t[i] | s[i]) : std::uint8_t(t[i] & ~s[i]);
        }
        return;
    }
    if (!it.init(source, at, &p, &visible))
        return;
    const int sourceBits = source.bitsPerPixel(), targetBits = target_->bitsPerPixel();
    while (it.next()) {
        // Brings the value to the target's depth by dropping low bits or by scaling so that full
        // coverage stays full: from 4 to 8 bits, 15 * (255 / 15) = 255.
        std::uint32_t v = it.value;
        if (sourceBits > targetBits)
            v >>= (sourceBits - targetBits);
        else if (sourceBits < targetBits)
            v *= ((1u << targetBits) - 1) / ((1u << sourceBits) - 1);
        if (!keepLarger && alpha < 255 && targetBits == 8)
            v = std::uint32_t(reDiv255(std::int32_t(v) * alpha));
        target_->setPixel(it.x, it.y, v, mode, level);
    }
}

void ReBitmapContext::drawPixel(RePoint p) {
    if (target_ == nullptr)
        return;
    prepare();
    // prepare() has established that the clip contains the bitmap, so the bitmap's own edges are
    // the only test needed. Pixel 10 is bit 0x20 of byte 1.
    if (fastMono_) {
        if (p.x >= 0 && p.y >= 0 && p.x < target_->width && p.y < target_->height)
            target_->data[std::size_t(p.y) * std::size_t(target_->stride) + std::size_t(p.x >> 3)] |= std::uint8_t(0x80 >> (p.x & 7));
        return;
    }
    const ReRect& c = state_.clip;
    if (p.x < c.left || p.x >= c.right || p.y < c.top || p.y >= c.bottom)
        return;
    std::uint32_t value = target_->bitsPerPixel() == 24 ? state_.colour : 0xFFFFFFFFu;
    target_->setPixel(p.x, p.y, value, ReSetMode::Replace, 255);
}

void ReBitmapContext::fillRect(const ReRect& rect) {
    if (target_ == nullptr)
        return;
    prepare();
    if (fastMono_) {
        ReRect r = rect;
        r.intersectWith({0, 0, target_->width, target_->height});
        if (r.isEmpty())
            return;
        for (std::int32_t y = r.top; y < r.bottom; ++y) {
            std::uint8_t* row = target_->data + std::size_t(y) * std::size_t(target_->stride);
            // Eight aligned pixels go as one byte, the rest singly: from 3 to 20, pixels 3-7 are
            // set one by one, 8-15 together and 16-19 one by one.
            for (std::int32_t x = r.left; x < r.right;) {
                if ((x & 7) == 0 && x + 8 <= r.right) {
                    row[x >> 3] = 0xFF;
                    x += 8;
                } else {
                    row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
                    ++x;
                }
            }
        }
        return;
    }
    sharedFill(rect, state_.colour);
}

void ReBitmapContext::clearRect(const ReRect& rect) {
    if (target_ == nullptr)
        return;
    sharedFill(rect, state_.background);
}

void ReBitmapContext::sharedFill(const ReRect& rect, std::uint32_t colour) {
    ReRect whole{0, 0, target_->width, target_->height};
    ReRect r = rect;
    r.intersectWith(whole);
    r.intersectWith(state_.clip);
    if (r.isEmpty())
        return;
    std::uint32_t value = target_->isColour() ? colour : levelAtDepth(colour);
    if (target_->bitsPerPixel() == 16 && target_->isColour())
        value = reArgbToRgb565(colour);
    // r is already cut by the clip, so equality here means that the clip spares no pixel.
    if (r == whole && !target_->isPacked()) {
        target_->fill(value);
        return;
    }
    for (std::int32_t y = r.top; y < r.bottom; ++y)
        for (std::int32_t x = r.left; x < r.right; ++x)
            target_->setPixel(x, y, value);
}

} // namespace tarnel::jvm
