// ModuleVersion: the catalogue's version value.
//
// A version is either a dotted list of up to eight 16-bit numbers, each with
// an optional letter suffix (4.2.1b), or a 32-bit hexadecimal number written
// "0x..." (lower-case x only), held as two components. The significant count
// (the parsed count, capped by the maximum given when parsing) decides how
// many components take part in comparisons and in the default text form. The
// text the value was set from is kept unchanged.
//
// compareVersions and its helpers give the catalogue's ordering of versions:
// 0 equal, 1 lower, 2 higher, 3 not comparable.
#pragma once

#include <cstdint>
#include <string>

namespace modcatalog {

class ModuleVersion {
public:
    static constexpr int kMaxComponents = 8;

    // toText flags
    enum : unsigned {
        kDropTrailingZeros = 1,
        kUseParsedCount = 2,
        kNoSuffixes = 4,
        kMaskForm = 8,
        kHexPrefix = 16,
    };

    // Parses `text` (null empties the value's text and counts); `maximum` caps
    // the significant count, -1 for no cap.
    void assign(const char* text, int maximum = -1);
    void assign(const std::string& text, int maximum = -1) { assign(text.c_str(), maximum); }
    // Steps 1 to 3 of assign: the text field is left to the caller.
    void parse(const char* text, int maximum = -1);
    void setText(std::string text) { text_ = std::move(text); }

    std::string toText(int count = -1, unsigned flags = 0) const;

    bool hexForm() const noexcept { return hex_; }
    std::uint16_t component(int i) const noexcept { return components_[i]; }
    std::uint8_t suffix(int i) const noexcept { return suffixes_[i]; }
    int parsedCount() const noexcept { return parsedCount_; }
    int significantCount() const noexcept { return significantCount_; }
    const std::string& text() const noexcept { return text_; }

    // Sets four byte-wide components from a word, most significant first.
    void setFromWord(std::uint32_t word, int count);
    // Sets components directly (used by readers that build versions).
    void setComponents(const std::uint16_t* values, int n, int significant, bool hex = false);

private:
    bool hex_ = false;
    std::uint16_t components_[kMaxComponents] = {};
    std::uint8_t suffixes_[kMaxComponents] = {};
    int parsedCount_ = 0;
    int significantCount_ = 0;
    std::string text_;
};

// 0 equal, 1 a lower, 2 a higher, 3 not comparable.
int compareVersions(const ModuleVersion& a, const ModuleVersion& b);
inline bool isLowerOrIncomparable(const ModuleVersion& a, const ModuleVersion& b) {
    int r = compareVersions(a, b);
    return r == 1 || r == 3;
}
inline bool isHigherOrIncomparable(const ModuleVersion& a, const ModuleVersion& b) {
    int r = compareVersions(a, b);
    return r == 2 || r == 3;
}
inline bool isNotLower(const ModuleVersion& a, const ModuleVersion& b) { return compareVersions(a, b) != 1; }
// Components = the four bytes of word; significant count = count when above 0.
void setVersionFromWord(ModuleVersion& version, std::uint32_t word, int count);

} // namespace modcatalog
