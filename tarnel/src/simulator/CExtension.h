// CExtension: native extension libraries on the simulated device.
//
// Each child set of the module's option set names one library (`library`)
// and, in its child set `threads`, the exported functions to start as
// kernel threads: `entry`, `id` (the ThreadId, also the priority) and
// `stack-size`; the thread set's name becomes the thread's name. Sets are
// visited in name order. Every library is loaded and every entry found
// before any thread is created, so a bad configuration starts nothing.
// Destruction stops the threads before their libraries are unloaded; when a
// thread has not parked, every library stays loaded.
#pragma once

#include "module/Module.h"

#include "platform/DynamicLibrary.h"

#include <vector>

namespace tarnel {

class CExtension : public GlobalModule<CExtension> {
public:
    explicit CExtension(OptionSet& options);
    ~CExtension() override;

private:
    std::vector<platform::DynamicLibrary> libraries_;
    std::vector<int> threads_;
};

} // namespace tarnel
