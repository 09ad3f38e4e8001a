/*
 * Serves the VM's text natives: measuring, layout, drawing, line breaks, metrics and font
 * installation. A native takes its arguments from the thread's cells, wraps the text object in a
 * reader and hands both to shared helpers, which put the Java result back through answer() and
 * return a separate VM status. Fonts reach the text library as contexts kept in one TextGlue,
 * together with the renderer and the table of installed fonts. Font bytes stay in Java arrays, so
 * a context is fetched through gfxFontContext or gfxNameFontContext, which re-resolve those bytes
 * when the VM's pointer edition has changed.
 */
#include "jvm/natives/TextNatives.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/graphics/ReFontManager.h"
#include "jvm/graphics/ReScreenContext.h"
#include "jvm/graphics/ReTextRenderer.h"
#include "jvm/natives/GraphicsDisplay.h"
#include "jvm/natives/MarkupBufferReader.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"
#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterServices.h"
#include "jvm/raster/VmBitmapAccess.h"

#include <TarnelExports.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr VmStatus kRangeOutside = 57;
constexpr std::uint32_t kPanicScreen = 111;
// Upper bound on the units one draw call handles, which lets drawText keep them on the stack. A
// draw of 500 characters uses the first 180; measuring is not cut.
constexpr std::int32_t kDrawLimit = 180;
constexpr std::int32_t kFamilyUnits = 32;
// Size of the fixed font table. With all 64 places taken, gfxInstallFont answers 0.
constexpr std::int32_t kFontHandles = 64;
// As a draw count this means up to the end of the text, as a draw width the text's own width, and
// in the default options no limit.
constexpr std::int32_t kNoLimit = 0x7FFFFFFF;

// An installed font file and the source it reads; handle = index + 1.
struct InstalledFont {
    ReFontFile* file = nullptr;
    JavaFontSource* source = nullptr;
};

// State that outlives a native call. `current` follows font objects and is reused while the cached
// reference stays valid; `byName` gets a new spec at each named lookup and so needs no cache.
struct TextGlue {
    ReFontContext* current = nullptr;
    ReFontContext* byName = nullptr;
    // Compared by reference, not by content: the font object's words are read again only for
    // another reference or after `cacheValid` was cleared.
    ObjectRef cachedFont = 0;
    bool cacheValid = false;
    std::uint32_t cachedEdition = 0;
    // Tells "no edition looked at yet" from a real edition of 0, so the first check always
    // refreshes.
    bool editionSeen = false;
    std::int32_t textMode = 0;
    // Object whose first word refers to an array of font data arrays; each JavaFontSource picks
    // its own by index. Zero means the sources go by their own array references.
    ObjectRef fontDataRoot = 0;
    VmThread* glueThread = nullptr;
    std::array<InstalledFont, kFontHandles> fonts{};
    ReTextRenderer* renderer = nullptr;
    // Remembers a failed creation, so that it is not tried again at each draw; gfxResetTextState
    // clears it.
    bool rendererFailed = false;
};

TextGlue& glue() {
    static TextGlue state;
    return state;
}

std::uint32_t word(const std::uint32_t* w, std::uint32_t i) { return w[i]; }
constexpr std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Reads the family's characters (at most 32) into the font request.
void readFamily(VmThread* thread, ObjectRef chars, ReFontSpec& spec) {
    if (!chars) return;
    JavaCharReader reader(thread, chars, 0);
    char16_t units[kFamilyUnits];
    const std::int32_t n = std::int32_t(std::min<std::uint32_t>(reader.length(), kFamilyUnits));
    for (std::int32_t i = 0; i < n; ++i) units[i] = reader.next();
    spec.setFamily(units, n);
}

// Re-resolves font data when the VM's objects moved since the last look.
void checkEdition(VmThread* thread) {
    TextGlue& g = glue();
    const std::uint32_t edition = vmPointerEdition(thread);
    if (g.editionSeen && edition == g.cachedEdition) return;
    gfxRefreshFontData(thread);
    g.cachedEdition = edition;
    g.editionSeen = true;
    // Forces the font object to be read again even when its reference equals the cached one.
    g.cacheValid = false;
}

// Bit 4 switches the mode on; then 8 gives 3, else 16 gives 2, else 1. Bit 32 adds 0x100 on its
// own. So 4+8+32 gives 0x103, while 8 alone gives 0.
std::int32_t textModeOf(std::uint32_t flags) {
    std::int32_t mode = 0;
    if (flags & 4) mode = (flags & 8) ? 3 : (flags & 16) ? 2 : 1;
    if (flags & 32) mode += 0x100;
    return mode;
}

// Reads `count` characters from `start` into `out`.
void readUnits(CharReaderBase& reader, std::uint32_t start, std::int32_t count, std::uint16_t* out) {
    // Seeking first makes the result independent of where an earlier read left the reader. Callers
    // have passed checkRange, so `count` units are there to read.
    reader.seek(start);
    for (std::int32_t i = 0; i < count; ++i) out[i] = reader.next();
}

// A range of the reader's text: 57 outside, with counts summed in 64 bits.
VmStatus checkRange(const CharReaderBase& reader, std::int32_t start, std::int32_t count) {
    // With start 5 and count 0x7FFFFFFF a 32-bit sum would wrap below zero and pass; in 64 bits it
    // exceeds the length. An empty range right at the end of the text is accepted.
    if (start < 0 || count < 0 || std::int64_t(start) + count > std::int64_t(reader.length())) return kRangeOutside;
    return status::kOk;
}

