/*
 * Keeps one shared record of the screen and moves what was drawn there to the LCD. Start-up fills
 * the record from the LCD configuration; drawing natives then open a session, which pins a
 * graphics object, begins its engine pass and hands out clip rectangles until it is ended. A flush
 * by the screen's owner or the privileged drawer pushes the dirty rectangle, empties it and then
 * lays the overlay slots on top. Flushes and overlay changes have no effect until the display is
 * enabled. The remaining natives build engines inside graphics objects or answer questions from
 * the same record.
 */
#include "jvm/natives/GraphicsDisplay.h"

#include "jvm/natives/HostCalls.h"

#include "jvm/core/NativeSupport.h"
#include "jvm/natives/HostCalls.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/TextNatives.h"
#include "jvm/raster/Colour.h"
#include "jvm/raster/PixelBuffer.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/SWBitmapCache.h"

#include <TarnelExports.h>

#include <algorithm>

namespace tarnel::jvm {

namespace {

// Answered by buildEngine when the object has no room for an engine or the build step refuses.
constexpr VmStatus kInstantiation = 63;
constexpr VmStatus kSecurity = 70;
// The state block handed to the engine pass starts at this word, byte 36 of the object. Its first
// four words are the clip rectangle that clipIntersect reads as words 9 to 12.
constexpr std::uint32_t kStateBlockWord = 9;

// Screen coordinates as the 16-bit LCD calls take them.
std::uint16_t narrow(std::int32_t v) { return static_cast<std::uint16_t>(v); }

// The caller must pass low <= high, since std::clamp is undefined otherwise. The value is 64-bit
// so that a right or bottom edge past the int range is still compared correctly.
std::int32_t clampTo(std::int64_t v, std::int64_t low, std::int64_t high) {
    return static_cast<std::int32_t>(std::clamp(v, low, high));
}

} // namespace

// A drawer of 0 leaves the old rectangle in place, so reserved_ has meaning only while privileged_
// is not 0.
void GraphicsDisplay::setPrivilegedDrawer(std::uint32_t drawer, const RasterRect& reserved) {
    privileged_ = drawer;
    if (drawer == 0) return;
    const std::int64_t left = clampTo(reserved.x, 0, width());
    const std::int64_t top = clampTo(reserved.y, 0, height());
    // Using the clamped left edge as the lower bound keeps the width from going negative. On a
    // 160-pixel screen x = 150 with width 30 gives 150 to 160, width 10; x = -10 with width 5
    // gives 0 to 0, width 0.
    const std::int64_t right = clampTo(reserved.right(), left, width());
    const std::int64_t bottom = clampTo(reserved.bottom(), top, height());
    reserved_ = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                 static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top)};
}

// Starts with a reset, so a second call first releases what the earlier one set up. The depth
// decides the rest: 1 and 2 get an allocated buffer, other depths draw straight into the LCD's
// frame buffer.
bool GraphicsDisplay::init(VmInstance* vm) {
    reset();
    LcdGetConfig(&config_);
    // A type word of exactly 5 is a greyscale panel whatever depth it reports.
    if (config_.type == 5) config_.depth = 2;
    if (config_.depth == 1 || config_.depth == 2) {
        const std::uint32_t pixelsPerWord = config_.depth == 1 ? 32 : 16;
        // The buffer is column-major, so the stride is the bytes of one column, rounded up to
        // whole 32-bit words. A height of 160 gives 5 words or 20 bytes at depth 1, and 10 words
        // or 40 bytes at depth 2.
        frontStride_ = ((std::uint32_t{config_.height} + pixelsPerWord - 1) / pixelsPerWord) * 4;
        const std::size_t bytes = std::size_t{config_.width} * frontStride_ + 4;
        // Held for the whole run: a lasting block, not a native's temporary one.
        frontBuffer_ = static_cast<std::uint8_t*>(rasterServices().transientAlloc(bytes));
        if (!frontBuffer_) {
            // A failed start leaves a null buffer, a stride of 0 and ownBuffer_ false, so a later
            // reset has nothing to free.
            frontStride_ = 0;
            rasterServices().errorScreen(false, kRasterErrorScreen,
                                         config_.depth == 1 ? "Mono front buffer alloc failed"
                                                            : "Greyscale front buffer alloc failed");
            return false;
        }
        // Set only once the allocation has succeeded. It tells reset that the buffer is the
        // display's own and not the LCD's frame buffer, which must not be freed here.
        ownBuffer_ = true;
        return true;
    }
    frontBuffer_ = static_cast<std::uint8_t*>(config_.frameBuffer);
    // Here the stride is the bytes of one row, again in whole 32-bit words: 240 pixels at depth 16
    // give 480 bytes, while 101 pixels give 204 and not 202.
    frontStride_ = ((std::uint32_t{config_.width} * config_.depth + 31) / 32) * 4;
    if (lcdType() == kLcdTypeColour) {
        // The access is a member because the bitmap cache is created with it and stays in use
        // after this call returns.
        cacheAccess_.emplace(vm);
        rasterCreateBitmapCache(*this, *cacheAccess_);
    }
    return true;
}

