/*
 * Carries a log call from LogPrint through logPrintList, which maps the level and stops most
 * exceptions, to logPrint, which chooses between the backend and the failure reporter. The backend
 * pointer is the only shared state; it is atomic, and logPrint reads it once per message so that
 * the null check and the call see the same object. The backend receives the format with its
 * placeholders still in it.
 */
#include "LogPrint.h"

#include "Services.h"
#include "SystemThread.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tarnel {

namespace {

std::atomic<LogBackend*> backend{nullptr};

constexpr std::size_t kMessageSize = 512;
constexpr std::size_t kCutAt = 508;

} // namespace

void setLogBackend(LogBackend* newBackend) noexcept {
    backend.store(newBackend);
}

LogBackend* logBackend() noexcept {
    return backend.load();
}

int mapLogLevel(int level) noexcept {
    return level == 1 || level == 2 ? level : 0;
}

std::string translatePlaceholders(const std::string& format) {
    std::string out;
    out.reserve(format.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        char next = format[i + 1];
        if (next == '%') {
            out += "%%";
            ++i;
            continue;
        }
        // Ordinary conversions such as "%s" pass through unchanged.
        if (next != '(' && next != '[') {
            out.push_back(c);
            continue;
        }
        char close = next == '(' ? ')' : ']';
        std::size_t end = format.find(close, i + 2);
        if (end == std::string::npos) {
            // An unclosed bracket is no placeholder: keep it as literal text.
            out += "%%";
            // Only the percent sign is used up, so "%(ab" becomes "%%(ab".
            continue;
        }
        // Empty brackets fail the range test and count as a name, so "%()" yields "%d". Percent
        // signs in hidden text are doubled to print literally: "%(!50%)" becomes "50%%".
        if (i + 2 < end && format[i + 2] == '!') {
            for (std::size_t k = i + 3; k < end; ++k) {
                out.push_back(format[k]);
                if (format[k] == '%') {
                    out.push_back('%');
                }
            }
        } else {
            out += "%d";
        }
        i = end;
    }
    return out;
}

std::string formatMessage(const std::string& format, va_list args) {
    char buffer[kMessageSize];
    std::string translated = translatePlaceholders(format);
    va_list copy;
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(buffer, sizeof buffer, translated.c_str(), copy);
#pragma GCC diagnostic pop
    va_end(copy);
    // Written unconditionally: a shorter text ends before offset 508 and hides the dots, while a
    // longer one is cut there. The four bytes include the terminator and end exactly at 512.
    std::memcpy(buffer + kCutAt, "...", 4);
    return std::string(buffer);
}

void logPrint(int level, const std::string& file, int line, const std::string& format, va_list args) {
    if (LogBackend* log = backend.load()) {
        va_list copy;
        va_copy(copy, args);
        log->print(level, file, line, format, copy);
        va_end(copy);
        if (level == 2 && log->failOnAssert()) {
            // The backend already has the message, so the report carries an empty text.
            services().failures().catastrophicAssertionFailure(file, line, "");
        }
        return;
    }
    if (level == 2) {
        services().failures().catastrophicAssertionFailure(file, line, formatMessage(format, args));
    }
}

void logPrintList(int level, const char* file, int line, const char* format, va_list args) {
    try {
        logPrint(mapLogLevel(level), file != nullptr ? file : "", line, format != nullptr ? format : "", args);
    } catch (const KillCurrentThreadException&) {
        // Unwinding the thread for a shutdown is the failure path's purpose.
        throw;
    } catch (const abi::__forced_unwind&) {
        // Thread cancellation and pthread_exit unwind with this exception; swallowing it would
        // make the runtime abort the process.
        throw;
    } catch (...) {
        // Logging never lets an exception reach its caller.
    }
}

void LogPrint(int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        logPrintList(level, file, line, format, args);
    } catch (...) {
        // Shutdown exceptions do get through logPrintList, so the list is ended on this path too.
        va_end(args);
        throw;
    }
    va_end(args);
}

void ShowMemory(const char* file, int line, const char* text, const void* address, int length) {
    try {
        if (LogBackend* log = logBackend()) {
            log->showMemory(file, line, text, address, static_cast<unsigned>(length));
        }
    } catch (...) {
        // Logging never lets an exception reach its caller.
    }
}

} // namespace tarnel