// Writes the Java result where the arguments begin, so a caller has to read its arguments before
// answering. The returned status only says that the native itself went well.
VmStatus answer(VmThread* thread, std::int32_t value) {
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(value));
    return status::kOk;
}

// Measures with options: the advance; the library's status in `status`.
std::int32_t measure(ReFontContext& context, ReStatus& status, const std::uint16_t* units, std::int32_t count,
                     const ReTextOptions* options, ReTextResult* result) {
    ReFontManager* manager = context.fontManager();
    // Without a manager the width is 0 and `status` is not ok, which drawText tests before it
    // draws.
    if (manager == nullptr) {
        status = re::noFontManager;
        return 0;
    }
    ReConstText text(units, count);
    return reDrawText(manager, status, nullptr, context, text, 0, 0, options, result, 0, nullptr);
}

// The characters of a reader range read whole (measuring has no limit).
std::vector<std::uint16_t> readAll(CharReaderBase& reader, std::int32_t start, std::int32_t count) {
    // A negative `count` would turn into a huge size in this cast, so checkRange has to come
    // first.
    std::vector<std::uint16_t> units(static_cast<std::size_t>(count));
    readUnits(reader, static_cast<std::uint32_t>(start), count, units.data());
    return units;
}

// gfxMeasureText: the width of a range, or 57 when it lies outside.
VmStatus measureNative(VmThread* thread, CharReaderBase& reader, ObjectRef font, std::int32_t start,
                       std::int32_t count) {
    // The range is checked before the font, so a bad range reports 57 even when no font context
    // can be had.
    if (VmStatus s = checkRange(reader, start, count); s != status::kOk) return s;
    ReFontContext* context = gfxFontContext(thread, font);
    if (!context) return answer(thread, 0);
    const std::vector<std::uint16_t> units = readAll(reader, start, count);
    ReStatus status;
    return answer(thread, measure(*context, status, units.data(), count, nullptr, nullptr));
}

// gfxLayoutText: measures with the layout object's options and fills the
// result object; the width.
VmStatus layoutNative(VmThread* thread, CharReaderBase& reader, ObjectRef font, std::int32_t start,
                      std::int32_t count, ObjectRef layout, ObjectRef resultObject) {
    if (VmStatus s = checkRange(reader, start, count); s != status::kOk) return s;
    ReFontContext* context = gfxFontContext(thread, font);
    if (!context) return answer(thread, 0);
    const std::vector<std::uint16_t> units = readAll(reader, start, count);
    const ReTextOptions options = gfxTextOptions(thread, layout);
    ReTextResult result;
    ReStatus status;
    const std::int32_t width = measure(*context, status, units.data(), count, &options, &result);
    // The result object is filled before the width is answered: if storing fails, its status goes
    // back and no width is written.
    if (VmStatus s = gfxStoreTextResult(thread, resultObject, result); s != status::kOk) return s;
    return answer(thread, width);
}

// Writes up to `count` ints into an int array (as many as it holds).
void writeInts(VmThread* thread, ObjectRef array, const std::int32_t* values, std::uint32_t count) {
    ArrayWindow window(thread, array, false);
    const std::uint32_t n = std::min(window.length(), count);
    for (std::uint32_t i = 0; i < n; ++i) window.set(i, values[i]);
}

// The screen surface of an engine for the text renderer, and the dirty
// rectangle it drew into.
struct EngineSurface {
    ReScreenSurface surface;
    ReDirtyRect dirty;
    bool usable = false;

    explicit EngineSurface(RasterEngine& engine) {
        surface.pixels = engine.pixels();
        surface.width = engine.width();
        surface.height = engine.height();
        // Points into this same object, so an EngineSurface must stay where it was built. drawText
        // makes one for each clip and uses it in place.
        surface.dirty = &dirty;
        surface.owner = &engine;
        // The lambda captures nothing; `owner` is its way back to the engine.
        surface.drawLine = [](ReScreenSurface& s, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
            static_cast<RasterEngine*>(s.owner)->drawLine(x0, y0, x1, y1);
        };
        switch (static_cast<EngineClass>(engine.record().engineClass)) {
        case EngineClass::Rgb565:
            surface.kind = ReSurfaceKind::Rgb565;
            surface.rowStride = engine.stride();
            break;
        case EngineClass::Grey:
            surface.kind = ReSurfaceKind::Grey;
            surface.columnBytes = engine.stride();
            break;
        case EngineClass::Mono:
            surface.kind = ReSurfaceKind::Mono;
            surface.columnBytes = engine.stride();
            break;
        // Another engine class leaves `usable` false, and drawText then passes over that clip.
        default: return;
        }
        usable = surface.pixels != nullptr;
    }
};

std::int32_t metric(const std::int32_t m[11], int i) { return m[i]; }

} // namespace

// --- readers ------------------------------------------------------------------------------

ArrayTextReader::ArrayTextReader(VmThread* thread, ObjectRef array, std::uint32_t start) : CharReaderBase(thread) {
    cursor_.attach(array, true);
    const std::uint32_t total = cursor_.length();
    // Clamping keeps the subtraction below from wrapping: an array of 10 with start 15 gives
    // offset 10 and length 0, an empty reader.
    startOffset_ = std::min(start, total);
    length_ = total - startOffset_;
    cursor_.seek(startOffset_);
}

int CharReaderText::readNext(std::uint16_t& out) {
    // At the end 8 is returned and `out` is left as it was; 0 means a unit was delivered.
    if (std::int64_t(reader_.position()) >= end_) return 8;
    out = reader_.next();
    return 0;
}

