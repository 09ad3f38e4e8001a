/*
 * Turns errors into text and log lines, in two ways. C++ exceptions log their message when they
 * are constructed. A processor fault arrives in a signal handler: reportFault() maps the signal to
 * an exception code, describes it in fixed stack buffers, passes the text to the sink if one is
 * set, writes it to standard error and returns an exit code. Both ways share
 * describeStructuredException(), which therefore must not allocate or throw. The sink and the
 * thread name have to be set before a fault to appear in its report.
 */
#include "Exception.h"

#include "FailureCodes.h"
#include "LogPrint.h"
#include "Services.h"
#include "platform/FaultHandler.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tarnel {

namespace {

const char* const kSource = "src/util/Exception";

// Exit code of a processor fault reported in an unattended run: that of the
// general failure code.
constexpr int kFaultExitCode = failureCode(failure_code::kGeneral).exitCode;

// Appends to a fixed buffer without allocating.
class FixedText {
public:
    FixedText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
        if (size_ > 0) {
            buffer_[0] = '\0';
        }
    }
    FixedText& add(const char* text) noexcept {
        for (; *text != '\0'; ++text) {
            put(*text);
        }
        return *this;
    }
    // Writes exactly `digits` digits, highest first and zero-padded: 0x1A2B with 8 digits becomes
    // 00001A2B. Higher digits that do not fit are dropped.
    FixedText& addHex(std::uint64_t value, int digits) noexcept {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            put("0123456789ABCDEF"[(value >> shift) & 0xF]);
        }
        return *this;
    }
    std::size_t length() const noexcept { return length_; }

private:
    void put(char c) noexcept {
        // Keeps one byte for the terminator, so a buffer of 4 holds 3 characters and the rest is
        // dropped. A size of 0 stores nothing, and the + 1 avoids the wrap that size_ - 1 would
        // cause.
        if (length_ + 1 < size_) {
            buffer_[length_++] = c;
            buffer_[length_] = '\0';
        }
    }
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

struct FaultText {
    std::uint32_t code;
    const char* text;
};

// Searched from start to end, so the order is free. Access violations are not listed, because
// their text needs the address and is built separately.
constexpr FaultText kFaultTexts[] = {
    {0x80000002, "Data type misalignment"},
    {0x80000003, "Breakpoint hit"},
    {0x80000004, "Single step exception"},
    {0xC0000006, "Paging error"},
    {0xC000001D, "Illegal instruction"},
    {0xC0000025, "Non-continuable exception"},
    {0xC0000026, "Invalid disposition"},
    {0xC000008C, "Array bounds exceeded"},
    {0xC000008D, "Denormal floating point operand"},
    {0xC000008E, "Division by zero"},
    {0xC000008F, "Inexact floating point result"},
    {0xC0000090, "Invalid floating point operation"},
    {0xC0000091, "Floating point overflow"},
    {0xC0000092, "Floating point stack check"},
    {0xC0000093, "Floating point underflow"},
    {0xC0000094, "Division by zero"},
    {0xC0000095, "Integer overflow"},
    {0xC0000096, "Privalleged instruction"},
    {0xC00000FD, "Stack overflow"},
};

// Maps a fault signal onto the exception code that names it.
StructuredExceptionRecord recordFromFault(const platform::FaultInfo& fault) noexcept {
    StructuredExceptionRecord record;
    switch (fault.signal) {
    case SIGSEGV:
        // A stack overflow also arrives as SIGSEGV, so it must be told apart before the fault is
        // called an access violation.
        if (fault.stackOverflow) {
            record.code = fault_code::kStackOverflow;
        } else {
            record.code = fault_code::kAccessViolation;
            // The first value is the write flag and the second the address;
            // describeStructuredException() reads them in that order.
            record.information[0] = fault.write ? 1 : 0;
            record.information[1] = fault.address;
        }
        break;
    case SIGBUS:
        record.code = fault.code == BUS_ADRALN ? fault_code::kMisalignment : fault_code::kPagingError;
        break;
    case SIGILL:
        record.code = fault.code == ILL_PRVOPC || fault.code == ILL_PRVREG
                          ? fault_code::kPrivilegedInstruction
                          : fault_code::kIllegalInstruction;
        break;
    case SIGFPE:
        switch (fault.code) {
        case FPE_INTDIV: record.code = 0xC0000094; break;
        case FPE_INTOVF: record.code = 0xC0000095; break;
        case FPE_FLTDIV: record.code = 0xC000008E; break;
        case FPE_FLTOVF: record.code = 0xC0000091; break;
        case FPE_FLTUND: record.code = 0xC0000093; break;
        case FPE_FLTRES: record.code = 0xC000008F; break;
        case FPE_FLTSUB: record.code = 0xC000008C; break;
        default: record.code = 0xC0000090; break;
        }
        break;
    default:
        // Code 0 has no entry in the table, so an unlisted signal ends up as the unknown error
        // text.
        record.code = 0;
        break;
    }
    return record;
}

