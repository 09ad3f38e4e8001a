// The bounded formatter with the device's own conversions (%b among them),
// and the short debug line of applications.
#include "DebugPrintf.h"

#include "kernel/ProcessorScope.h"
#include "util/LogPrint.h"

#include <cstring>
#include <limits>

namespace {

constexpr const char* kSource = "common/src/debugprintf";
constexpr char kDigits[] = "0123456789ABCDEF";

// Counts and stores the characters; once the count reaches the size the
// output is full and nothing more is written.
class Output {
public:
    // The size must be at least 1; formatInto checks that before it builds an output.
    Output(char* buffer, std::int32_t size) : buffer_(buffer), size_(size) {}

    // False once the output is full.
    bool put(char c) {
        // The character is stored before the count is tested, so the caller must stop at the first
        // false; another put would write past the buffer. With size 4, "abc" fits and leaves room
        // for the NUL, while the fourth character of "abcd" is stored and ends the output.
        buffer_[count_++] = c;
        return count_ < size_;
    }
    bool repeat(char c, std::int64_t times) {
        // A negative count, from a text wider than its field, writes nothing and succeeds.
        for (std::int64_t i = 0; i < times; ++i) {
            if (!put(c)) {
                return false;
            }
        }
        return true;
    }
    std::int32_t finish() {
        // Reached only while put has kept returning true, so count_ is below size_ and the NUL has
        // room.
        buffer_[count_] = '\0';
        return count_;
    }

private:
    char* buffer_;
    std::int32_t size_;
    std::int32_t count_ = 0;
};

struct Spec {
    bool left = false;
    char pad = ' ';
    std::int32_t width = 0;
    std::int32_t precision = -1;  // unset
};

std::int32_t readNumber(const char*& at, std::va_list* arguments) {
    if (*at == '*') {
        ++at;
        // A negative width from here gives no padding and does not turn on left alignment; a
        // negative precision counts as unset.
        return va_arg(*arguments, int);
    }
    // Digits beyond the largest int only make a field no buffer can hold:
    // the value stops there.
    std::int32_t value = 0;
    constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
    while (*at >= '0' && *at <= '9') {
        std::int32_t digit = *at++ - '0';
        // After 214748364 a digit 7 still gives 2147483647, the largest int; an 8 fails the test
        // and the value stays at that limit.
        value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
    }
    return value;
}

// The digits of `value` in `base`, most significant first, into `digits`
// (at most 32 of them); returns their count.
int toDigits(std::uint32_t value, unsigned base, bool lower, char* digits) {
    char reversed[32];
    int count = 0;
    // Runs at least once, so 0 gives the single digit 0. Base 2 needs the most room, 32 digits for
    // a full word.
    do {
        char digit = kDigits[value % base];
        reversed[count++] = lower && digit >= 'A' ? static_cast<char>(digit - 'A' + 'a') : digit;
        value /= base;
    } while (value != 0);
    for (int i = 0; i < count; ++i) {
        digits[i] = reversed[count - 1 - i];
    }
    return count;
}

bool emitNumber(Output& out, const Spec& spec, std::int32_t argument, char conversion) {
    bool negative = false;
    std::uint32_t value = static_cast<std::uint32_t>(argument);
    unsigned base = 10;
    switch (conversion) {
    case 'd':
    case 'i':
        negative = argument < 0;
        // Negating in unsigned arithmetic also covers the smallest int, whose magnitude 2147483648
        // has no positive int.
        value = negative ? 0u - value : value;
        break;
    case 'o': base = 8; break;
    case 'x':
    case 'X': base = 16; break;
    case 'b': base = 2; break;
    default: break;
    }
    char digits[32];
    int count = toDigits(value, base, conversion == 'x', digits);
    std::int32_t zeros = spec.precision > count ? spec.precision - count : 0;
    std::int32_t length = count + (negative ? 1 : 0);
    // Taken in 64 bits so that extreme widths and precisions cannot overflow. For "%5.3d" and 7
    // there are 1 digit, 2 zeros and 2 blanks: "  007".
    std::int64_t padding = std::int64_t{spec.width} - length - zeros;
    bool signDone = false;
    if (!spec.left) {
        // The sign goes ahead of zero padding but after blanks: -42 under "%05d" gives "-0042",
        // under "%5d" two blanks and then "-42".
        if (spec.pad == '0' && negative) {
            if (!out.put('-')) {
                return false;
            }
            signDone = true;
        }
        if (!out.repeat(spec.pad, padding)) {
            return false;
        }
    }
    if (negative && !signDone && !out.put('-')) {
        return false;
    }
    if (!out.repeat('0', zeros)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!out.put(digits[i])) {
            return false;
        }
    }
    return !spec.left || out.repeat(' ', padding);
}