int CharReaderText::seek(std::int32_t p) {
    // The end itself is not a valid position, so for an empty text even 0 is refused with 13.
    if (p < 0 || p >= end_) return 13;
    reader_.seek(static_cast<std::uint32_t>(p));
    return 0;
}

// The adapter and the iterator are built anew for each call and read through the caller's reader,
// which is left at whatever position the search reached.
std::int32_t gfxFindBreak(CharReaderBase& reader, std::int32_t offset, bool forward, int kind) {
    CharReaderText text(reader);
    ReBreakIterator iterator(&text, kind, nullptr);
    return forward ? iterator.following(offset) : iterator.preceding(offset);
}

// --- font data ----------------------------------------------------------------------------

ReChunk JavaFontSource::getChunk(ReStatus& status, std::int32_t offset) {
    // An emptied source has length 0, so every offset fails here. For a valid offset the chunk is
    // still the whole array from byte 0: with 1000 bytes, offsets 0 and 400 get the same chunk.
    if (offset < 0 || offset >= length_ || data_ == nullptr) {
        status = re::outOfRange;
        return {};
    }
    status = re::ok;
    return ReChunk{data_, 0, length_};
}

// Finds the font bytes again from the Root that gfxRefreshFontData hands to the manager. On
// failure the source is emptied but `array_` keeps its old reference, so a later rebase can still
// succeed.
ReStatus JavaFontSource::rebase(const void* value) {
    const Root* root = static_cast<const Root*>(value);
    // With no thread there is nothing to look arrays up with, so the present pointer is kept and
    // this counts as success.
    if (root == nullptr || root->thread == nullptr) return re::ok;
    ObjectRef array = array_;
    if (root->array) {
        ArrayWindow elements(root->thread, root->array, false);
        if (index_ >= elements.length()) {
            data_ = nullptr;
            length_ = 0;
            return re::reservedId;
        }
        // The root array's element takes the place of the reference held so far; without a root
        // array the old reference is tried.
        array = static_cast<ObjectRef>(elements.get(index_));
    }
    // A collected array, or anything but bytes, leaves the source empty.
    if (array && (!vmIsLiveRef(root->thread, array) || !vmIsStringOrArray(root->thread, array) ||
                  vmArrayElementSize(root->thread, array) != 1))
        array = 0;
    std::uint32_t bytes = 0;
    // `bytes` receives how much lies in one piece from the start. An array of 5000 bytes with only
    // 4096 in that piece is turned away below.
    const std::uint8_t* data = array ? vmArrayRegionPointer(root->thread, array, 0, &bytes) : nullptr;
    const std::uint32_t length = array ? vmArrayLength(root->thread, array) : 0;
    // Only an array held in one block can be read in place.
    if (data == nullptr || length == 0 || bytes < length) {
        data_ = nullptr;
        length_ = 0;
        return re::reservedId;
    }
    array_ = array;
    data_ = data;
    length_ = static_cast<std::int32_t>(length);
    return re::ok;
}

void gfxRefreshFontData(VmThread* thread) {
    TextGlue& g = glue();
    g.glueThread = thread;
    ReFontManager* manager = reFontManager();
    if (manager == nullptr) return;
    ObjectRef rootArray = 0;
    if (g.fontDataRoot) {
        VmBitmapAccess access(natServiceVm(thread));
        std::uint32_t w = 0;
        // If the word can't be read, `rootArray` stays 0 and the sources fall back on their own
        // references.
        if (access.readWords(g.fontDataRoot, 0, 1, &w)) rootArray = w;
    }
    const JavaFontSource::Root root{thread, rootArray};
    manager->rebaseFontData(&root);
}

// --- contexts -----------------------------------------------------------------------------

ReFontContext* gfxFontContext(VmThread* thread, ObjectRef font) {
    // Loads a font object into the shared `current` context. The result is null only without a
    // manager or when the context can't be allocated; callers must not delete it, and the next
    // call may change its spec.
    TextGlue& g = glue();
    ReFontManager* manager = reFontManager();
    if (manager == nullptr) return nullptr;
    if (g.current == nullptr) {
        g.current = new (std::nothrow) ReFontContext(manager);
        if (g.current == nullptr) return nullptr;
        g.cacheValid = false;
    }
    // Has to run before the cache test, because a changed edition clears `cacheValid`.
    checkEdition(thread);
    if (g.cacheValid && font == g.cachedFont) return g.current;
    // A null font gives the context with whatever spec it had last and leaves the cache alone. An
    // unreadable font object below does the same.
    if (!font) return g.current;
    VmBitmapAccess access(natServiceVm(thread));
    // Word 0 holds the style bits and text mode flags, 1 and 2 make the size, 5 is the family's
    // characters, 6 the effects, 7 the render mode and 8 to 13 the transform. Words 3 and 4 are
    // read but not used.
    std::uint32_t w[14] = {};
    if (!access.readWords(font, 0, 14, w)) return g.current;
    ReFontSpec spec;
    // Moves the two low style bits to bits 7 and 8, so style 3 becomes 0x180.
    spec.style = (word(w, 0) & 3u) << 7;
    readFamily(thread, word(w, 5), spec);
    // The difference of the two words is the size, so 20 and 3 give 17. Subtracting unsigned and
    // casting afterwards avoids signed overflow.
    spec.sizes.size = static_cast<std::int32_t>(word(w, 1) - word(w, 2));
    spec.sizes.effects = word(w, 6);
    const std::uint32_t lcdType = gfxLcdType();
    // For LCD type 1 the font's render mode is ignored and the spec keeps its default.
    if (lcdType != 1) {
        std::int32_t mode = static_cast<std::int32_t>(word(w, 7));
        // Mode 3 turns into 4 when the display type has a bit above its low five: type 32 does
        // this, type 31 does not.
        if (mode == 3 && (gfxDisplay().config().type & ~31u) != 0) mode = 4;
        spec.sizes.renderMode = mode;
    }
    spec.sizes.transform = ReTransform(static_cast<ReFixed>(w[8]), static_cast<ReFixed>(w[9]), static_cast<ReFixed>(w[10]),
                                       static_cast<ReFixed>(w[11]), static_cast<ReFixed>(w[12]),
                                       static_cast<ReFixed>(w[13]));
    g.current->setSpec(spec);
    g.textMode = textModeOf(word(w, 0));
    g.cachedFont = font;
    g.cacheValid = true;
    return g.current;
}

