// GraphicsDisplay: the screen as the graphics library keeps it, the drawing
// session every drawing native opens on a graphics object, and the flush
// that pushes what was drawn to the simulator's LCD.
//
// The display state is one record of the library, filled once by
// `gfxInitFrontBuffers` before any Java code runs: a copy of the LCD
// configuration, the front buffer (an own column-major block for depths 1
// and 2, the LCD's RGB565 frame buffer for depth 16), the dirty rectangle
// screen engines union into, and who may draw on the screen (the display
// owner's process id, the privileged drawer and its reserved rectangle).
//
// A `GraphicsSession` pins the graphics object, begins a pass of the engine
// embedded from word 27 on and hands out the clip rectangles one at a time;
// `end` ends the pass, unpins the object and answers the pass's status (52
// when the object could not be pinned: missing, or already in a session).
#pragma once

#include "jvm/core/VmStatus.h"
#include "jvm/core/VmThread.h"
#include "jvm/raster/DisplayState.h"
#include "jvm/raster/EnginePass.h"
#include "jvm/raster/VmBitmapAccess.h"
#include "tarnel/api/records/LcdRecords.h"

#include <cstdint>
#include <optional>

namespace tarnel::jvm {

struct VmInstance;

// One of the four overlay slots: a Java bitmap laid over the screen at
// (x, y); `overlayId` is the simulator overlay made for it on a 16-bit
// screen (0xFFFF none).
struct OverlaySlot {
    ObjectRef bitmap = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t overlayId = 0xFFFF;
    std::uint8_t visible = 0;
};
inline constexpr std::uint32_t kOverlaySlots = 4;

class GraphicsDisplay final : public DisplayState {
public:
    std::uint32_t depth() const override { return config_.depth; }
    std::uint32_t lcdType() const override { return config_.type & 31u; }
    std::int32_t width() const override { return config_.width; }
    std::int32_t height() const override { return config_.height; }
    std::uint8_t* frontBuffer(std::uint32_t* stride) override {
        if (stride) *stride = frontStride_;
        return frontBuffer_;
    }
    RasterRect* dirtyRect() override { return &dirty_; }
    std::int32_t displayOwnerProcess() const override { return owner_; }
    std::uint32_t privilegedDrawer() const override { return privileged_; }
    RasterRect reservedRect() const override { return reserved_; }

    const LcdConfig& config() const { return config_; }
    std::uint32_t frontStride() const { return frontStride_; }
    bool displayEnabled() const { return enabled_; }
    void enableDisplay() { enabled_ = true; }
    void setDisplayOwner(std::int32_t process) { owner_ = process; }
    std::int32_t contrastPercent() const { return contrast_; }
    void setContrastPercent(std::int32_t percent) { contrast_ = percent; }
    // Registers the privileged drawer with its rectangle, clamped to the
    // screen; a drawer of 0 clears the registration.
    void setPrivilegedDrawer(std::uint32_t drawer, const RasterRect& reserved);

    OverlaySlot& overlay(std::uint32_t slot) { return overlays_[slot]; }

    // Start-up: reads the LCD configuration and sets up the front buffer;
    // false after a failed allocation (the fatal error screen was shown).
    bool init(VmInstance* vm);
    // Forgets everything (a VM restart, tests); the front buffer is freed.
    void reset();

private:
    LcdConfig config_{};
    std::uint8_t* frontBuffer_ = nullptr;
    bool ownBuffer_ = false;
    std::uint32_t frontStride_ = 0;
    RasterRect dirty_{};
    bool enabled_ = false;
    std::int32_t owner_ = -1;
    std::uint32_t privileged_ = 0;
    RasterRect reserved_{};
    std::int32_t contrast_ = 0;
    std::optional<VmBitmapAccess> cacheAccess_;
    OverlaySlot overlays_[kOverlaySlots];
};

// The library's one display state.
GraphicsDisplay& gfxDisplay();

// Start-up of the display state (see GraphicsDisplay::init).
bool gfxInitFrontBuffers(VmInstance* vm);
std::uint8_t* gfxFrontBuffer(std::uint32_t* stride);
RasterRect* gfxDirtyRect();
std::int32_t gfxScreenWidth();
std::int32_t gfxScreenHeight();
std::uint32_t gfxScreenDepth();
std::uint32_t gfxLcdType();
std::uint16_t* gfxLcdFrameBuffer();
// Sets the flag that lets flushes and overlay changes through.
void gfxEnableDisplay();
// Pushes the dirty rectangle to the LCD when the display is enabled and the
// caller is the display owner or passes the privileged drawer; always 0.
VmStatus gfxFlushDisplay(VmThread* thread, ObjectRef reference);
// Converts a region of a 2-bit column-major raster into the LCD frame
// buffer at (x, y), reading the source from its pixel (0, 0).
void gfxGreyToColour16(const std::uint8_t* source, std::uint32_t sourceStride, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height);

// Lays `bitmap` (0 hides the slot) over the screen at (x, y) from the next
// flush on: 55 for a slot outside 0-3; a bitmap that does not fit on the
// screen, or any change before the display is enabled, is dropped (0).
VmStatus gfxSetOverlay(VmThread* thread, std::int32_t slot, ObjectRef bitmap, std::int32_t x, std::int32_t y);
// Hides the simulator overlays of a 16-bit screen; the slots keep them, so
// the next flush shows them again.
void gfxHideOverlays();
// Forgets the simulator overlays of every slot.
void gfxResetOverlays();

// The colour a screen of this LCD type shows for 0xRRGGBB.
std::uint32_t gfxNearestColourOf(std::uint32_t lcdType, std::uint32_t rgb);

class GraphicsSession {
public:
    GraphicsSession(VmThread* thread, ObjectRef graphics);
    ~GraphicsSession() { end(); }
    GraphicsSession(const GraphicsSession&) = delete;
    GraphicsSession& operator=(const GraphicsSession&) = delete;

    // Sets the engine's clip to the next rectangle; false when all were used.
    bool nextClip();
    // The clip rectangles the pass draws into (none for a drawer that may not).
    std::uint32_t clipCount() const { return engine() ? clips_.count : 0; }
    // The engine of the session; null when the object could not be pinned.
    RasterEngine* engine() const { return pass_ ? pass_->engine() : nullptr; }
    // Whether the engine draws on a Java bitmap (false for the screen or none).
    bool drawsOnBitmap() const { return pass_ && pass_->drawsOnBitmap(); }
    bool pinned() const { return state_ != nullptr; }
    std::int32_t translateX() const { return static_cast<std::int32_t>(word(13)); }
    std::int32_t translateY() const { return static_cast<std::int32_t>(word(14)); }
    ObjectRef targetBitmap() const { return word(0); }
    ObjectRef transformMatrix() const { return word(1); }
    bool transformIsIdentity() const { return word(2) != 0; }
    // Intersects `rect` with the clip words 9-12 in place; false when empty.
    bool clipIntersect(RasterRect& rect) const;
    // Ends the pass and unpins the object; the pass's status, 52 without one.
    VmStatus end();

private:
    std::uint32_t word(std::uint32_t n) const;

    VmThread* thread_;
    ObjectRef graphics_;
    VmBitmapAccess access_;
    std::uint8_t* state_ = nullptr;
    std::optional<EnginePass> pass_;
    ClipList clips_;
    std::uint32_t next_ = 0;
    bool ended_ = false;
    VmStatus status_ = status::kOutOfMemory;
};

} // namespace tarnel::jvm
