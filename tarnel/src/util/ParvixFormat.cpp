/*
 * Classifies a printf-like format in one left-to-right pass, without looking at any argument. The
 * result starts as an argument record with no integers, and conversions can only move it on to a
 * single text or the text path. A format cut short ends the scan at once as bad, whatever was
 * found before.
 */
#include "ParvixFormat.h"

#include "ParvixRecord.h"

namespace tarnel {

ParvixFormat ParvixFormat::scan(std::string_view format) noexcept {
    ParvixFormat result;
    // Once the kind has left Arguments it never returns, so an integer after a "%s" lands on the
    // text path like a sixth integer does.
    auto takeInteger = [&result] {
        if (result.kind_ == Kind::Arguments && result.integers_ < parvix::kMaxArguments)
            ++result.integers_;
        else
            result.kind_ = Kind::TextPath;
    };
    std::size_t pos = 0;
    while (pos < format.size()) {
        std::size_t i = format.find('%', pos);
        if (i == std::string_view::npos)
            break;
        ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
        // 'h' arguments arrive promoted to int; any other length modifier
        // (notably the 64-bit 'l', "ll", 'z', 'j', 't') must not be read as
        // a 32-bit integer, so the message is formatted instead.
        while (i < format.size() && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos) {
            if (format[i] != 'h')
                result.kind_ = Kind::TextPath;
            ++i;
        }
        if (i >= format.size()) {
            result.kind_ = Kind::Bad;
            return result;
        }
        const char c = format[i];
        pos = i + 1;
        switch (c) {
        case '%':
            break;
        case '(':
        case '[': {
            if (i + 1 >= format.size()) {
                result.kind_ = Kind::Bad;
                return result;
            }
            // An enclosed "!" part counts no integer, yet it still forces the text path after a
            // "%s" or when five integers are already taken.
            if (format[i + 1] != '!')
                takeInteger();
            else if (result.kind_ != Kind::Arguments || result.integers_ >= parvix::kMaxArguments)
                result.kind_ = Kind::TextPath;
            const std::size_t close = format.find(c == '(' ? ')' : ']', i + 1);
            pos = close == std::string_view::npos ? format.size() : close + 1;
            break;
        }
        case 'X':
        case 'c':
        case 'd':
        case 'u':
        case 'x':
            takeInteger();
            break;
        case 's':
            result.kind_ = result.kind_ == Kind::Arguments && result.integers_ == 0 ? Kind::SingleText
                                                                                     : Kind::TextPath;
            break;
        default:
            result.kind_ = Kind::TextPath;
            break;
        }
    }
    if (result.kind_ == Kind::SingleText) {
        // The format's own length includes the "%s": a 10-character format leaves 57.
        if (format.size() >= parvix::kMaxTextLength)
            result.kind_ = Kind::TextPath;
        else
            result.textRoom_ = parvix::kMaxTextLength - format.size();
    }
    return result;
}

} // namespace tarnel