// Belongs to the font last loaded by gfxFontContext, so call that first; it is 0 until a font has
// been loaded.
std::int32_t gfxFontTextMode() { return glue().textMode; }

// Named lookups have a context of their own, so they don't disturb the spec in `current`. They
// share it among themselves, though: a pointer from an earlier call shows the newest family, style
// and size.
ReFontContext* gfxNameFontContext(VmThread* thread, ObjectRef family, std::int32_t style, std::int32_t size) {
    TextGlue& g = glue();
    ReFontManager* manager = reFontManager();
    if (manager == nullptr) return nullptr;
    if (g.byName == nullptr) {
        g.byName = new (std::nothrow) ReFontContext(manager);
        if (g.byName == nullptr) return nullptr;
    }
    ReFontSpec spec;
    spec.style = (static_cast<std::uint32_t>(style) & 3u) << 7;
    readFamily(thread, family, spec);
    spec.sizes.size = size;
    g.byName->setSpec(spec);
    // Font data must be up to date before the caller asks the returned context for metrics.
    checkEdition(thread);
    return g.byName;
}

// The order is a contract: drawText and namedMetric pick by index (0 height, 1 ascent, 3 descent,
// 7 leading), and gfxFontMetrics copies the words to the Java array as they stand.
void gfxMetricsWords(const ReFontMetrics& m, std::int32_t out[11]) {
    const std::int32_t values[11] = {m.height,          m.ascent,  m.maxAscent,         m.descent,
                                     m.maxDescent,      m.underlineOffset, m.underlineThickness, m.leading,
                                     m.underlineOverhang, m.spaceAdvance, m.maxAdvance};
    std::copy(values, values + 11, out);
}

// Creates the renderer at first use. A missing manager is not recorded as a failure, so a later
// call tries again, whereas a failed creation is final until gfxResetTextState.
ReTextRenderer* gfxTextRenderer() {
    TextGlue& g = glue();
    if (g.renderer != nullptr || g.rendererFailed) return g.renderer;
    ReFontManager* manager = reFontManager();
    if (manager == nullptr) return nullptr;
    reSetDisplaySize(gfxScreenWidth(), gfxScreenHeight());
    ReStatus status;
    g.renderer = ReTextRenderer::create(status, manager, nullptr);
    g.rendererFailed = g.renderer == nullptr;
    return g.renderer;
}

// Runs as the text library's panic callback, shows code, file and line on the error screen and
// returns 0 to the library.
int gfxPanicHandler(int code, const char* file, int line) {
    char text[256];
    KovSprintf(text, sizeof text, "RE PANIC %d; %s: %d", code, file ? file : "", line);
    rasterServices().errorScreen(false, kPanicScreen, text);
    return 0;
}

void gfxResetTextState() {
    TextGlue& g = glue();
    ReFontManager* manager = reFontManager();
    for (InstalledFont& f : g.fonts) {
        // The file leaves the manager before its source is deleted, because the file reads its
        // bytes through that source.
        if (f.file && manager) manager->removeFont(f.file);
        delete f.source;
        f = {};
    }
    delete g.current;
    delete g.byName;
    delete g.renderer;
    // Also forgets the font data root and the seen edition, so gfxRegisterPanicHandler has to
    // supply the root again.
    g = TextGlue{};
}

// --- options and results ------------------------------------------------------------------

ReTextOptions gfxTextOptions(VmThread* thread, ObjectRef layout) {
    // These defaults stand when the layout is null or can't be read: no limits, and the three
    // switches on.
    ReTextOptions o;
    o.maxWidth = kNoLimit;
    o.maxChars = kNoLimit;
    o.end = kNoLimit;
    o.reserved = 1;
    o.showControls = 1;
    o.decorationsOnInk = 1;
    if (!layout) return o;
    VmBitmapAccess access(natServiceVm(thread));
    std::uint32_t w[11] = {};
    if (!access.readWords(layout, 0, 11, w)) return o;
    o.maxWidth = static_cast<std::int32_t>(w[0]);
    o.maxChars = static_cast<std::int32_t>(w[1]);
    o.textOrder = static_cast<std::int32_t>(w[3]);
    o.fitMode = static_cast<std::int32_t>(w[4]);
    o.letterSpacing = static_cast<std::int32_t>(w[2]);
    o.start = static_cast<std::int32_t>(w[5]);
    o.end = static_cast<std::int32_t>(w[6]);
    // A switch is on only when its word is exactly 1; 2 counts as off. Word 7 is not used here:
    // drawText reads it as the alignment flags.
    o.reserved = w[10] == 1;
    o.showControls = w[8] == 1;
    o.decorationsOnInk = w[9] == 1;
    return o;
}

