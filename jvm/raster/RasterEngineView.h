// RasterEngineView: the engine view of one drawing pass, chosen by the
// engine class word of the record. A pass builds the view over the record
// with that pass's pixel memory, dirty target and alpha mask, draws through
// it and ends with the pass's VM result code.
#pragma once

#include "jvm/raster/RasterEngine.h"
#include "jvm/raster/RasterEngine16.h"
#include "jvm/raster/RasterEngineColumns.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace tarnel::jvm {

class RasterEngineView {
public:
    RasterEngineView() = default;
    ~RasterEngineView() { close(); }
    RasterEngineView(const RasterEngineView&) = delete;
    RasterEngineView& operator=(const RasterEngineView&) = delete;

    // The view for the record's engine class; null for an unknown class.
    RasterEngine* open(EngineRecord& record, const PassMemory& pass) {
        close();
        switch (static_cast<EngineClass>(record.engineClass)) {
        case EngineClass::Rgb565: engine_ = new (storage_) RasterEngine16(record, pass); break;
        case EngineClass::Grey: engine_ = new (storage_) RasterEngineGrey(record, pass); break;
        case EngineClass::Mono: engine_ = new (storage_) RasterEngineMono(record, pass); break;
        default: break;
        }
        return engine_;
    }
    // The pass's status; the view is gone afterwards.
    std::int32_t end() {
        const std::int32_t status = engine_ ? engine_->status() : 0;
        close();
        return status;
    }

private:
    void close() {
        if (engine_)
            engine_->~RasterEngine();
        engine_ = nullptr;
    }
    static constexpr std::size_t kSize =
        std::max({sizeof(RasterEngine16), sizeof(RasterEngineGrey), sizeof(RasterEngineMono)});
    static constexpr std::size_t kAlign =
        std::max({alignof(RasterEngine16), alignof(RasterEngineGrey), alignof(RasterEngineMono)});
    alignas(kAlign) std::byte storage_[kSize];
    RasterEngine* engine_ = nullptr;
};

} // namespace tarnel::jvm
