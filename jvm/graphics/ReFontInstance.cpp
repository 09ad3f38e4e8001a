/*
 * Turns a font request into per-size values on a shared font instance, and lets a context pick,
 * keep and refresh the instance it draws with. Several contexts can use one instance, so each
 * context stores the preparedCount it last saw; a different count means the instance was prepared
 * for something else and must be prepared again. Changing the request drops the remembered
 * glyph-cache keys at once, while the instance itself is resolved only when next asked for.
 */
#include "ReFontInstance.h"

#include "ReFontManager.h"

#include <algorithm>
#include <cstdlib>

namespace tarnel::jvm {

namespace {

ReFixed sign(ReFixed v) { return v < 0 ? -kReOne : kReOne; }

ReFixed clampFixed(std::int64_t v) {
    // The range is symmetric and leaves out -0x80000000, so the result can be negated without
    // overflow.
    return ReFixed(std::clamp<std::int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF));
}

} // namespace

bool ReFontInstance::prepare(const ReFontSpec& request, ReFontManager* manager) {
    ReSizeRecord r = request.sizes;
    if (request.style != spec.style) {
        // A face that is not oblique gets a slant of 0x4000, which is 0.25 in 16.16, unless the
        // request already carries its own slant.
        if (r.slant == 0 && (request.style & restyle::oblique) && !(spec.style & restyle::oblique))
            r.slant = 0x4000;
        if (r.effects == 0 && (request.style & 0xFF) != (spec.style & 0xFF))
            r.effects = request.style & 0xFF;
        if ((request.style & restyle::fixedPitch) && !(spec.style & restyle::fixedPitch))
            r.effects |= reeffect::fixedPitch;
    }
    if (manager != nullptr && manager->renderOptions[0] != 0 && manager->renderOptions[0] != kReOne)
        r.scaleX = reMul(r.scaleX, manager->renderOptions[0]);
    // The comparison uses the adjusted record, after slant, effects and scale. The count test
    // makes the first call do the work even when the request equals the default record.
    if (r == sizeRecord && preparedCount != 0)
        return false;
    sizeRecord = r;

    // Subtracting the mapped origin cancels the translation, leaving only where the x axis points.
    const RePoint p1 = r.transform.mapPoint(1024, 0), p0 = r.transform.mapPoint(0, 0);
    const std::int32_t dx = p1.x - p0.x, dy = p1.y - p0.y;
    if (dx == 0 && dy == 0)
        direction = redir::other;
    else if (dy == 0)
        direction = dx >= 1 ? redir::leftToRight : redir::rightToLeft;
    else if (dx == 0)
        direction = dy >= 1 ? redir::topToBottom : redir::bottomToTop;
    else
        direction = redir::other;

    directionTransform = ReTransform();
    directionTransform.rotateTo(dx, dy);
    ReTransform shape = r.transform;
    shape.rotateTo(dx, -dy);
    // A zero on the diagonal becomes 1.0, because both values are used as divisors below.
    const ReFixed a = shape.a == 0 ? kReOne : shape.a, d = shape.d == 0 ? kReOne : shape.d;
    const ReFixed absA = std::abs(a), absD = std::abs(d);
    // Size is split from shape: the diagonal keeps only its signs, and the magnitudes go to aspect
    // and pixelSize. With a = 3.0, d = 1.5 and size 16, aspect is 2.0 and pixelSize is 24.0.
    shapeTransform = ReTransform(sign(a), reDiv(shape.b, absA), reDiv(shape.c, absD), sign(d), shape.tx, shape.ty);
    aspect = reDiv(absA, absD);
    pixelSize = clampFixed(std::int64_t(absD) * r.size);
    if (((r.scaleX + 0x8000) >> 16) != 0 && r.scaleX != kReOne)
        aspect = reMul(aspect, r.scaleX);

    prepareSize(manager);

    // This must follow prepareSize, since it adjusts the metrics the driver works with there.
    if (manager != nullptr && manager->renderOptions[4] != 0)
        metrics.underlineOverhang += (reMul(manager->renderOptions[4], pixelSize) + 0x8000) >> 16;
    metrics.underlineOverhang = std::max(metrics.underlineOverhang,
                                         metrics.underlineThickness + metrics.underlineOffset - metrics.descent);
    ++preparedCount;
    return true;
}

// ---- the context -----------------------------------------------------------

ReFontContext::ReFontContext(ReFontManager* manager) : manager_(manager) {
    spec_.sizes.renderMode = manager != nullptr ? manager->defaultRenderMode : 1;
}

void ReFontContext::setSpec(const ReFontSpec& spec) {
    if (spec == spec_)
        return;
    spec_ = spec;
    spec_.sizes.size = std::clamp(spec_.sizes.size, 1, 511);
    if (spec_.sizes.renderMode == 0)
        spec_.sizes.renderMode = manager_ != nullptr ? manager_->defaultRenderMode : 1;
    // A new request may suit another face, so the instance is chosen again, not just prepared
    // again.
    instance_ = nullptr;
    forgetKeys();
}

void ReFontContext::setSize(std::int32_t size) {
    size = std::clamp(size, 1, 511);
    if (size == spec_.sizes.size)
        return;
    spec_.sizes.size = size;
    // preparedCount starts at 0 and counts up, so -1 cannot match and the next instance() call
    // prepares the scalable face for the new size. A face that is not scalable is dropped, since
    // another may fit the size better.
    if (instance_ == nullptr || (instance_->flags & reinstflag::scalable))
        instanceCount_ = -1;
    else
        instance_ = nullptr;
    forgetKeys();
}

ReFontInstance* ReFontContext::instance(std::int32_t c) {
    if (manager_ == nullptr)
        return nullptr;
    ReFontCollection* collection = manager_->collection;
    if (instance_ != nullptr && fontsGeneration_ == collection->generation() && (c == 0 || instance_->hasGlyph(c))) {
        if (instanceCount_ == instance_->preparedCount)
            return instance_;
        // False means the instance already holds this record, so the keys remain usable.
        if (instance_->prepare(spec_, manager_))
            forgetKeys();
        instanceCount_ = instance_->preparedCount;
        return instance_;
    }
    instance_ = collection->bestInstance(manager_, spec_, c);
    if (instance_ != nullptr) {
        instance_->prepare(spec_, manager_);
        instanceCount_ = instance_->preparedCount;
    }
    forgetKeys();
    fontsGeneration_ = collection->generation();
    return instance_;
}

void ReFontContext::fontMetrics(ReFontMetrics& out) {
    if (ReFontInstance* f = instance(0)) {
        out = f->metrics;
        return;
    }
    const std::int32_t size = spec_.sizes.size;
    out.height = size;
    // Without a font, a quarter of the size goes below the baseline: size 16 gives descent 4 and
    // ascent 12. The other fields of out are left as they were.
    out.descent = size / 4;
    out.ascent = size - size / 4;
}

ReStatus ReFontContext::glyphMetrics(std::int32_t code, ReGlyphMetrics& out, bool allowFallback) {
    out = {};
    if (manager_ == nullptr)
        return re::noFontManager;
    ReStatus status = re::ok;
    if (ReGlyph* g = manager_->getGlyph(*this, status, code, allowFallback, kReNoOffset, kReNoOffset, true))
        out = g->metrics;
    return status;
}

} // namespace tarnel::jvm
