/*
 * Appends formatted text to one process-wide file and holds a mutex across each write and its
 * flush, so lines of different threads do not mix. A null file pointer means that tracing is off,
 * and writing or closing then does nothing. Opening sets the pointer and closing clears it, under
 * the same mutex.
 */
#include "Trace.h"

#include "platform/Registry.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>

namespace tarnel::usbjni {

namespace {

// Kept for the whole process: natives may still run on other threads while
// the library is unloaded at exit.
struct TraceFile {
    std::mutex mutex;
    std::FILE* file = nullptr;
};

TraceFile& traceFile() {
    static auto* file = new TraceFile;
    return *file;
}

} // namespace

void openTrace(const std::string& path) {
    TraceFile& t = traceFile();
    std::lock_guard<std::mutex> lock(t.mutex);
    // A file already open stays in use: a second path is ignored until closeTrace has cleared the
    // pointer.
    if (t.file != nullptr || path.empty()) {
        return;
    }
    // The "e" has the descriptor closed on exec, so a child program does not inherit the trace
    // file.
    t.file = std::fopen(path.c_str(), "ae");
    if (t.file != nullptr) {
        std::fputs("Logging Started\n", t.file);
        std::fflush(t.file);
    }
}

void openTraceFromRegistry() {
    try {
        if (auto path = platform::Registry().readText(kTraceKey, kTraceValue)) {
            openTrace(*path);
        }
    } catch (const std::exception&) {
        // An unreadable registry leaves tracing off.
    }
}

void closeTrace() {
    TraceFile& t = traceFile();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) {
        return;
    }
    std::fputs("Logging Terminated\n", t.file);
    std::fflush(t.file);
    std::fclose(t.file);
    t.file = nullptr;
}

void trace(const char* format, ...) {
    TraceFile& t = traceFile();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.file == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(t.file, format, arguments);
    va_end(arguments);
    std::fflush(t.file);
}

} // namespace tarnel::usbjni
