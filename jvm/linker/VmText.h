// VmText: the small text routines of the VM's trace lines, diagnostics and
// error texts.
//
// The number conversions build their text backwards in one static buffer
// shared by all four of them: a result stays valid until the next conversion,
// so a caller that needs two numbers in one line copies the first (with
// vmAppendText, say) before converting the second. The VM runs on one host
// thread, which is the only user of that buffer. Widths are clamped to the
// buffer (the VM uses at most 8).
//
// The appends return the address of the terminating zero they wrote, where
// the next append continues; the bounded copies never write more than their
// length and always terminate. The VM output itself (vmOutput, vmPrintf)
// lives with the instance in the core.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;

// "0x" and the value in upper-case hex, zero-padded to at least `width` digits.
const char* vmHexText64(std::uint64_t value, unsigned width);
const char* vmHexText(std::uint32_t value, unsigned width);
// Unsigned decimal, zero-padded to at least `width` digits.
const char* vmDecimalText64(std::uint64_t value, unsigned width);
const char* vmDecimalText(std::uint32_t value, unsigned width);
// Below 1000 the number, else (size + 512) / 1024 followed by "K".
const char* vmSizeText(std::uint32_t size);
// The tick count in hundredths of a second at the VM's tick rate.
const char* vmCentisecondsText(const VmInstance* vm, std::uint32_t ticks);

char* vmAppendText(char* destination, const char* text);
char* vmAppendChar(char* destination, char c);
char* vmAppendTwoChars(char* destination, char first, char second);
// Copies at most len - 1 characters and a zero; the characters copied. A
// length of 0 writes nothing.
std::size_t vmCopyTextBounded(char* destination, const char* text, std::size_t len);
char* vmAppendTextBounded(char* destination, const char* text, std::size_t len);

// Formats into the caller's buffer through the host's formatter; its result.
int vmFormat(const VmInstance* vm, char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Prints "+name" when it begins and "-name" when it ends, as VM output.
class TraceBracket {
public:
    TraceBracket(VmInstance* vm, const char* name);
    ~TraceBracket();
    TraceBracket(const TraceBracket&) = delete;
    TraceBracket& operator=(const TraceBracket&) = delete;

private:
    VmInstance* vm_;
    const char* name_;
};

} // namespace tarnel::jvm
