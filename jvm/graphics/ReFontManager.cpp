#include "ReFontManager.h"

namespace tarnel::jvm {

namespace {

struct ReFontManagerHolder : RePoolObject {
    ReFontManager* manager = nullptr;
};

} // namespace

ReStatus ReFontManager::construct() {
    ReStatus status;
    monoRasterizer = ReMonoRasterizer::create(status, rasterPool, kRasterPoolBytes);
    if (monoRasterizer == nullptr)
        return status;
    grayRasterizer = ReGrayRasterizer::create(status, rasterPool, kRasterPoolBytes);
    if (grayRasterizer == nullptr)
        return status;
    return pen.init();
}

ReFontManager::~ReFontManager() {
    ReMonoRasterizer::destroy(monoRasterizer);
    ReGrayRasterizer::destroy(grayRasterizer);
}

ReFontManager* reFontManager() {
    auto* holder = static_cast<ReFontManagerHolder*>(reLookupObject(kReFontManagerHolderId));
    if (holder == nullptr) {
        holder = new ReFontManagerHolder;
        if (holder == nullptr)
            return nullptr;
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

std::int32_t ReFontManager::toPixels(ReFixed value) const { return (reDiv(value, scaleY) + 0x8000) >> 16; }

} // namespace tarnel::jvm