VmStatus gfxStoreTextResult(VmThread* thread, ObjectRef resultObject, const ReTextResult& r) {
    // A result object is optional; without one there is nothing to store and that is no error.
    if (!resultObject) return status::kOk;
    // The order of these twelve words is the layout of the result object from its word 0 on.
    const std::uint32_t w[12] = {u32(r.endX),    u32(r.endY),  u32(r.ink.left), u32(r.ink.top),
                                 u32(r.ink.right), u32(r.ink.bottom), u32(r.fitUnits), u32(r.penX),
                                 u32(r.penY),    u32(r.processed), u32(r.lastX), u32(r.lastY)};
    VmBitmapAccess access(natServiceVm(thread));
    if (!access.lockObject(thread, resultObject)) return status::kOutOfMemory;
    // The outcome is kept until after the unlock, so a failed write doesn't leave the object
    // locked.
    const bool written = access.writeWords(resultObject, 0, 12, w);
    access.unlockObject(thread, resultObject);
    return written ? status::kOk : status::kIllegalArgument;
}

// --- drawing ------------------------------------------------------------------------------

namespace {

// Checks the range and font, measures the text once to place it, then draws the same units at the
// same pen point into each clip of the session. Errors are collected in `earlier` rather than
// returned at once, so the session is always ended.
VmStatus drawText(VmThread* thread, ObjectRef graphics, CharReaderBase& reader, std::int32_t start,
                  std::int32_t count, std::int32_t x, std::int32_t y, std::int32_t flags, std::int32_t width,
                  ObjectRef layout, ObjectRef resultObject) {
    // Puts 0 in place for the paths that fail later. The callers have already taken their
    // arguments out of the cells.
    answer(thread, 0);
    VmStatus earlier = status::kOk;
    std::int32_t drawn = 0;
    {
        GraphicsSession session(thread, graphics);
        // With no clip to draw into, the range and the font are not checked either, and the call
        // answers 0.
        if (session.nextClip()) {
            // A text of 50 with start 10 gives 40. Start 60 gives -10, which the range check below
            // turns into 57.
            if (count == kNoLimit) count = std::int32_t(std::int64_t(reader.length()) - start);
            VmBitmapAccess access(natServiceVm(thread));
            std::uint32_t gw[4] = {};  // words 15-18: font, colour, alpha, background
            access.readWords(graphics, 15, 4, gw);
            ReTextRenderer* renderer = gfxTextRenderer();
            if (VmStatus s = checkRange(reader, start, count); s != status::kOk) {
                earlier = s;
            } else if (!gw[0]) {
                earlier = natThrowNullReference(thread, "Call setFont() before drawText().");
            } else if (count > 0 && renderer != nullptr) {
                // Cut only after the range check, so the whole requested range must exist even
                // where just its first 180 units are drawn.
                count = std::min(count, kDrawLimit);
                ReFontContext* context = gfxFontContext(thread, gw[0]);
                if (context != nullptr) {
                    renderer->setFontContext(*context, gw[1], gw[3], gfxFontTextMode());
                    ReTextOptions options = gfxTextOptions(thread, layout);
                    // A layout's words 0 and 7 replace the passed width and flags.
                    if (layout) {
                        std::uint32_t lw[8] = {};
                        access.readWords(layout, 0, 8, lw);
                        width = static_cast<std::int32_t>(lw[0]);
                        flags = static_cast<std::int32_t>(lw[7]);
                    } else {
                        options.showControls = 0;
                        const bool bit6 = flags & 0x40, bit7 = flags & 0x80;
                        // Bit 0x40 alone gives fit mode 2, 0x80 alone 3, both together 1 and
                        // neither 0.
                        options.fitMode = bit6 && bit7 ? 1 : bit6 ? 2 : bit7 ? 3 : 0;
                    }
                    std::uint16_t units[kDrawLimit];
                    readUnits(reader, static_cast<std::uint32_t>(start), count, units);
                    // The text's own width decides where it goes; a real
                    // width limits it.
                    bool align = true;
                    const bool ownWidth = width == -1 || width == kNoLimit;
                    if (!ownWidth) options.maxWidth = width;
                    ReTextResult measured;
                    ReStatus status;
                    std::int32_t w = measure(*context, status, units, count, &options, &measured);
                    // Units that fit but have no positive advance still have to be drawn. Their
                    // number serves as a positive `w` to pass the test below, and since it is no
                    // real width, alignment is switched off.
                    if (w <= 0 && measured.fitUnits > 0) {
                        w = measured.fitUnits;
                        align = false;
                    }
                    // For its own width the text fills the box exactly, so it isn't shifted
                    // sideways. Otherwise ink reaching past the advance counts as width: advance
                    // 58 and ink to 60 in a width of 100 leaves 40 to shift, not 42.
                    if (ownWidth) width = w;
                    else if (align && w < measured.ink.right) w = measured.ink.right;
                    std::int32_t m[11];
                    ReFontMetrics metrics;
                    context->fontMetrics(metrics);
                    gfxMetricsWords(metrics, m);
                    // A given width of 0 or less draws nothing, and neither does a failed
                    // measurement.
                    if (width > 0 && w > 0 && status == re::ok) {
                        // Position and translation are added in 64 bits, where two 32-bit values
                        // can't overflow.
                        std::int64_t px = std::int64_t(x) + session.translateX();
                        std::int64_t py = std::int64_t(y) + session.translateY();
                        if (align) {
                            // The low three flag bits place the text sideways: with width 100 and
                            // text 40, value 5 adds 60, 4 and 7 add 30, and the others start at x.
                            if ((flags & 7) == 5) px += std::int64_t(width) - w;
                            else if ((flags & 7) == 4 || (flags & 7) == 7) px += (std::int64_t(width) - w) >> 1;
                            // Works together with the ascent plus leading added to `py` below.
                            // With ascent 12, height 16, leading 2 and y 50 the pen lands at 64 by
                            // default, so y is the top; 8 gives 50, y as baseline; 0x20 gives 55,
                            // centred; 0x28 gives 46, y as bottom.
                            if ((flags & 0x38) == 8) py -= metric(m, 1) + metric(m, 7);
                            else if ((flags & 0x38) == 0x20) py -= (metric(m, 0) + metric(m, 7)) >> 1;
                            else if ((flags & 0x38) == 0x28) py -= metric(m, 0) + metric(m, 7);
                        }
                        renderer->setBackground(gw[3]);
                        renderer->setColour(gw[1]);
                        // Only the low eight bits of the alpha word count.
                        renderer->setAlpha(static_cast<std::uint8_t>(gw[2]));
                        py += metric(m, 1) + metric(m, 7);
                        const RePoint pen{static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)};
                        // The first clip was already taken by the nextClip() call above, so the
                        // body runs before the next one is asked for.
                        do {
                            RasterEngine* engine = session.engine();
                            EngineSurface target(*engine);
                            // In a do-while loop `continue` goes to the condition, so the session
                            // still moves on to the next clip.
                            if (!target.usable) continue;
                            renderer->setSurface(&target.surface);
                            renderer->setLcdType(static_cast<std::int32_t>(target.surface.kind));
                            const RasterRect& c = engine->clip();
                            renderer->setClip(ReRect{c.x, c.y, static_cast<std::int32_t>(c.right()),
                                                     static_cast<std::int32_t>(c.bottom())});
                            ReTextResult result;
                            ReStatus drawStatus;
                            // Overwritten at each pass: the answer and the result object come from
                            // the last clip drawn, not from a sum.
                            drawn = renderer->drawChars(drawStatus, units, count, pen, &options, &result);
                            // `target` ends with this pass, so the renderer must not keep a
                            // pointer to its surface.
                            renderer->setSurface(nullptr);
                            if (target.dirty.width > 0 && target.dirty.height > 0)
                                engine->markDirty(RasterRect{target.dirty.x, target.dirty.y, target.dirty.width,
                                                             target.dirty.height});
                            // A failed store is noted, but the remaining clips are still drawn.
                            if (resultObject)
                                if (VmStatus s = gfxStoreTextResult(thread, resultObject, result); s != status::kOk)
                                    earlier = s;
                        } while (session.nextClip());
                    }
                }
            }
        }
        // Ending the session can fail too; that status counts only when nothing went wrong before
        // it.
        const VmStatus ended = session.end();
        if (earlier == status::kOk) earlier = ended;
    }
    // After a failure the 0 written at the start stays as the answer.
    if (earlier == status::kOk) answer(thread, drawn);
    return earlier;
}

