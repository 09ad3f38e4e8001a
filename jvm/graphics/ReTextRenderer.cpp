/*
 * Draws and measures text by passing strings to reDrawText with the renderer's own font context
 * and drawing context. Caller coordinates are shifted by the origin on the way in and results
 * shifted back on the way out, except in drawChars, which takes target coordinates directly.
 * Colours are held both here and in the target, because getState reports the copies kept here.
 * Nearly every method dereferences target_, so instances must come from create, which hands out a
 * renderer only once it has a target.
 */
#include "ReTextRenderer.h"

#include "ReFontManager.h"

namespace tarnel::jvm {
namespace {

ReRect moved(const ReRect& r, std::int32_t dx, std::int32_t dy) {
    return ReRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

} // namespace

ReTextRenderer* ReTextRenderer::create(ReStatus& status, ReFontManager* manager, void* surface) {
    status = re::ok;
    auto* renderer = new ReTextRenderer(manager);
    if (renderer == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    renderer->target_ = reCreateScreenContext(status, manager);
    if (renderer->target_ == nullptr) {
        delete renderer;
        // A failure status set by reCreateScreenContext is kept; noMemory only fills in when it
        // left ok.
        if (status == re::ok)
            status = re::noMemory;
        return nullptr;
    }
    renderer->target_->setSurface(surface);
    return renderer;
}

ReTextRenderer::~ReTextRenderer() {
    delete target_;
    delete savedTarget_;
    if (layerBitmap_ != nullptr)
        reBitmapDestroy(layerBitmap_);
}

void ReTextRenderer::drawText(bool draw, const ReString& text, RePoint pen, const ReTextOptions* options,
                              ReTextResult* result, std::int32_t, const ReRect* clip) {
    ReFontManager* manager = target_->fontManager();
    // Without a font manager the call ends silently and the result keeps its former contents.
    if (manager == nullptr)
        return;
    ReRect movedClip;
    if (clip != nullptr)
        movedClip = moved(*clip, originX_, originY_);
    ReStatus status;
    reDrawText(manager, status, draw ? target_ : nullptr, font_, text, pen.x + originX_, pen.y + originY_, options,
               result, 0, clip != nullptr ? &movedClip : nullptr);
    if (result != nullptr) {
        // Ink bounds come back absolute: with an origin of 100, a left edge of 112 is reported as
        // 12.
        result->ink = moved(result->ink, -originX_, -originY_);
        result->endX -= originX_;
        result->endY -= originY_;
    }
}

void ReTextRenderer::fillRect(const ReRect& rect) {
    target_->fillRect(moved(rect, originX_, originY_));
}

void ReTextRenderer::setClip(const ReRect& rect) {
    target_->setClip(moved(rect, originX_, originY_));
}

void ReTextRenderer::setColour(std::uint32_t colour) {
    colour_ = colour;
    target_->setColour(colour);
}

void ReTextRenderer::setBackground(std::uint32_t colour) {
    background_ = colour;
    target_->setBackground(colour);
}

void ReTextRenderer::getState(ReTextRendererState& out) const {
    // The inverse of the shift in setClip, so applyState restores the same target clip while the
    // origin is unchanged.
    out.clip = moved(target_->state().clip, -originX_, -originY_);
    out.colour = colour_;
    out.background = background_;
    out.font = font_.spec();
}

void ReTextRenderer::setFontContext(const ReFontContext& context, std::uint32_t colour, std::uint32_t background,
                                    std::int32_t textMode) {
    // Only the spec is copied, so font_ stays a separate object from the caller's context. The
    // target's render mode is set here and not by setFont.
    font_.setSpec(context.spec());
    colour_ = colour;
    background_ = background;
    textMode_ = textMode;
    target_->setColour(colour);
    target_->setBackground(background);
    target_->setRenderMode(context.spec().sizes.renderMode);
}

std::int32_t ReTextRenderer::drawChars(ReStatus& status, const std::uint16_t* units, std::int32_t count, RePoint pen,
                                       const ReTextOptions* options, ReTextResult* result) {
    ReFontManager* manager = target_->fontManager();
    if (manager == nullptr) {
        status = re::noFontManager;
        return 0;
    }
    // The text borrows the units without copying, so they must stay valid until the call returns;
    // a negative count becomes an empty text.
    ReConstText text(units, count);
    return reDrawText(manager, status, target_, font_, text, pen.x, pen.y, options, result, 0, nullptr);
}

ReStatus ReTextRenderer::removeFont(ReFontFile* file) {
    ReFontManager* manager = target_->fontManager();
    if (manager == nullptr)
        return re::noTarget;
    return manager->removeFont(file);
}

} // namespace tarnel::jvm
