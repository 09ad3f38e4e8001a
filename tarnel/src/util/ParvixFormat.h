// ParvixFormat: how the debug-print channel encodes a message of a format.
//
// The kind of record depends on the format alone. Integer conversions
// (X, c, d, u, x, with digits and an 'h' before them) and enumeration
// placeholders ("%(Name)", "%[Name]") take one 32-bit argument each; up to
// five make an argument record. A "%s" before any integer makes the message
// a single text, sent as text records. A placeholder with an exclamation
// point right after its bracket ("%[!%02x]") takes no argument, and the scan
// skips what it encloses; "%%" takes none either. Anything else (a sixth
// integer, a second text, a text after an integer, floating point, a length
// modifier other than 'h' such as "%ld" or "%zu", "%p") makes the message go
// the text path: formatted here and sent as text under the channel's own
// id. A single text whose format leaves no room for text in a record
// (67 characters or more) goes the text path too. A format that ends inside
// a conversion, or right after a placeholder's bracket, is bad.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnel {

class ParvixFormat {
public:
    enum class Kind { Arguments, SingleText, TextPath, Bad };

    static ParvixFormat scan(std::string_view format) noexcept;

    Kind kind() const noexcept { return kind_; }
    // The number of integers an argument record carries (0 to 5).
    std::size_t integers() const noexcept { return integers_; }
    // The characters a single text's first record may hold: 67 minus the
    // format's length.
    std::size_t textRoom() const noexcept { return textRoom_; }

private:
    Kind kind_ = Kind::Arguments;
    std::size_t integers_ = 0;
    std::size_t textRoom_ = 0;
};

} // namespace tarnel
