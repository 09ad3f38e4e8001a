/*
 * Tracks how deeply exports are nested on the application thread and words the unsupported-call
 * report from that. Enter and leave must pair up on the same thread.
 */
#include "ExportedApiGuard.h"

#include "kernel/KernelFailure.h"
#include "kernel/Scheduler.h"
#include "kernel/UserApplication.h"

namespace tarnel {

namespace {

// Touched only on kernel thread 19.
int exportedApiDepth = 0;
// Only the pointer is kept, so the name must outlive the call; forwarders pass string literals.
const char* outermostExportedApi = nullptr;

bool onApplicationThread() {
    return currentKernelThreadId() == thread_id::kApplication;
}

} // namespace

void enterExportedApi(const char* name) {
    if (!onApplicationThread()) {
        return;
    }
    // If A calls B, the depth reaches 2 but the name stays A.
    if (exportedApiDepth == 0) {
        outermostExportedApi = name;
    }
    ++exportedApiDepth;
}

void leaveExportedApi() {
    if (onApplicationThread()) {
        --exportedApiDepth;
    }
}

bool isInsideExportedApi() {
    return onApplicationThread() && exportedApiDepth != 0;
}

bool isOutsideExportedApi() {
    return onApplicationThread() && exportedApiDepth == 0;
}

// Leaving does not clear the name, so the depth test hides a stale one.
std::string currentExportedApi() {
    return exportedApiDepth != 0 && outermostExportedApi != nullptr ? outermostExportedApi : "";
}

void reportUnsupportedApi(const char* name) {
    std::string text;
    if (onApplicationThread()) {
        // A forwarder closes its guard before reporting, so a depth left here belongs to an
        // enclosing export.
        if (exportedApiDepth != 0) {
            text = "An unsupported API was called while executing " + currentExportedApi() + ": " + name;
        } else {
            text = "An unsupported API was called by " + describeUserApplication("the") + ": " + name;
        }
    } else {
        text = std::string("An unsupported API was called by an internal simulator function: ") + name;
    }
    reportFailure(text, failure_code::kUnsupportedApi, true);
}

} // namespace tarnel
