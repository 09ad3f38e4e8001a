// TextLibraryPicture: what the text library itself draws, for end-to-end
// tests that compare a Java application's LCD with it. The given faces are
// installed in the library's font manager, and texts are drawn in black in
// the default strike face (Block16 at 16 pixels) on a white RGB565 surface,
// with the options the text natives use, their top edge where the caller
// says (the baseline lies ascent plus leading below).
#pragma once

#include "jvm/graphics/ReFontManager.h"
#include "jvm/graphics/ReScreenContext.h"
#include "jvm/graphics/ReTextRenderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::test {

class TextLibraryPicture {
public:
    // `faces` are font files; they must outlive the picture.
    TextLibraryPicture(int width, int height, std::vector<std::vector<std::uint8_t>>& faces)
        : width_(width), height_(height), pixels_(std::size_t(width) * height, 0xFFFF) {
        using namespace tarnel::jvm;
        ReFontManager* manager = reFontManager();
        EXPECT_NE(manager, nullptr);
        if (manager == nullptr) return;
        for (auto& face : faces) {
            ReSourceDescriptor d;
            d.type = ReSourceDescriptor::Memory;
            d.pointer = face.data();
            d.length = std::int32_t(face.size());
            EXPECT_EQ(manager->installFont(d, nullptr, nullptr, false), re::ok);
        }
        surface_.pixels = reinterpret_cast<std::uint8_t*>(pixels_.data());
        surface_.kind = ReSurfaceKind::Rgb565;
        surface_.width = width;
        surface_.height = height;
        surface_.rowStride = width * 2;
        surface_.dirty = &dirty_;
        reSetDisplaySize(width, height);
        ReStatus status;
        renderer_.reset(ReTextRenderer::create(status, manager, &surface_));
        EXPECT_NE(renderer_, nullptr);
        if (!renderer_) return;
        ReFontSpec spec;
        spec.setFamily(u"Block16", 7);
        spec.sizes.size = 16;
        spec.sizes.renderMode = 1;
        context_ = std::make_unique<ReFontContext>(manager);
        context_->setSpec(spec);
        context_->fontMetrics(metrics_);
        renderer_->setFontContext(*context_, 0, 0xFFFFFF, 0);
        renderer_->setAlpha(255);
        renderer_->setLcdType(3);
        renderer_->setClip(ReRect{0, 0, width, height});
    }

    // The natives' options for drawing without a layout object.
    static jvm::ReTextOptions plainOptions() {
        jvm::ReTextOptions plain;
        plain.reserved = 1;
        plain.showControls = 0;
        plain.decorationsOnInk = 1;
        return plain;
    }

    void draw(const std::u16string& text, int x, int top, const jvm::ReTextOptions& options = plainOptions()) {
        if (!renderer_) return;
        jvm::ReStatus status;
        renderer_->drawChars(status, reinterpret_cast<const std::uint16_t*>(text.data()), std::int32_t(text.size()),
                             jvm::RePoint{x, top + metrics_.ascent + metrics_.leading}, &options, nullptr);
        EXPECT_EQ(status, jvm::re::ok);
    }

    bool black(int x, int y) const { return pixels_[std::size_t(y) * width_ + x] == 0; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    std::vector<std::uint16_t> pixels_;
    jvm::ReDirtyRect dirty_;
    jvm::ReScreenSurface surface_;
    std::unique_ptr<jvm::ReTextRenderer> renderer_;
    std::unique_ptr<jvm::ReFontContext> context_;
    jvm::ReFontMetrics metrics_;
};

} // namespace tarnel::test
