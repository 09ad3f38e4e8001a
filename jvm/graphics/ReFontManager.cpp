/*
 * Builds the single font manager on demand and answers glyph requests through the glyph cache,
 * with a second try on a fallback face. A request goes from the context's instance and key to the
 * cache; if that finds nothing, an instance for the character's script is tried and its glyph is
 * filed under the context's own key. Cached keys are valid only for one cache generation and
 * prepared instances only for one preparedCount, so both are checked before use. Installing or
 * removing a font empties the cache.
 */
#include "ReFontManager.h"

#include "ReBitmapFont.h"
#include "ReScalableFont.h"

namespace tarnel::jvm {

namespace {

struct ReFontManagerHolder : RePoolObject {
    ReFontManager* manager = nullptr;
};

// Creates a handler and registers it: a creation error or a failed
// registration fails; a creation that yields nothing skips the handler.
template <class Handler>
ReStatus addHandler(ReFontCollection& collection) {
    auto* handler = new Handler;
    if (handler == nullptr)
        return re::noMemory;
    // Until registration succeeds the handler belongs to this function, which deletes it on
    // failure.
    if (ReStatus status = collection.addFormat(handler); status != re::ok) {
        delete handler;
        return status;
    }
    return re::ok;
}

} // namespace

// A failing step returns at once without undoing the earlier ones. The caller then deletes the
// manager, and members not yet reached are still null when the destructor runs.
ReStatus ReFontManager::construct() {
    ReStatus status = re::ok;
    collection = new ReFontCollection;
    if (collection == nullptr)
        return re::noMemory;
    if ((status = glyphCache.init()) != re::ok)
        return status;
    monoRasterizer = ReMonoRasterizer::create(status, rasterPool, kRasterPoolBytes);
    if (monoRasterizer == nullptr)
        return status;
    // Both rasterizers work in the same pool, so neither can count on its contents surviving a
    // render by the other.
    grayRasterizer = ReGrayRasterizer::create(status, rasterPool, kRasterPoolBytes);
    if (grayRasterizer == nullptr)
        return status;
    shaper = reCreateShaperChain(status, 0xFFFFFFFF);
    if (shaper == nullptr)
        return status;
    renderers = reCreateGlyphRendererList(status);
    if (renderers == nullptr)
        return status;
    if ((status = addHandler<ReScalableFontHandler>(*collection)) != re::ok)
        return status;
    if ((status = addHandler<ReBitmapFontHandler>(*collection)) != re::ok)
        return status;
    return pen.init();
}

ReFontManager::~ReFontManager() {
    // The glyphs go first, because they may read font data that belongs to the collection deleted
    // next.
    glyphCache.clear();
    delete collection;
    ReMonoRasterizer::destroy(monoRasterizer);
    ReGrayRasterizer::destroy(grayRasterizer);
    reDestroyShaperChain(shaper);
    reDestroyGlyphRendererList(renderers);
}

ReFontManager* reFontManager() {
    auto* holder = static_cast<ReFontManagerHolder*>(reLookupObject(kReFontManagerHolderId));
    if (holder == nullptr) {
        holder = new ReFontManagerHolder;
        if (holder == nullptr)
            return nullptr;
        // The holder stays registered even if building the manager fails below, so a later call
        // finds it with a null manager and tries again.
        reRegisterObject(kReFontManagerHolderId, holder);
    }
    if (holder->manager != nullptr)
        return holder->manager;
    auto* manager = new ReFontManager;
    if (manager == nullptr)
        return nullptr;
    if (manager->construct() != re::ok) {
        delete manager;
        return nullptr;
    }
    // The pointer is stored only after construct succeeds, so a half-built manager is never handed
    // out.
    holder->manager = manager;
    return manager;
}

ReStatus ReFontManager::renderOutline(const ReOutline& outline, ReBitmap& target, std::int32_t fillFlags) {
    if (target.format == 0)
        return monoRasterizer->render(outline, target, fillFlags);
    if (target.format == 7)
        return grayRasterizer->renderToBitmap(outline, target, fillFlags);
    return re::wrongTarget;
}

ReStatus ReFontManager::renderOutlineToSink(const ReOutline& outline, ReSpanSink& sink, std::int32_t fillFlags) {
    return grayRasterizer->renderToSink(outline, sink, fillFlags);
}

// Adding 0x8000 before the shift rounds to nearest: value 3.0 with scaleY 2.0 gives 1.5, which
// becomes 2.
std::int32_t ReFontManager::toPixels(ReFixed value) const { return (reDiv(value, scaleY) + 0x8000) >> 16; }

ReStatus ReFontManager::installFont(const ReSourceDescriptor& descriptor, ReFontFile** out,
                                    const ReString* familyOverride, bool exclude) {
    ReStatus status = collection->installFont(this, descriptor, out, familyOverride, exclude);
    // Glyphs cached so far were chosen from the old set of fonts. Contexts notice a changed set
    // themselves by comparing the collection's generation.
    if (status == re::ok)
        glyphCache.clear();
    return status;
}

ReStatus ReFontManager::removeFont(ReFontFile* file) {
    ReStatus status = collection->removeFont(file);
    if (status == re::ok)
        glyphCache.clear();
    return status;
}

namespace {

std::int32_t storeChar(std::int32_t& field, std::int32_t value) {
    const std::int32_t previous = field;
    // Only the range is checked, so a surrogate such as 0xD800 is stored as given.
    field = value >= 0 && value <= 0x10FFFF ? value : 0xFFFF;
    return previous;
}

} // namespace

std::int32_t ReFontManager::setReplacementChar(std::int32_t c) { return storeChar(replacementChar, c); }
std::int32_t ReFontManager::setEllipsisChar(std::int32_t c) { return storeChar(ellipsisChar, c); }

ReFontInstance* ReFontManager::fallbackInstance(const ReFontSpec& key, std::int32_t code) {
    ReFontSpec spec = key;
    // Only the script bits change; family, style and sizes stay those of the key, so the fallback
    // is matched to the look of the original request.
    spec.scripts = reScriptOf(code);
    ReFontInstance* f = collection->bestInstance(this, spec, code);
    if (f != nullptr)
        f->prepare(spec, this);
    return f;
}

ReGlyph* ReFontManager::getGlyph(ReFontContext& c, ReStatus& status, std::int32_t code, bool allowFallback,
                                 std::int32_t fx, std::int32_t fy, bool makeInstance) {
    status = re::ok;
    if (c.manager_ == nullptr) {
        status = re::noFontManager;
        return nullptr;
    }
    // With makeInstance false the context must already have resolved its instance, otherwise the
    // call ends with noFont.
    if (makeInstance)
        c.instance(0);
    if (c.instance_ == nullptr) {
        status = re::noFont;
        return nullptr;
    }
    bool flushed = false;
    // The loop runs at most twice: the second pass happens only after an out-of-memory result has
    // emptied the cache.
    for (;;) {
        status = re::ok;
        ReGlyph* g = nullptr;
        // A shared instance may have been prepared for another request since.
        if (c.instance_->preparedCount != c.instanceCount_) {
            if (c.instance_->prepare(c.spec_, this))
                c.forgetKeys();
            c.instanceCount_ = c.instance_->preparedCount;
        }
        // A change of generation means the remembered key pointers may no longer be valid, so the
        // fallback key is dropped with the main one.
        if (c.key_ == nullptr || c.keyGeneration_ != glyphCache.generation) {
            c.key_ = glyphCache.lookupKey(status, c.spec_);
            c.keyGeneration_ = glyphCache.generation;
            c.fallbackKey_ = nullptr;
        }
        if (c.key_ != nullptr)
            g = glyphCache.glyph(status, this, c.key_, c.instance_, code, fx, fy);
        // Fallback is for a missing glyph only. Other errors, out of memory among them, skip it
        // and reach the retry test below.
        if (g == nullptr && c.key_ != nullptr && allowFallback && (status == re::ok || status == re::notFound)) {
            status = re::ok;
            ReFontKey* own = c.key_;
            // The extra reference keeps the context's key alive while the fallback look-ups work
            // on the cache; moveToKey needs it afterwards.
            own->acquire();
            ReFontSpec fallbackSpec = c.spec_;
            fallbackSpec.scripts = reScriptOf(code);
            if (c.fallbackInstance_ != nullptr && c.fallbackInstance_->preparedCount != c.fallbackCount_) {
                // Another user may have prepared the shared fallback instance differently. If
                // preparing it again changes it, the key is looked up anew.
                if (c.fallbackInstance_->prepare(fallbackSpec, this))
                    c.fallbackKey_ = nullptr;
                c.fallbackCount_ = c.fallbackInstance_->preparedCount;
            }
            if (c.fallbackInstance_ == nullptr) {
                c.fallbackInstance_ = fallbackInstance(c.spec_, code);
                c.fallbackKey_ = nullptr;
                if (c.fallbackInstance_ != nullptr)
                    c.fallbackCount_ = c.fallbackInstance_->preparedCount;
            }
            if (c.fallbackInstance_ != nullptr && c.fallbackKey_ == nullptr)
                c.fallbackKey_ = glyphCache.lookupKey(status, fallbackSpec);
            if (c.fallbackInstance_ != nullptr && c.fallbackKey_ != nullptr) {
                c.fallbackKey_->acquire();
                g = glyphCache.glyph(status, this, c.fallbackKey_, c.fallbackInstance_, code, fx, fy);
                c.fallbackKey_->release();
                // Filing the glyph under the context's own key lets a later look-up with that key
                // match it without going through the fallback.
                if (g != nullptr)
                    g->moveToKey(own);
            }
            own->release();
            if (g == nullptr && status == re::ok)
                status = re::notFound;
        }
        if (g != nullptr) {
            // A glyph moved here by an earlier call that allowed fallback can turn up under the
            // own key, so it is refused for callers that do not allow it.
            if (!allowFallback && (g->flags & reglyphflag::fromFallback)) {
                status = re::notFound;
                return nullptr;
            }
            return g;
        }
        if (status != re::noMemory || flushed)
            return nullptr;
        flushed = true;
        glyphCache.clear();
        // The context must let go of its key pointers, since emptying the cache may have freed
        // them.
        c.forgetKeys();
        reYield();
    }
}

} // namespace tarnel::jvm