void GraphicsDisplay::reset() {
    // The free comes first because it needs both the flag and the pointer, which are cleared
    // further down. The cache is then dropped before the access it was created with is destroyed.
    if (ownBuffer_) rasterServices().transientFree(frontBuffer_);
    rasterDropBitmapCache();
    cacheAccess_.reset();
    config_ = {};
    frontBuffer_ = nullptr;
    ownBuffer_ = false;
    frontStride_ = 0;
    dirty_ = {};
    enabled_ = false;
    owner_ = -1;
    privileged_ = 0;
    reserved_ = {};
    contrast_ = 0;
    for (OverlaySlot& slot : overlays_) slot = {};
}

// The static is constructed on the first call, and every caller gets a reference to the same
// object, so a change made through one is seen by all.
GraphicsDisplay& gfxDisplay() {
    static GraphicsDisplay display;
    return display;
}

bool gfxInitFrontBuffers(VmInstance* vm) {
    // Font files installed by an earlier run read that run's Java arrays.
    gfxResetTextState();
    return gfxDisplay().init(vm);
}
std::uint8_t* gfxFrontBuffer(std::uint32_t* stride) { return gfxDisplay().frontBuffer(stride); }
RasterRect* gfxDirtyRect() { return gfxDisplay().dirtyRect(); }
std::int32_t gfxScreenWidth() { return gfxDisplay().width(); }
std::int32_t gfxScreenHeight() { return gfxDisplay().height(); }
std::uint32_t gfxScreenDepth() { return gfxDisplay().depth(); }
std::uint32_t gfxLcdType() { return gfxDisplay().lcdType(); }
// This is the LCD's own 16-bit buffer at every depth. For depths 1 and 2 it is not the block
// gfxFrontBuffer returns; the grey conversion reads that block and writes to this one.
std::uint16_t* gfxLcdFrameBuffer() { return static_cast<std::uint16_t*>(gfxDisplay().config().frameBuffer); }
void gfxEnableDisplay() { gfxDisplay().enableDisplay(); }

// No clipping is done here, so the caller must pass a region that lies inside both the source
// raster and the screen. A width or height of 0 or less copies nothing.
void gfxGreyToColour16(const std::uint8_t* source, std::uint32_t sourceStride, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height) {
    // Indexed by the 2-bit sample, from 0 for white to 3 for black.
    static constexpr std::uint16_t kGrey[4] = {0xFFFF, 0xAD55, 0x52AA, 0x0000};
    std::uint16_t* lcd = gfxLcdFrameBuffer();
    const std::int64_t rowLength = gfxScreenWidth();
    if (!lcd || !source) return;
    for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t c = 0; c < width; ++c) {
            // Each source byte holds four pixels of a column, the topmost in the low bits. With a
            // stride of 40, row 5 of column 3 is byte 1 + 120 = 121, shifted right by 2. The
            // destination is row-major, so the two loops address the buffers differently.
            const std::uint8_t byte = source[(r >> 2) + std::size_t{sourceStride} * c];
            lcd[(std::int64_t(y) + r) * rowLength + x + c] = kGrey[(byte >> (2 * (r & 3))) & 3];
        }
}

