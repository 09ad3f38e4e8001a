// LogPrint: the one entry through which every part of the simulator logs.
//
// A message has a level (0 information, 1 warning or error, 2 fatal; any
// other level counts as 0), the caller's source path and line, and a C
// format with the debug-print placeholders: "%(Name)" or "%[Name]" takes one
// integer that the viewer shows by its enumeration member name, and
// "%(!...)" or "%[!...]" takes no argument and hides what it encloses.
//
// Messages go to the log backend when one is set (the Log module sets itself
// when it is built). Without one, messages of levels 0 and 1 vanish and a
// level-2 message is formatted into 512 bytes and reported through the
// failure reporter's catastrophic assertion. Before any text reaches the C
// formatter, the placeholders are turned into plain conversions, so a
// placeholder never reaches vsnprintf. Neither function ever throws.
//
// These are the simulator's own entries. The exports of the same names,
// which the hosted libraries call, enter the simulated processor first and
// then run the same bodies (tarnel/api).
#pragma once

#include <cstdarg>
#include <string>

namespace tarnel {

// No printf format checking: the placeholders are not C conversions.
void LogPrint(int level, const char* file, int line, const char* format, ...);
void ShowMemory(const char* file, int line, const char* text, const void* address, int length);
// LogPrint with its arguments as a list.
void logPrintList(int level, const char* file, int line, const char* format, va_list args);

// What the Log module offers to LogPrint.
class LogBackend {
public:
    virtual ~LogBackend() = default;
    virtual void print(int level, const std::string& file, int line, const std::string& format,
                       va_list args) = 0;
    virtual void showMemory(const char* file, int line, const char* text, const void* address,
                            unsigned length) = 0;
    // A level-2 message is also reported as an assertion failure.
    virtual bool failOnAssert() const = 0;
};

// Sets (or, with nullptr, removes) the log backend. The caller keeps the
// object alive while it is set.
void setLogBackend(LogBackend* backend) noexcept;
LogBackend* logBackend() noexcept;

// The level that the log interface receives for a caller's level.
int mapLogLevel(int level) noexcept;

// The body behind LogPrint.
void logPrint(int level, const std::string& file, int line, const std::string& format, va_list args);

// Turns the viewer's placeholders into C conversions: "%(Name)" and
// "%[Name]" become "%d"; "%(!x)" and "%[!x]" become the literal text x.
std::string translatePlaceholders(const std::string& format);

// Formats into 512 bytes; a text of 508 characters or more becomes its
// first 508 characters and "...". Placeholders are translated first.
std::string formatMessage(const std::string& format, va_list args);

} // namespace tarnel
