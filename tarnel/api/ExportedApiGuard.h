// The export guard and the dispatch of the exported handheld OS interface.
//
// Every export opens a processor scope (kernel/ProcessorScope.h) first.
// A guarded forwarder then opens an ExportedApiGuard with its exported
// name: on kernel thread 19 (the virtual machine's) the guard counts the
// nesting and remembers the outermost export, so that reports can name it;
// on other threads it does nothing. The forwarder looks the registered
// implementation of its interface up on every call (required and
// constructed, nothing cached) and calls one operation with the caller's
// arguments. An exception of the standard family from the operation is
// reported (not ignorable) with the guard still open; then, as for an
// interface without an implementation, the guard is closed, the call is
// reported as unsupported (failure_code::kUnsupportedApi) and 0 of the result's width is
// returned. Other exceptions (the thread-kill exception) pass through with
// the guard balanced.
#pragma once

#include "kernel/KernelFailure.h"
#include "kernel/ProcessorScope.h"

#include "module/Module.h"

#include "util/Services.h"

#include <exception>
#include <string>
#include <type_traits>

namespace tarnel {

void enterExportedApi(const char* name);
void leaveExportedApi();
bool isInsideExportedApi();
bool isOutsideExportedApi();
std::string currentExportedApi();
// Failure failure_code::kUnsupportedApi with the text for the calling thread (see reportUnsupportedApi
// in the unit).
void reportUnsupportedApi(const char* name);

class ExportedApiGuard {
public:
    explicit ExportedApiGuard(const char* name) { enterExportedApi(name); }
    ~ExportedApiGuard() { leaveExportedApi(); }
    ExportedApiGuard(const ExportedApiGuard&) = delete;
    ExportedApiGuard& operator=(const ExportedApiGuard&) = delete;
};

// Whether an export may reach Interface now: the interface is required and
// its implementation constructed. Asked on every call, nothing cached.
template <typename Interface>
bool hasImplementation() {
    return Interface::isRequired() && Singleton<Interface>::hasInstance();
}

// The body of every guarded forwarder: `call` receives the implementation
// of Interface.
template <typename Interface, typename Result, typename Call>
Result forwardExport(const char* name, Call call) {
    ProcessorScope processor;
    {
        ExportedApiGuard guard(name);
        if (hasImplementation<Interface>()) {
            try {
                // The registered object, without asking whether the
                // interface is required a second time (as
                // GlobalInterface::instance would).
                Interface& api = Singleton<Interface>::instance();
                if constexpr (std::is_void_v<Result>) {
                    call(api);
                    return;
                } else {
                    return static_cast<Result>(call(api));
                }
            } catch (const std::exception& exception) {
                services().failures().reportException(exception, "", false);
            }
        }
    }
    reportUnsupportedApi(name);
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

// The body of an export that the simulator does not carry out (a bare stub,
// or an own body whose subsystem is not there): no guard, the unsupported
// report under its own name, and 0 of the result's width.
template <typename Result>
Result unsupportedExport(const char* name) {
    ProcessorScope processor;
    reportUnsupportedApi(name);
    if constexpr (!std::is_void_v<Result>) {
        return Result{};
    }
}

} // namespace tarnel