namespace {

// The screen part of a visible overlay; false when it has none or its
// bitmap gives no LCD record of one block.
bool overlayArea(GraphicsDisplay& d, const OverlaySlot& slot, JavaPixelBuffer& pixels, LcdBitmap& record,
                 RasterRect& area) {
    // A record carries a single data pointer, so a bitmap stored in several blocks cannot be
    // described by it and is left out.
    if (!pixels.valid() || pixels.blockCount() != 1 || pixels.toLcdBitmap(record) != 0 || !record.data) return false;
    const std::int64_t left = std::max<std::int64_t>(slot.x, 0), top = std::max<std::int64_t>(slot.y, 0);
    // Clips the overlay to the screen in 64 bits. A bitmap 50 wide at x = -10 covers 0 to 40, and
    // the mono blit then starts at its column 10, the difference between area.x and slot.x.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{slot.x} + pixels.width(), d.width());
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{slot.y} + pixels.height(), d.height());
    if (right <= left || bottom <= top) return false;
    area = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
            static_cast<std::int32_t>(bottom - top)};
    return true;
}

// Mono and grey overlays are composed into the LCD buffer; 16-bit ones are
// the simulator's own overlays, made at the first flush that shows them.
void overlayPass(VmBitmapAccess& access) {
    GraphicsDisplay& d = gfxDisplay();
    // Slots are handled in rising order, so on mono and grey screens a higher slot is painted over
    // a lower one.
    for (std::uint32_t i = 0; i < kOverlaySlots; ++i) {
        OverlaySlot& slot = d.overlay(i);
        const bool shown = slot.visible != 0 && slot.bitmap != 0;
        if (d.depth() == 16) {
            if (!shown) {
                // Hiding only switches the simulator's overlay off. Its id stays in the slot, so a
                // later show needs no new overlay.
                if (slot.overlayId != 0xFFFF) SetOverlayState(slot.overlayId, 0);
                continue;
            }
            if (slot.overlayId == 0xFFFF) {
                JavaPixelBuffer pixels(access, slot.bitmap, rasterBitmapCache());
                std::uint8_t* data = pixels.valid() && pixels.blockCount() == 1 ? pixels.block(0) : nullptr;
                // A bitmap without usable pixels leaves the slot without an id, so the next flush
                // tries again.
                if (!data) continue;
                LcdBitmap bitmap{pixels.format(), narrow(static_cast<std::int32_t>(pixels.width())),
                                 narrow(static_cast<std::int32_t>(pixels.height())), data};
                OverlayParams params{&bitmap, 0, 0, narrow(slot.x), narrow(slot.y),
                                     narrow(static_cast<std::int32_t>(pixels.width())),
                                     narrow(static_cast<std::int32_t>(pixels.height())),
                                     rgbToRgb565(static_cast<std::uint32_t>(pixels.transparentColour())) & 0xFFFF};
                CreateOverlay(&slot.overlayId, &params, 1);
                // A refused overlay keeps no id: nothing to show.
                if (slot.overlayId == 0xFFFF) continue;
            } else {
                // An overlay that exists is only moved; its pixels are not passed again. A slot
                // given another bitmap has lost its id in gfxSetOverlay and takes the creating
                // branch instead.
                SetOverlayPosition(slot.overlayId, narrow(slot.x), narrow(slot.y));
            }
            // Repeated at each flush, which is what brings overlays back after gfxHideOverlays.
            SetOverlayState(slot.overlayId, 1);
            continue;
        }
        if (!shown) continue;
        JavaPixelBuffer pixels(access, slot.bitmap, rasterBitmapCache());
        LcdBitmap record{};
        RasterRect area;
        if (!overlayArea(d, slot, pixels, record, area)) continue;
        // The grey copy reads from the bitmap's pixel (0, 0), which is right as long as slot
        // positions are not negative; gfxSetOverlay ensures that for a shown bitmap. Its stride is
        // the record's height at four pixels a byte, rounded up: height 10 gives 3 bytes.
        if (d.depth() == 1)
            LcdBitBltToLcdBuffer(&record, area.x - slot.x, area.y - slot.y, area.width, area.height, area.x, area.y, 0);
        else
            gfxGreyToColour16(static_cast<const std::uint8_t*>(record.data), (std::uint32_t{record.height} + 3) >> 2,
                              area.x, area.y, area.width, area.height);
    }
    // The pass closes with the update its depth needs.
    if (d.depth() == 1) LcdUpdate();
    else if (d.depth() == 2) LcdUpdateColour(0, 0, narrow(d.width()), narrow(d.height()));
}

} // namespace