// A graphics call's text arguments: the text object in cell 1, then offset,
// count, x, y and flags/width or layout/result.
template <class Reader>
VmStatus drawFromCells(VmThread* thread, bool laid) {
    const ObjectRef text = natRefArg(thread, 1);
    if (!text) return answer(thread, 0);
    // The reader spans the whole text; the offset is applied later, where the range is checked.
    Reader reader(thread, text, 0);
    const std::int32_t offset = natIntArg(thread, 2), count = natIntArg(thread, 3);
    const std::int32_t x = natIntArg(thread, 4), y = natIntArg(thread, 5);
    // The laid form passes 0 for flags and width because the layout supplies both. If its layout
    // is null the width stays 0 and nothing is drawn.
    if (laid)
        return drawText(thread, natRefArg(thread, 0), reader, offset, count, x, y, 0, 0, natRefArg(thread, 6),
                        natRefArg(thread, 7));
    return drawText(thread, natRefArg(thread, 0), reader, offset, count, x, y, natIntArg(thread, 6),
                    natIntArg(thread, 7), 0, 0);
}

template <class Reader>
VmStatus measureFromCells(VmThread* thread) {
    const ObjectRef text = natRefArg(thread, 1);
    if (!text) return answer(thread, 0);
    Reader reader(thread, text, 0);
    return measureNative(thread, reader, natRefArg(thread, 0), natIntArg(thread, 2), natIntArg(thread, 3));
}

template <class Reader>
VmStatus layoutFromCells(VmThread* thread) {
    const ObjectRef text = natRefArg(thread, 1);
    if (!text) return answer(thread, 0);
    Reader reader(thread, text, 0);
    return layoutNative(thread, reader, natRefArg(thread, 0), natIntArg(thread, 2), natIntArg(thread, 3),
                        natRefArg(thread, 4), natRefArg(thread, 5));
}

template <class Reader>
VmStatus breakFromCells(VmThread* thread) {
    const ObjectRef text = natRefArg(thread, 1);
    if (!text) return status::kOk;
    Reader reader(thread, text, 0);
    // Cell 2 is the offset, cell 3 the direction, where any nonzero value means forward, and cell
    // 4 the kind of break.
    return answer(thread, gfxFindBreak(reader, natIntArg(thread, 2), natIntArg(thread, 3) != 0, natIntArg(thread, 4)));
}

} // namespace

// --- natives: measuring and metrics -------------------------------------------------------

