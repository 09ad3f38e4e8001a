/*
 * Implements the cached glyph: its image, its metrics, and its counted reference to the font key
 * it is filed under, along with pair kerning read from the font data. A glyph owns its bitmap and
 * extra metrics and frees them on destruction. Attaching or moving it swaps the key reference, and
 * kerning later takes the size and scale from that key.
 */
#include "ReGlyph.h"

namespace tarnel::jvm {

ReGlyph::ReGlyph(ReBitmap* bitmap_, const ReGlyphMetrics& metrics_, ReGlyphMetrics* extra_)
    : bitmap(bitmap_), metrics(metrics_), extra(extra_) {
    // A bitmap with stride 0 holds no pixels, so it is destroyed at once and the glyph keeps only
    // its metrics.
    if (bitmap != nullptr && bitmap->stride == 0) {
        reBitmapDestroy(bitmap);
        bitmap = nullptr;
    }
}

ReGlyph::~ReGlyph() {
    if (key_.fontKey != nullptr)
        fontKey()->release();
    reBitmapDestroy(bitmap);
    reFree(extra);
}

std::int32_t ReGlyph::memorySize() const {
    // The extra record counts 20 bytes, and a bitmap 20 plus its data: 8 data bytes without extra
    // metrics give 84.
    std::int32_t size = extra != nullptr ? 76 : 56;
    if (bitmap != nullptr)
        size += bitmap->dataSize() + 20;
    return size;
}

bool ReGlyph::matches(const void* key) const {
    const auto* k = static_cast<const Key*>(key);
    // Font keys are compared by address, so equal specs match only when they share one key object.
    return k->code == key_.code && k->fontKey == key_.fontKey;
}

std::int32_t ReGlyph::kerning(std::int32_t) const { return 0; }

ReFontKey* ReGlyph::moveToKey(ReFontKey* key) {
    // The old key is released before the new one is acquired, so the caller must hold a reference
    // of its own in case both are the same. Unlike in attach, the key must not be null.
    if (key_.fontKey != nullptr)
        fontKey()->release();
    key->acquire();
    flags |= reglyphflag::fromFallback;
    key_.fontKey = key;
    return key;
}

void ReGlyph::attach(std::int32_t code, ReFontKey* key) {
    if (key_.fontKey != nullptr)
        fontKey()->release();
    key_.code = code;
    key_.fontKey = key;
    if (key != nullptr)
        key->acquire();
}

void ReGlyph::setBitmap(ReBitmap* fresh) {
    // The growth is measured against the metrics, not the old bitmap, and half of it goes to each
    // side: width 10 to 13 adds 3 to the advance and takes 1 from originX. A null bitmap shrinks
    // both dimensions to 0.
    const std::int32_t dw = (fresh != nullptr ? fresh->width : 0) - metrics.width;
    const std::int32_t dh = (fresh != nullptr ? fresh->height : 0) - metrics.height;
    if (bitmap != fresh)
        reBitmapDestroy(bitmap);
    bitmap = fresh;
    metrics.advance += dw;
    metrics.originX -= dw / 2;
    metrics.originY -= dh / 2;
    metrics.width += dw;
    metrics.height += dh;
    if (extra != nullptr) {
        extra->originX -= dw / 2;
        extra->originY -= dh / 2;
        extra->advance += dw;
        extra->width += dw;
        extra->height += dw;  // grows by the width growth, as the record has always done
    }
}

std::int32_t reKerningAmount(const ReStreamReader& source, std::int32_t position, std::int32_t n, ReStatus& status) {
    ReStreamReader r(source);
    status = re::ok;
    auto u8 = [&]() -> std::uint32_t { return status == re::ok ? r.readU8(status) : 0; };
    auto u16 = [&]() -> std::uint32_t { return status == re::ok ? r.readU16(status) : 0; };
    r.seek(status, position);
    const std::uint32_t groups = u8();
    for (std::uint32_t g = 0; g < groups && status == re::ok; ++g) {
        const std::uint32_t ranges = u8(), singles = u8();
        bool match = false, stop = false;
        for (std::uint32_t i = 0; i < ranges; ++i) {
            const std::int32_t first = std::int32_t(u16()), end = std::int32_t(u16());
            // The loop keeps reading after the outcome is known, because the amount comes after
            // all the entries.
            if (stop || match)
                continue;
            // Entries are taken to be in ascending order, so a first value above n ends the
            // search. The end is exclusive: 0x41 to 0x5B matches 0x5A but not 0x5B.
            if (first > n)
                stop = true;
            else if (n < end)
                match = true;
        }
        stop = false;
        for (std::uint32_t i = 0; i < singles; ++i) {
            const std::int32_t s = std::int32_t(u16());
            if (stop || match)
                continue;
            if (s > n)
                stop = true;
            else if (s == n)
                match = true;
        }
        const std::int32_t amount = std::int8_t(u8());
        // A group cut short by a read error gives no kerning, even if n had already matched.
        if (status != re::ok)
            return 0;
        if (match)
            return amount;
    }
    return 0;
}

std::int32_t ReKerningGlyph::kerning(std::int32_t preceding) const {
    ReStatus status;
    const std::int32_t amount = reKerningAmount(reader_, position_, preceding, status);
    if (status != re::ok || amount == 0 || unit_ == Unit::Pixels)
        return status != re::ok ? 0 : amount;
    const ReFontKey* key = fontKey();
    const std::int32_t size = key != nullptr ? key->spec.sizes.size : 16;
    // The amount counts 1/128ths of the size, and the factor 512 brings it to 16.16: -8 at size 32
    // gives -2.0, so -2 pixels. Sizes up to 511 keep the product within 32 bits.
    ReFixed v = amount * size * 512;
    if (key != nullptr && key->spec.sizes.scaleX != 0)
        v = reMul(v, key->spec.sizes.scaleX);
    return (v + 0x8000) >> 16;
}

} // namespace tarnel::jvm