// A caller who may not draw gets status 0 and the dirty rectangle is kept, so the owner's next
// flush still pushes that area.
VmStatus gfxFlushDisplay(VmThread* thread, ObjectRef reference) {
    GraphicsDisplay& d = gfxDisplay();
    RasterRect& dirty = *d.dirtyRect();
    // With nothing dirty the overlay pass is skipped too, so a changed slot shows at the first
    // flush that has something drawn.
    if (!d.displayEnabled() || dirty.width == 0 || dirty.height == 0) return status::kOk;
    VmBitmapAccess access(natServiceVm(thread));
    if (access.threadProcessId(thread) != d.displayOwnerProcess() && reference != d.privilegedDrawer())
        return status::kOk;
    switch (d.depth()) {
    case 1: {
        // The record's height gives the LCD code the column stride, so it must be the padded
        // height, 8 pixels for each stride byte. A screen 100 high has a 16-byte stride and is
        // passed as 128.
        LcdBitmap bitmap{LCD_BITMAP_MONOCHROME, narrow(d.width()), narrow(static_cast<std::int32_t>(8 * d.frontStride())),
                         d.frontBuffer(nullptr)};
        LcdBitBltToLcdBuffer(&bitmap, dirty.x, dirty.y, dirty.width, dirty.height, dirty.x, dirty.y, 0);
        break;
    }
    case 2:
        // The whole screen is converted, not just the dirty part. That also paints over overlays
        // which an earlier flush composed into the same buffer.
        gfxGreyToColour16(d.frontBuffer(nullptr), d.frontStride(), 0, 0, d.width(), d.height());
        LcdUpdateColour(narrow(dirty.x), narrow(dirty.y), narrow(dirty.width), narrow(dirty.height));
        break;
    default:
        // At this depth the engines draw directly into the LCD's frame buffer, so there is nothing
        // to copy and announcing the changed area is enough.
        LcdUpdateColour(narrow(dirty.x), narrow(dirty.y), narrow(dirty.width), narrow(dirty.height));
        break;
    }
    // dirty refers to the display's own rectangle, so this empties the one screen engines union
    // into. The overlays follow, because they must lie on top of the picture just pushed.
    dirty = {};
    overlayPass(access);
    return status::kOk;
}

// The slot is checked before the enabled flag, so a bad index is reported even while other changes
// are still being dropped.
VmStatus gfxSetOverlay(VmThread* thread, std::int32_t slot, ObjectRef bitmap, std::int32_t x, std::int32_t y) {
    if (slot < 0 || slot >= static_cast<std::int32_t>(kOverlaySlots)) return status::kArrayIndex;
    GraphicsDisplay& d = gfxDisplay();
    if (!d.displayEnabled()) return status::kOk;
    if (bitmap != 0) {
        VmBitmapAccess access(natServiceVm(thread));
        JavaPixelBuffer pixels(access, bitmap, rasterBitmapCache());
        // The bitmap must fit completely; it is not clipped. On a 160-pixel screen a bitmap 50
        // wide is taken at x = 110 and dropped at 111, and the slot then keeps its earlier state.
        // The 64-bit sums hold for any int position.
        if (!pixels.valid() || x < 0 || y < 0 || std::int64_t{x} + pixels.width() > d.width() ||
            std::int64_t{y} + pixels.height() > d.height())
            return status::kOk;
    }
    OverlaySlot& s = d.overlay(static_cast<std::uint32_t>(slot));
    s.visible = bitmap != 0 ? 1 : 0;
    // A simulator overlay belongs to the bitmap it was made from, so a different bitmap deletes it
    // and the next flush makes a new one. Passing the same bitmap again keeps the overlay.
    if (d.depth() == 16 && s.overlayId != 0xFFFF && bitmap != 0 && bitmap != s.bitmap) {
        DeleteOverlay(s.overlayId);
        s.overlayId = 0xFFFF;
    }
    // Hiding keeps the old bitmap, so showing it again reuses its overlay.
    if (bitmap != 0) s.bitmap = bitmap;
    s.x = x;
    s.y = y;
    return status::kOk;
}