bool emitText(Output& out, const Spec& spec, const char* text, std::int32_t length) {
    std::int64_t padding = std::int64_t{spec.width} - length;
    if (!spec.left && !out.repeat(spec.pad, padding)) {
        return false;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        if (!out.put(text[i])) {
            return false;
        }
    }
    return !spec.left || out.repeat(' ', padding);
}

// `arguments` is the caller's own copy, which the conversions consume.
std::int32_t formatInto(char* buffer, std::int32_t size, const char* format, std::va_list* arguments) {
    if (size <= 0) {
        return -1;
    }
    Output out(buffer, size);
    for (const char* at = format; *at != '\0';) {
        if (*at != '%') {
            if (!out.put(*at++)) {
                return -1;
            }
            continue;
        }
        ++at;
        Spec spec;
        // The flags are read in this order only, '-' before '0'.
        if (*at == '-') {
            spec.left = true;
            ++at;
        }
        if (*at == '0') {
            spec.pad = '0';
            ++at;
        }
        spec.width = readNumber(at, arguments);
        if (*at == '.') {
            ++at;
            spec.precision = readNumber(at, arguments);
        }
        if (*at == 'l') {
            ++at;
        }
        char conversion = *at;
        if (conversion == '\0') {
            break;  // a '%' that ends the format gives nothing
        }
        ++at;
        bool room = true;
        switch (conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'b':
            room = emitNumber(out, spec, va_arg(*arguments, int), conversion);
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(*arguments, int));
            room = emitText(out, spec, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(*arguments, const char*);
            std::int32_t length = 0;
            if (text != nullptr) {
                // With a precision the text need not be terminated, since no more than that many
                // characters are looked at. A null text prints as an empty one, padding included.
                std::size_t limit = spec.precision >= 0 ? static_cast<std::size_t>(spec.precision) : SIZE_MAX;
                length = static_cast<std::int32_t>(strnlen(text, limit));
            }
            room = emitText(out, spec, text, length);
            break;
        }
        default:
            // An unknown conversion prints its own character and takes no argument, which is also
            // how "%%" gives one percent sign.
            room = out.put(conversion);
            break;
        }
        if (!room) {
            return -1;
        }
    }
    return out.finish();
}

} // namespace

TARNEL_EXPORT std::int32_t KovVsprintf(char* buffer, std::int32_t size, const char* format, std::va_list arguments) {
    tarnel::ProcessorScope processor;
    std::va_list copy;
    // formatInto needs a pointer to a va_list, and where va_list is an array type the address of a
    // parameter is not one. The copy also leaves the caller's list where it was.
    va_copy(copy, arguments);
    std::int32_t result = formatInto(buffer, size, format, &copy);
    va_end(copy);
    return result;
}

TARNEL_EXPORT std::int32_t KovSprintf(char* buffer, std::int32_t size, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::int32_t result = KovVsprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

TARNEL_EXPORT void KovDebugPrintf(const char* format, ...) {
    tarnel::ProcessorScope processor;
    // 40 characters and room for the NUL that a full line lacks.
    char line[41] = {};
    std::va_list arguments;
    va_start(arguments, format);
    // Size 40 lets a complete text have up to 39 characters; a longer one is logged by its first
    // 40.
    if (formatInto(line, 40, format, &arguments) < 0) {
        line[40] = '\0';
    }
    va_end(arguments);
    tarnel::LogPrint(0, kSource, __LINE__, "App: '%s'", line);
}