VmStatus gfxCharAdvance(VmThread* thread) {
    ReFontContext* context = gfxFontContext(thread, natRefArg(thread, 0));
    if (!context) return answer(thread, 0);
    // Only the low 16 bits name the character, so 0x10041 is measured as 0x41.
    const std::uint16_t c = static_cast<std::uint16_t>(natIntArg(thread, 1));
    ReStatus status;
    return answer(thread, measure(*context, status, &c, 1, nullptr, nullptr));
}

VmStatus gfxFontMetrics(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 1);
    if (!array) return status::kOk;
    ReFontContext* context = gfxFontContext(thread, natRefArg(thread, 0));
    if (!context) return status::kOk;
    ReFontMetrics metrics;
    context->fontMetrics(metrics);
    std::int32_t m[11];
    gfxMetricsWords(metrics, m);
    writeInts(thread, array, m, 11);
    return status::kOk;
}

VmStatus gfxGlyphMetrics(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 2);
    if (!array) return answer(thread, 0);
    ReFontContext* context = gfxFontContext(thread, natRefArg(thread, 0));
    if (!context) return answer(thread, 0);
    ReGlyphMetrics g;
    const ReStatus status = context->glyphMetrics(natIntArg(thread, 1) & 0xFFFF, g, true);
    const std::int32_t values[5] = {g.originX, g.originY, g.advance, g.width, g.height};
    // The five values are stored whatever the status was, so the caller has to look at the
    // answered code to know whether they count.
    writeInts(thread, array, values, 5);
    return answer(thread, static_cast<std::int32_t>(status.code()));
}

// This native and the six after it differ only in the reader that matches the kind of text object;
// the templates do the rest.
VmStatus gfxMeasureChars(VmThread* thread) { return measureFromCells<JavaCharReader>(thread); }
VmStatus gfxMeasureBuffer(VmThread* thread) { return measureFromCells<JavaStringReader>(thread); }
VmStatus gfxMeasureArrayText(VmThread* thread) { return measureFromCells<ArrayTextReader>(thread); }
VmStatus gfxLayoutChars(VmThread* thread) { return layoutFromCells<JavaCharReader>(thread); }
VmStatus gfxLayoutMarkup(VmThread* thread) { return layoutFromCells<MarkupBufferReader>(thread); }
VmStatus gfxLayoutBuffer(VmThread* thread) { return layoutFromCells<JavaStringReader>(thread); }
VmStatus gfxLayoutArrayText(VmThread* thread) { return layoutFromCells<ArrayTextReader>(thread); }

// Shrinks a named font until height plus leading fits into `size`, then answers both packed in one
// int.
VmStatus gfxFitFontHeight(VmThread* thread) {
    const ObjectRef family = natRefArg(thread, 1);
    const std::int32_t size = natIntArg(thread, 2), style = natIntArg(thread, 3);
    if (!family) return answer(thread, 0);
    ReFontContext* context = gfxNameFontContext(thread, family, style, size);
    if (!context) return answer(thread, 0);
    ReFontMetrics metrics;
    context->fontMetrics(metrics);
    // A font without height is reported as line height 1 with leading 0 in the packed form used
    // below.
    if (metrics.height == 0) return answer(thread, 0x10000);
    if (metrics.height == size || size < metrics.height + metrics.leading) {
        // Each step counts down from the requested size: for 20 it tries 19, 18 and so on to 11 at
        // most, never below 1. If nine steps are not enough, the last metrics tried are answered.
        for (std::int32_t j = 1; j <= 9 && size < metrics.height + metrics.leading; ++j) {
            if (size - j <= 0) break;
            context->setSize(size - j);
            context->fontMetrics(metrics);
        }
    }
    // The high half is height plus leading, the low half the leading alone: height 17 and leading
    // 2 give 0x00130002.
    return answer(thread, static_cast<std::int32_t>(static_cast<std::uint32_t>(metrics.height + metrics.leading) << 16 |
                                                    static_cast<std::uint32_t>(metrics.leading & 0xFFFF)));
}

namespace {

VmStatus namedMetric(VmThread* thread, int index) {
    const ObjectRef family = natRefArg(thread, 1);
    if (!family) return answer(thread, 0);
    // The cells hold the size before the style, while the function takes style first, hence the
    // crossed order.
    ReFontContext* context = gfxNameFontContext(thread, family, natIntArg(thread, 3), natIntArg(thread, 2));
    if (!context) return answer(thread, 0);
    ReFontMetrics metrics;
    context->fontMetrics(metrics);
    std::int32_t m[11];
    gfxMetricsWords(metrics, m);
    return answer(thread, m[index]);
}

} // namespace

// The numbers are indexes into the order set by gfxMetricsWords: 1 is the ascent, 3 the descent.
VmStatus gfxFontAscent(VmThread* thread) { return namedMetric(thread, 1); }
VmStatus gfxFontDescent(VmThread* thread) { return namedMetric(thread, 3); }

// --- natives: font files and the panic handler --------------------------------------------

VmStatus gfxRegisterPanicHandler(VmThread* thread) {
    glue().fontDataRoot = natRefArg(thread, 0);
    glue().editionSeen = false;  // re-resolve through the new root at the next use
    reSetPanicCallback(gfxPanicHandler);
    // The hook takes no arguments and so has no thread to pass on; the yield gets null.
    reSetYieldHook([] { vmNativeYield(nullptr); });
    return status::kOk;
}