void gfxHideOverlays() {
    GraphicsDisplay& d = gfxDisplay();
    // At other depths the overlays are pixels in the LCD buffer and have no simulator object to
    // switch off.
    if (d.depth() != 16) return;
    for (std::uint32_t i = 0; i < kOverlaySlots; ++i)
        if (d.overlay(i).overlayId != 0xFFFF) SetOverlayState(d.overlay(i).overlayId, 0);
}

void gfxResetOverlays() {
    // Bitmap, position and visibility stay in the slot, so on a 16-bit screen the next overlay
    // pass creates a new overlay for each shown slot.
    for (std::uint32_t i = 0; i < kOverlaySlots; ++i) gfxDisplay().overlay(i).overlayId = 0xFFFF;
}

// --- the session ---------------------------------------------------------------------------

GraphicsSession::GraphicsSession(VmThread* thread, ObjectRef graphics)
    : thread_(thread), graphics_(graphics), access_(natServiceVm(thread)) {
    // When this gives null, status_ keeps its initial 52, there is no pass and nextClip answers
    // false, so drawing loops need no check of their own.
    state_ = graphics ? access_.lockObject(thread, graphics) : nullptr;
    if (!state_) return;
    if (access_.objectWords(graphics) * 4 < kGraphicsEngineOffset) {
        // Too small to hold the state block at all: nothing to begin.
        status_ = status::kIllegalArgument;
        return;
    }
    pass_.emplace(access_, gfxDisplay(), rasterBitmapCache());
    pass_->begin(thread, clips_, state_ + kStateBlockWord * 4);
}

std::uint32_t GraphicsSession::word(std::uint32_t n) const {
    // Reads as 0 when the object is not pinned, so the translation is then 0, but the transform
    // also reads as not being the identity. Callers test pinned before they act on the transform.
    std::uint32_t w = 0;
    if (state_) std::memcpy(&w, state_ + n * 4, 4);
    return w;
}

bool GraphicsSession::nextClip() {
    // The position only moves forward, so a session supports one drawing loop; a second loop over
    // it gets no rectangles.
    if (!engine() || next_ >= clips_.count) return false;
    engine()->setClip(clips_.rects[next_++]);
    return true;
}

bool GraphicsSession::clipIntersect(RasterRect& rect) const {
    const RasterRect clip{static_cast<std::int32_t>(word(9)), static_cast<std::int32_t>(word(10)),
                          static_cast<std::int32_t>(word(11)), static_cast<std::int32_t>(word(12))};
    // A rectangle at 10 with width 50 against a clip from 0 to 40 becomes 10 to 40, width 30. When
    // nothing is left the sizes are set to 0 and the position stays as it was.
    const std::int64_t left = std::max<std::int64_t>(rect.x, clip.x);
    const std::int64_t top = std::max<std::int64_t>(rect.y, clip.y);
    const std::int64_t right = std::min(rect.right(), clip.right());
    const std::int64_t bottom = std::min(rect.bottom(), clip.bottom());
    if (right <= left || bottom <= top) {
        rect.width = rect.height = 0;
        return false;
    }
    rect = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
            static_cast<std::int32_t>(bottom - top)};
    return true;
}

VmStatus GraphicsSession::end() {
    // Natives call end for the status and the destructor calls it again, so later calls just
    // repeat the first answer.
    if (ended_) return status_;
    ended_ = true;
    if (pass_) {
        // The pass must finish before the object is unpinned below, because its engine and state
        // block lie inside that object's memory.
        status_ = pass_->end();
        pass_.reset();
    }
    if (state_) access_.unlockObject(thread_, graphics_);
    return status_;
}

// --- natives -------------------------------------------------------------------------------

VmStatus gfxReservedNative(VmThread*) { return status::kOk; }

