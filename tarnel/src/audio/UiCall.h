// Hands a function to the UI thread without waiting (calls keep their
// order), for the audio modules that change the main window or its menus
// from the event thread or a kernel thread.
#pragma once

#include "util/FunctionWithResult.h"
#include "util/Services.h"

#include <functional>
#include <utility>

namespace tarnel {

inline void callOnUiThreadLater(std::function<void()> function) {
    services().shell().callOnUiThreadAsync(new FunctionWithResult<void>(std::move(function)));
}

} // namespace tarnel