VmStatus gfxInstallFont(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0), family = natRefArg(thread, 1);
    const bool include = natIntArg(thread, 2) != 0;
    const std::uint32_t index = static_cast<std::uint32_t>(natIntArg(thread, 3));
    ReFontManager* manager = reFontManager();
    if (manager == nullptr) return status::kNullPointer;
    ReFontSpec named;
    if (family) readFamily(thread, family, named);
    // The library reads the font in place through a single pointer, which needs an array in one
    // piece.
    if (!array || !vmIsArrayContiguous(thread, array)) return status::kIllegalArgument;
    TextGlue& g = glue();
    // Looked for before anything is allocated, so a full table has nothing to undo.
    const auto slot = std::find_if(g.fonts.begin(), g.fonts.end(), [](const InstalledFont& f) { return !f.file; });
    if (slot == g.fonts.end()) return answer(thread, 0);
    std::uint32_t bytes = 0;
    const std::uint8_t* data = vmArrayRegionPointer(thread, array, 0, &bytes);
    const std::uint32_t length = vmArrayLength(thread, array);
    // The table owns the source once the installation succeeds. `index` is the element of the root
    // array from which rebase() later finds the bytes again.
    auto* source = new JavaFontSource(array, data, static_cast<std::int32_t>(length), index);
    if (source == nullptr) return status::kNullPointer;
    ReSourceDescriptor descriptor;
    descriptor.type = ReSourceDescriptor::Existing;
    descriptor.source = source;
    ReFontFile* file = nullptr;
    const ReString* override = family ? &named.family : nullptr;
    ReStatus status = manager->installFont(descriptor, &file, override, !include);
    // Memory may be tied up in the library's caches, so they are emptied and the installation is
    // tried once more, with a fresh descriptor around the same source.
    if (status == re::noMemory) {
        manager->clearCaches();
        ReSourceDescriptor again;
        again.type = ReSourceDescriptor::Existing;
        again.source = source;
        status = manager->installFont(again, &file, override, !include);
    }
    if (status != re::ok || file == nullptr) {
        // No table entry was made, so the source is deleted here; the caller sees handle 0 with an
        // ok status.
        delete source;
        return answer(thread, 0);
    }
    *slot = InstalledFont{file, source};
    return answer(thread, static_cast<std::int32_t>(slot - g.fonts.begin()) + 1);
}

VmStatus gfxRemoveFont(VmThread* thread) {
    const std::int32_t handle = natIntArg(thread, 0);
    TextGlue& g = glue();
    // Handles run from 1 to 64. One out of range, or whose place is empty, answers -1.
    if (handle < 1 || handle > kFontHandles || !g.fonts[std::size_t(handle - 1)].file) return answer(thread, -1);
    InstalledFont& f = g.fonts[std::size_t(handle - 1)];
    ReTextRenderer* renderer = gfxTextRenderer();
    if (renderer == nullptr) return answer(thread, 0);
    // A refused removal keeps the entry and its source, since the file is still installed and
    // reads through it.
    if (renderer->removeFont(f.file) != re::ok) return answer(thread, -1);
    delete f.source;
    // Clearing the entry frees the handle number, which the next installation may give out again.
    f = {};
    // The cached contexts may hold keys of the removed file's faces.
    g.cacheValid = false;
    return answer(thread, 0);
}

// --- natives: drawing ---------------------------------------------------------------------

VmStatus gfxDrawChar(VmThread* thread) {
    // A single character has no text object or offset cells, so its arguments move up: character
    // in cell 1, x and y in 2 and 3, flags and width in 4 and 5.
    SingleCharReader reader(thread, static_cast<std::uint16_t>(natIntArg(thread, 1)));
    return drawText(thread, natRefArg(thread, 0), reader, 0, 1, natIntArg(thread, 2), natIntArg(thread, 3),
                    natIntArg(thread, 4), natIntArg(thread, 5), 0, 0);
}
VmStatus gfxDrawArrayText(VmThread* thread) { return drawFromCells<ArrayTextReader>(thread, false); }
VmStatus gfxDrawArrayText2(VmThread* thread) { return drawFromCells<ArrayTextReader>(thread, false); }
VmStatus gfxDrawChars(VmThread* thread) { return drawFromCells<JavaCharReader>(thread, false); }
VmStatus gfxDrawBuffer(VmThread* thread) { return drawFromCells<JavaStringReader>(thread, false); }
VmStatus gfxDrawMarkup(VmThread* thread) { return drawFromCells<MarkupBufferReader>(thread, false); }
// For the laid natives cells 6 and 7 are the layout and result objects instead of flags and width.
VmStatus gfxDrawCharsLaid(VmThread* thread) { return drawFromCells<JavaCharReader>(thread, true); }
VmStatus gfxDrawBufferLaid(VmThread* thread) { return drawFromCells<JavaStringReader>(thread, true); }
VmStatus gfxDrawMarkupLaid(VmThread* thread) { return drawFromCells<MarkupBufferReader>(thread, true); }
VmStatus gfxDrawArrayTextLaid(VmThread* thread) { return drawFromCells<ArrayTextReader>(thread, true); }

// --- natives: breaks ----------------------------------------------------------------------

VmStatus gfxCharArrayBreak(VmThread* thread) { return breakFromCells<JavaCharReader>(thread); }
VmStatus gfxStringBufferBreak(VmThread* thread) { return breakFromCells<JavaStringReader>(thread); }
VmStatus gfxTextBufferBreak(VmThread* thread) { return breakFromCells<MarkupBufferReader>(thread); }
VmStatus gfxArrayBreak(VmThread* thread) { return breakFromCells<ArrayTextReader>(thread); }

} // namespace tarnel::jvm