VmStatus gfxUpdateDisplay(VmThread* thread) {
    const ObjectRef reference = natRefArg(thread, 0);
    // A reference of 0 must not reach the flush, where it would equal the value that stands for no
    // privileged drawer.
    if (reference == 0) return status::kNullPointer;
    return gfxFlushDisplay(thread, reference);
}

namespace {

// Pins the graphics object and builds an engine in its room from word 27.
template <typename Build>
VmStatus buildEngine(VmThread* thread, ObjectRef graphics, Build build) {
    VmBitmapAccess access(natServiceVm(thread));
    // Signed 64-bit, so an object smaller than the engine offset gives a negative room and the
    // build step is not run.
    const std::int64_t room = std::int64_t{access.objectWords(graphics)} * 4 - kGraphicsEngineOffset;
    std::uint8_t* words = graphics ? access.lockObject(thread, graphics) : nullptr;
    if (!words) return status::kOutOfMemory;
    // The memory pointer holds only while the object is pinned, so the build must finish before
    // the unlock on the next line.
    const bool built = room > 0 && build(access, words + kGraphicsEngineOffset, room);
    access.unlockObject(thread, graphics);
    return built ? status::kOk : kInstantiation;
}

} // namespace

VmStatus gfxCreateScreenGraphics(VmThread* thread) {
    return buildEngine(thread, natRefArg(thread, 0), [](VmBitmapAccess&, std::uint8_t* memory, std::int64_t room) {
        return rasterCreateScreenEngine(gfxDisplay(), memory, room);
    });
}

VmStatus gfxCreateBitmapGraphics(VmThread* thread) {
    const ObjectRef bitmap = natRefArg(thread, 1);
    return buildEngine(thread, natRefArg(thread, 0),
                       [bitmap](VmBitmapAccess& access, std::uint8_t* memory, std::int64_t room) {
                           // Made inside the build step, once the graphics object is pinned, and
                           // gone when the step returns.
                           JavaPixelBuffer pixels(access, bitmap, rasterBitmapCache());
                           return rasterCreateBitmapEngine(gfxDisplay(), pixels, memory, room);
                       });
}

VmStatus gfxSetPrivilegedDrawer(VmThread* thread) {
    const ObjectRef drawer = natRefArg(thread, 0);
    const ObjectRef rect = natRefArg(thread, 1);
    // Clearing needs no rectangle, so the second argument is looked at only for a real drawer.
    if (drawer == 0) {
        gfxDisplay().setPrivilegedDrawer(0, {});
        return status::kOk;
    }
    if (rect == 0) return status::kNullPointer;
    VmBitmapAccess access(natServiceVm(thread));
    std::uint32_t w[4];
    if (!access.readWords(rect, 0, 4, w)) return status::kIllegalArgument;
    gfxDisplay().setPrivilegedDrawer(drawer, {static_cast<std::int32_t>(w[0]), static_cast<std::int32_t>(w[1]),
                                              static_cast<std::int32_t>(w[2]), static_cast<std::int32_t>(w[3])});
    return status::kOk;
}

// Choosing who owns the screen is for the system process and signed code;
// anyone else could take the screen from the application the user sees.
VmStatus gfxSetDisplayOwner(VmThread* thread) {
    if (thread->processIndex != 0 && !vmCallerIsSigned(thread)) return kSecurity;
    gfxDisplay().setDisplayOwner(natIntArg(thread, 0));
    return status::kOk;
}

// Lets the display flush: the device's enabling call, reached from Java. The
// host layer's step takes the start-up hourglass down, restores the
// backlight and enables the display state.
VmStatus gfxEnableDisplayNative(VmThread*) {
    hostsvc::JvmEnableDisplay();
    return status::kOk;
}

VmStatus gfxSetOverlayNative(VmThread* thread) {
    return gfxSetOverlay(thread, natIntArg(thread, 0), natRefArg(thread, 1), natIntArg(thread, 2), natIntArg(thread, 3));
}

// --- screen properties -------------------------------------------------------------------

