// Exception: the root of every failure the simulator program throws.
//
// An Exception built from a text logs that text once, at level 0, through
// LogPrint when it is built; copies are not logged again. The `reported`
// flag lets the failure reporter skip an exception it has already shown.
//
// SystemException carries one processor fault. On this host the faults are
// signals: a fault on a thread that installed the translator (only in
// unattended runs) is described with the fault table's texts, reported on
// the thread's alternate signal stack without allocating, and the process
// ends with the failure's exit code; nothing continues after a fault. The
// structured record keeps the reference platform's exception codes so that
// the texts come from one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace tarnel {

class Exception : public std::exception {
public:
    // Logs the text at level 0.
    explicit Exception(const std::string& message);
    // Empty text, nothing logged: for subclasses that compose their text.
    Exception();
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;
    ~Exception() override;

    const char* what() const noexcept override { return getMessage().c_str(); }
    virtual const std::string& getMessage() const noexcept { return message; }

    bool isReported() const noexcept { return reported; }
    void setReported(bool value = true) noexcept { reported = value; }

protected:
    std::string message;

private:
    bool reported = false;
};

// A registry has no class of that name: "Allocator had no class named " +
// name + " registered".
class ClassNotFoundException : public Exception {
public:
    explicit ClassNotFoundException(const std::string& name);
};

// One processor exception in the reference platform's terms.
struct StructuredExceptionRecord {
    std::uint32_t code = 0;
    // For an access violation: [0] non-zero for a write, [1] the address.
    std::uint64_t information[2] = {0, 0};
};

// Exception codes of the fault table.
namespace fault_code {
inline constexpr std::uint32_t kMisalignment = 0x80000002;
inline constexpr std::uint32_t kBreakpoint = 0x80000003;
inline constexpr std::uint32_t kAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kPagingError = 0xC0000006;
inline constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kFloatDivideByZero = 0xC000008E;
inline constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kPrivilegedInstruction = 0xC0000096;
inline constexpr std::uint32_t kStackOverflow = 0xC00000FD;
} // namespace fault_code

// The text of one processor exception. An address below 2^32 is written as
// 8 hexadecimal digits, a higher one as all 16.
std::string describeStructuredException(const StructuredExceptionRecord& record);

// The same into `buffer` (always terminated, cut to fit); allocates
// nothing, so it may run inside a signal handler. Returns the length.
std::size_t describeStructuredException(const StructuredExceptionRecord& record, char* buffer,
                                        std::size_t size) noexcept;

class SystemException : public Exception {
public:
    explicit SystemException(const StructuredExceptionRecord& record);
};

// In an unattended run, makes processor faults on the calling thread end
// the process with a report (see above); in an interactive run does
// nothing and faults take the host's ordinary course. Called on the UI
// thread at start-up and at the start of every SystemThread.
void installStructuredExceptionTranslator();

// Where fault reports go besides standard error, e.g. the failure file.
// Runs inside the signal handler: it must be async-signal-safe.
using FaultReportSink = void (*)(const char* title, const char* text) noexcept;
void setFaultReportSink(FaultReportSink sink) noexcept;

// Sets the name that fault reports give for the calling thread (kept
// whole; the kernel's thread name is cut to 15 bytes).
void setFaultThreadName(const std::string& name) noexcept;

} // namespace tarnel
