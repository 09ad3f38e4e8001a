// Trace: the library's optional trace file. It is open only when the
// per-user registry names one (value "LogFile" of kTraceKey); every line is
// flushed as it is written, so that nothing is lost when the program ends
// abruptly.
#pragma once

#include <string>

namespace tarnel::usbjni {

inline constexpr char kTraceKey[] = "HKEY_CURRENT_USER/Software/Halvex/USBJNI";
inline constexpr char kTraceValue[] = "LogFile";

// Opens `path` for appending and writes "Logging Started"; a file that
// cannot be opened leaves tracing off.
void openTrace(const std::string& path);
// Opens the file the registry names, when it names one.
void openTraceFromRegistry();
// Writes "Logging Terminated" and closes the file, when one is open.
void closeTrace();
// Writes one formatted line when the file is open.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Traces "-->name" on construction and "<--name" on destruction.
class TraceScope {
public:
    explicit TraceScope(const char* name) : name_(name) { trace("-->%s\n", name_); }
    ~TraceScope() { trace("<--%s\n", name_); }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    const char* name_;
};

} // namespace tarnel::usbjni