namespace {

VmStatus answer(VmThread* thread, std::uint32_t value) {
    // The result replaces argument 0, so a native must have read that argument before it answers.
    JavaSlot::setInt(natArgs(thread), value);
    return status::kOk;
}

// Pixels per million physical units; 0 when a size or the quotient is 0
// (a physical size below the pixel count), which has no resolution.
std::uint32_t resolution(std::uint32_t physical, std::uint32_t pixels) {
    if (pixels == 0) return 0;
    // Both divisions round down. A physical size of 60000 over 160 pixels gives 375, and 1000000 /
    // 375 answers 2666; a physical size of 100 over 160 pixels gives 0.
    const std::uint32_t perPixel = physical / pixels;
    return perPixel == 0 ? 0 : 1000000u / perPixel;
}

} // namespace

std::uint32_t gfxNearestColourOf(std::uint32_t lcdType, std::uint32_t rgb) {
    // Grey and colour types convert the colour to the screen's format and back, so the answer
    // carries that format's loss. An unknown type answers 0, the same value as black.
    switch (lcdType) {
    case 1: return isLightColour(rgb) & 0xFFFFFF;
    case 2: return greyToRgb(rgbToGrey(rgb));
    case 3: return rgb565ToRgb(rgbToRgb565(rgb));
    default: return 0;
    }
}

VmStatus gfxNativeScreenHeight(VmThread* thread) { return answer(thread, gfxDisplay().config().height); }
VmStatus gfxNativeScreenWidth(VmThread* thread) { return answer(thread, gfxDisplay().config().width); }
VmStatus gfxHorizontalResolution(VmThread* thread) {
    const LcdConfig& c = gfxDisplay().config();
    return answer(thread, resolution(c.physicalWidth, c.width));
}
VmStatus gfxVerticalResolution(VmThread* thread) {
    const LcdConfig& c = gfxDisplay().config();
    return answer(thread, resolution(c.physicalHeight, c.height));
}
VmStatus gfxColourCount(VmThread* thread) {
    const std::uint32_t depth = gfxDisplay().depth();
    // A shift by 32 or more is undefined for a 32-bit value, so such depths answer 0. Depth 2
    // answers 4 and depth 16 answers 65536.
    return answer(thread, depth < 32 ? 1u << depth : 0);
}
VmStatus gfxIsGreyOrColourType(VmThread* thread) {
    const std::uint32_t type = gfxLcdType();
    return answer(thread, type == 2 || type == 3 ? 1 : 0);
}
// Answers the bits that lcdType masks away, with the low five cleared.
VmStatus gfxLcdTypeFlags(VmThread* thread) { return answer(thread, gfxDisplay().config().type & ~31u); }
VmStatus gfxHasContrast(VmThread* thread) { return answer(thread, gfxDisplay().config().maxContrast != 0 ? 1 : 0); }
// This is the percentage last stored by gfxSetContrast, or 0 since the last reset; the LCD itself
// is not asked.
VmStatus gfxContrast(VmThread* thread) { return answer(thread, static_cast<std::uint32_t>(gfxDisplay().contrastPercent())); }
VmStatus gfxIsStylusMode(VmThread* thread) { return answer(thread, hostsvc::JvmIsStylusMode() ? 1u : 0u); }
VmStatus gfxContrastStep(VmThread* thread) {
    // A maximum of 0 counts as 1, which avoids a division by zero and answers 100. A maximum of 20
    // answers 5.
    return answer(thread, 100u / std::max<std::uint32_t>(1, gfxDisplay().config().maxContrast));
}
VmStatus gfxSetContrast(VmThread* thread) {
    GraphicsDisplay& d = gfxDisplay();
    const std::uint32_t maximum = d.config().maxContrast;
    if (maximum == 0) return natUnsupported(thread);
    const std::int32_t percent = natIntArg(thread, 0);
    if (percent < 0 || percent > 100) return status::kIllegalArgument;
    d.setContrastPercent(percent);
    // The LCD level rounds down: 33 percent of a maximum of 20 is level 6. The percentage is
    // stored unrounded, so reading it back gives 33.
    LcdSetContrast(static_cast<std::uint32_t>(percent) * maximum / 100u);
    return status::kOk;
}
VmStatus gfxNearestColour(VmThread* thread) {
    return answer(thread, gfxNearestColourOf(gfxLcdType(), static_cast<std::uint32_t>(natIntArg(thread, 0))));
}

} // namespace tarnel::jvm