// Atomic because a fault can read it on one thread while another sets it. It is null until a sink
// is set.
std::atomic<FaultReportSink> faultSink{nullptr};

// The initial-exec model reaches the variable without a call into the dynamic loader, which could
// allocate on first use and must not happen in a signal handler.
__attribute__((tls_model("initial-exec"))) thread_local char faultThreadName[64] = "";

void writeAll(int fd, const char* text, std::size_t length) noexcept {
    while (length > 0) {
        // write() may take just part of the text, so the loop moves on by what was taken. It gives
        // up on zero or an error so that it cannot spin inside the handler.
        ssize_t written = write(fd, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// The failure path of a processor fault, inside the signal handler: the
// report's text is "An error occurred on <thread>:\n<fault text>" under the
// title "Internal Error".
int reportFault(const platform::FaultInfo& fault) noexcept {
    char description[128];
    describeStructuredException(recordFromFault(fault), description, sizeof description);
    // The longest report fits: 17 + 4 + 63 for the name, 2 for the colon and line break and 127
    // for the description make 213 characters.
    char text[256];
    FixedText report(text, sizeof text);
    report.add("An error occurred");
    if (faultThreadName[0] != '\0') {
        report.add(" on ").add(faultThreadName);
    }
    report.add(":\n").add(description);

    // The pointer is loaded once, so the test and the call use the same value. The sink runs
    // inside the signal handler and has to keep to what is allowed there.
    if (FaultReportSink sink = faultSink.load()) {
        sink("Internal Error", text);
    }
    char line[300];
    FixedText out(line, sizeof line);
    out.add("Internal Error\n").add(text).add("\n");
    writeAll(STDERR_FILENO, line, out.length());
    return kFaultExitCode;
}

} // namespace

Exception::Exception(const std::string& text) : message(text) {
    // The text is passed as an argument, not as the format, so percent signs in it are printed as
    // they are. The logged line number is that of this constructor, not of the throw.
    LogPrint(0, kSource, __LINE__, "%s", message.c_str());
}

// Logs nothing, unlike the constructor that takes a text.
Exception::Exception() = default;

Exception::~Exception() = default;

ClassNotFoundException::ClassNotFoundException(const std::string& name)
    : Exception("Allocator had no class named " + name + " registered") {}

std::size_t describeStructuredException(const StructuredExceptionRecord& record, char* buffer,
                                        std::size_t size) noexcept {
    FixedText text(buffer, size);
    if (record.code == fault_code::kAccessViolation) {
        std::uint64_t address = record.information[1];
        text.add("Access violation ")
            .add(record.information[0] != 0 ? "writing to 0x" : "reading from 0x")
            .addHex(address, address > 0xFFFFFFFFu ? 16 : 8);
        return text.length();
    }
    for (const FaultText& entry : kFaultTexts) {
        if (entry.code == record.code) {
            return text.add(entry.text).length();
        }
    }
    return text.add("Unknown Windows error").length();
}

std::string describeStructuredException(const StructuredExceptionRecord& record) {
    // The longest text, an access violation with 16 digits, takes 48 characters, so nothing is cut
    // off.
    char buffer[128];
    std::size_t length = describeStructuredException(record, buffer, sizeof buffer);
    return std::string(buffer, length);
}

SystemException::SystemException(const StructuredExceptionRecord& record)
    : Exception(describeStructuredException(record)) {}

void installStructuredExceptionTranslator() {
    // In interactive runs no handler is installed here, so reportFault() does not come into play.
    if (services().shell().isInteractive()) {
        return;
    }
    platform::FaultHandler::install(reportFault);
    platform::FaultHandler::enableOnThisThread();
}

void setFaultReportSink(FaultReportSink sink) noexcept {
    faultSink.store(sink);
}

void setFaultThreadName(const std::string& name) noexcept {
    // Longer names are cut to 63 bytes to leave room for the terminator. The storage is per
    // thread, so the call must come from the thread being named.
    std::size_t length = std::min(name.size(), sizeof faultThreadName - 1);
    std::memcpy(faultThreadName, name.data(), length);
    faultThreadName[length] = '\0';
}

} // namespace tarnel
