/*
 * Turns numbers into text and offers small helpers for appending, bounded copying, formatting and
 * tracing. The number functions share one static buffer, so a returned text lasts only until the
 * next such call and must be copied before then, and calls from several threads would overwrite
 * each other. The append functions return the position of the terminator, so calls can be chained.
 */
#include "jvm/linker/VmText.h"

#include "jvm/core/VmInstance.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// Room for a 64-bit value in either base with the widest padding allowed.
constexpr unsigned kMaxWidth = 32;
// The longest text is 32 hex digits, the two characters of the prefix and the terminator, 35 bytes
// in all.
char gNumber[kMaxWidth + 4];

// Writes `value` in `base` backwards from the buffer's end, padded with
// zeros to `width` digits; returns the first digit.
char* digitsBackwards(std::uint64_t value, unsigned base, unsigned width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (width > kMaxWidth) width = kMaxWidth;
    char* end = gNumber + sizeof gNumber - 1;
    *end = '\0';
    char* p = end;
    // Runs at least once, so that 0 gives "0" and not an empty text.
    do {
        *--p = kDigits[value % base];
        value /= base;
    } while (value != 0);
    while (static_cast<unsigned>(end - p) < width) *--p = '0';
    return p;
}

} // namespace

const char* vmHexText64(std::uint64_t value, unsigned width) {
    // The prefix goes into the bytes before the first digit and does not count towards the width:
    // 0x2A with width 4 gives 0x002A.
    char* p = digitsBackwards(value, 16, width);
    *--p = 'x';
    *--p = '0';
    return p;
}

const char* vmHexText(std::uint32_t value, unsigned width) { return vmHexText64(value, width); }

const char* vmDecimalText64(std::uint64_t value, unsigned width) { return digitsBackwards(value, 10, width); }

const char* vmDecimalText(std::uint32_t value, unsigned width) { return vmDecimalText64(value, width); }

const char* vmSizeText(std::uint32_t size) {
    vmSizeText(size, gNumber, sizeof gNumber);
    return gNumber;
}

const char* vmCentisecondsText(const VmInstance* vm, std::uint32_t ticks) {
    // Without an instance or a tick rate, a tick counts as a millisecond.
    const std::uint64_t perSecond = vm && vm->ticksPerSecond ? vm->ticksPerSecond : 1000;
    // Widened before multiplying, as ticks * 100 can exceed 32 bits. 250 ticks at 1000 per second
    // give 25.
    return vmDecimalText64(std::uint64_t{ticks} * 100 / perSecond, 0);
}

char* vmAppendText(char* destination, const char* text) {
    const std::size_t n = std::strlen(text);
    // n + 1 includes the terminator. There is no bound, so the caller must provide the room.
    std::memcpy(destination, text, n + 1);
    return destination + n;
}

char* vmAppendChar(char* destination, char c) {
    destination[0] = c;
    destination[1] = '\0';
    return destination + 1;
}

char* vmAppendTwoChars(char* destination, char first, char second) {
    destination[0] = first;
    destination[1] = second;
    destination[2] = '\0';
    return destination + 2;
}

// `len` counts the terminator: "hello" with len 4 becomes "hel" and returns 3. With len 0 nothing
// is written, not even a terminator.
std::size_t vmCopyTextBounded(char* destination, const char* text, std::size_t len) {
    if (len == 0) return 0;
    std::size_t n = 0;
    while (n + 1 < len && text[n] != '\0') {
        destination[n] = text[n];
        ++n;
    }
    destination[n] = '\0';
    return n;
}

// `len` is the room left from `destination` on, not the size of the whole buffer.
char* vmAppendTextBounded(char* destination, const char* text, std::size_t len) {
    return destination + vmCopyTextBounded(destination, text, len);
}

int vmFormat(const VmInstance* vm, char* buffer, std::size_t size, const char* format, ...) {
    if (size == 0) return 0;
    std::va_list args;
    va_start(args, format);
    const int n = vm->host->vsprintf(buffer, size, format, args);
    va_end(args);
    // Terminates the text whatever the host's function wrote; n is passed on as the host returned
    // it.
    buffer[size - 1] = '\0';
    return n;
}

TraceBracket::TraceBracket(VmInstance* vm, const char* name) : vm_(vm), name_(name) { vmPrintf(vm_, "+%s\n", name_); }

TraceBracket::~TraceBracket() { vmPrintf(vm_, "-%s\n", name_); }

} // namespace tarnel::jvm
