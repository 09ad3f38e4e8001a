// The text renderer: the one object the screen's text is drawn through. It
// couples a font context with a drawing context over the screen; the drawing
// natives point it at the current target for each clip rectangle. The
// origin offset belongs to off-screen layers, which nothing opens, so it
// stays 0.
#pragma once

#include "ReScreenContext.h"
#include "ReTextDraw.h"

#include <cstdint>

namespace tarnel::jvm {

// What `getState` reports and `applyState` restores.
struct ReTextRendererState {
    ReRect clip;
    std::uint32_t colour = 0;
    std::uint32_t background = 0xFFFFFF;
    ReFontSpec font;
};

class ReTextRendererBase : public RePoolObject {
public:
    virtual ~ReTextRendererBase() = default;
    virtual void setSurface(void* surface) = 0;
    virtual void drawText(bool draw, const ReString& text, RePoint pen, const ReTextOptions* options,
                          ReTextResult* result, std::int32_t textMode, const ReRect* clip) = 0;
    virtual void fillRect(const ReRect& rect) = 0;
    virtual void setClip(const ReRect& rect) = 0;
    virtual void setColour(std::uint32_t colour) = 0;
    virtual void setBackground(std::uint32_t colour) = 0;
    virtual void setFont(const ReFontSpec& spec) = 0;
    virtual void fontMetrics(ReFontMetrics& out) = 0;
    virtual ReStatus beginLayer(const ReRect& rect, bool make) = 0;
    virtual void endLayer() = 0;
    virtual bool inLayer() const = 0;
    virtual void getState(ReTextRendererState& out) const = 0;
    virtual void applyState(const ReTextRendererState& state) {
        setClip(state.clip);
        setColour(state.colour);
        setBackground(state.background);
        setFont(state.font);
    }
};

class ReTextRenderer final : public ReTextRendererBase {
public:
    // A renderer over a new screen context given `surface`; null with status
    // 1 when memory does not suffice.
    static ReTextRenderer* create(ReStatus& status, ReFontManager* manager, void* surface);
    ~ReTextRenderer() override;

    void setSurface(void* surface) override { target_->setSurface(surface); }
    void drawText(bool draw, const ReString& text, RePoint pen, const ReTextOptions* options, ReTextResult* result,
                  std::int32_t textMode, const ReRect* clip) override;
    void fillRect(const ReRect& rect) override;
    void setClip(const ReRect& rect) override;
    void setColour(std::uint32_t colour) override;
    void setBackground(std::uint32_t colour) override;
    void setFont(const ReFontSpec& spec) override { font_.setSpec(spec); }
    void fontMetrics(ReFontMetrics& out) override { font_.fontMetrics(out); }
    // Off-screen layers are not opened by anything here.
    ReStatus beginLayer(const ReRect&, bool) override { return re::notDone; }
    void endLayer() override {}
    bool inLayer() const override { return false; }
    void getState(ReTextRendererState& out) const override;

    // Takes the context's font, colours and text mode; the target gets the
    // colours and the context's render mode.
    void setFontContext(const ReFontContext& context, std::uint32_t colour, std::uint32_t background,
                        std::int32_t textMode);
    void setAlpha(std::uint8_t alpha) { target_->setAlpha(alpha); }
    void setLcdType(std::int32_t lcdType) { target_->attachSurface(lcdType); }
    // Draws the characters at `pen` (no origin); RE+10 without font manager.
    std::int32_t drawChars(ReStatus& status, const std::uint16_t* units, std::int32_t count, RePoint pen,
                           const ReTextOptions* options, ReTextResult* result);
    // Removes an installed font file: the status, 14 without font manager.
    ReStatus removeFont(ReFontFile* file);

    ReDrawContext* target() const { return target_; }
    ReFontContext& font() { return font_; }

private:
    explicit ReTextRenderer(ReFontManager* manager) : font_(manager) {}

    ReDrawContext* target_ = nullptr;
    ReFontContext font_;
    std::uint32_t colour_ = 0;
    std::uint32_t background_ = 0xFFFFFF;
    std::int32_t textMode_ = 0;
    ReDrawContext* savedTarget_ = nullptr;
    std::int32_t ownLayer_ = 0;
    std::int32_t originX_ = 0, originY_ = 0;
    ReBitmap* layerBitmap_ = nullptr;
};

} // namespace tarnel::jvm
