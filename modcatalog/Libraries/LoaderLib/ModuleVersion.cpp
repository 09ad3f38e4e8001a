/*
 * Turns version text into numbers with optional letter suffixes, writes them back as text and
 * orders two versions. The parsed count bounds what toText can write, while the significant count
 * bounds what a comparison looks at. The source text is stored beside the numbers and stands in
 * for them when nothing numeric was parsed. Setting components directly leaves that text alone, so
 * setVersionFromWord writes both.
 */
#include "modcatalog/Libraries/LoaderLib/ModuleVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace modcatalog {

// Reads one dot-separated piece per round. A piece that does not start with a digit after its
// spaces ends the list, so "4.x.2" yields the single component 4.
void ModuleVersion::parse(const char* text, int maximum) {
    if (!text) {
        parsedCount_ = significantCount_ = 0;
        return;
    }
    // The hex branch never writes suffixes, so without this clearing a reused object would compare
    // with the letters of its earlier value.
    std::memset(suffixes_, 0, sizeof suffixes_);
    if (text[0] == '0' && text[1] == 'x') {
        unsigned long v = std::strtoul(text + 2, nullptr, 16);
        // strtoul saturates beyond 32 bits only on 32-bit longs; keep the low word.
        auto word = std::uint32_t(v > 0xFFFFFFFFul ? 0xFFFFFFFFul : v);
        // "0x00040002" gives the components 4 and 2, both significant.
        components_[0] = std::uint16_t(word >> 16);
        components_[1] = std::uint16_t(word & 0xFFFF);
        hex_ = true;
        parsedCount_ = significantCount_ = 2;
        return;
    }
    hex_ = false;
    int n = 0;
    const char* p = text;
    while (n < kMaxComponents) {
        const char* dot = std::strchr(p, '.');
        std::string piece = dot ? std::string(p, dot) : std::string(p);
        const char* s = piece.c_str();
        while (*s == ' ')
            ++s;
        if (*s < '0' || *s > '9')
            break;
        unsigned long value = 0;
        while (*s >= '0' && *s <= '9') {
            value = value * 10 + unsigned(*s - '0');
            if (value > 0xFFFFFFFFul)
                value = 0xFFFFFFFFul; // the conversion saturates like a 32-bit strtoul
            ++s;
        }
        // The low 16 bits survive: 65537 becomes 1, and a saturated number becomes 65535.
        components_[n] = std::uint16_t(value & 0xFFFF);
        while (*s == ' ')
            ++s;
        // Letters of either case map to 1 to 26 and 0 means no letter, so 4.2 sorts below 4.2a.
        if (*s >= 'a' && *s <= 'z')
            suffixes_[n] = std::uint8_t(*s - 96);
        else if (*s >= 'A' && *s <= 'Z')
            suffixes_[n] = std::uint8_t(*s - 64);
        else
            suffixes_[n] = 0;
        ++n;
        if (!dot)
            break;
        p = dot + 1;
    }
    parsedCount_ = n;
    // With maximum 2, "4.2.1" keeps three components but compares and prints by default as 4.2.
    significantCount_ = (maximum != -1 && maximum < n) ? maximum : n;
}

void ModuleVersion::assign(const char* text, int maximum) {
    parse(text, maximum);
    text_ = text ? text : "";
}

std::string ModuleVersion::toText(int count, unsigned flags) const {
    char buf[32];
    std::string out;
    // The mask shows which components are significant: 4.2.1 capped at 2 gives "ffff.ffff.0000".
    if (flags & kMaskForm) {
        for (int i = 0; i < parsedCount_; ++i) {
            if (!out.empty())
                out += '.';
            out += i < significantCount_ ? "ffff" : "0000";
        }
        return out;
    }
    if (hex_) {
        unsigned word = unsigned(components_[0]) << 16 | components_[1];
        if (flags & kHexPrefix)
            std::snprintf(buf, sizeof buf, "0x%08X", word);
        else
            std::snprintf(buf, sizeof buf, "%04X %04X", components_[0], components_[1]);
        return buf;
    }
    if (parsedCount_ == 0)
        return text_;
    int n = count;
    if (count < 0)
        n = (flags & kUseParsedCount) ? parsedCount_ : significantCount_;
    if ((flags & kDropTrailingZeros) && n >= 1)
        while (n >= 1 && n - 1 < kMaxComponents && components_[n - 1] == 0)
            --n;
    // 0.0 has been trimmed to nothing by now, and this brings it back to "0".
    if (n < 1)
        n = 1;
    if (n > parsedCount_)
        n = parsedCount_;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += '.';
        std::snprintf(buf, sizeof buf, "%d", components_[i]);
        out += buf;
        if (!(flags & kNoSuffixes) && suffixes_[i] != 0)
            out += char(suffixes_[i] + 96);
    }
    return out;
}

void ModuleVersion::setComponents(const std::uint16_t* values, int n, int significant, bool hex) {
    if (n > kMaxComponents)
        n = kMaxComponents;
    std::memset(suffixes_, 0, sizeof suffixes_);
    for (int i = 0; i < n; ++i)
        components_[i] = values[i];
    parsedCount_ = n;
    significantCount_ = significant < n ? significant : n;
    hex_ = hex;
}

void setVersionFromWord(ModuleVersion& version, std::uint32_t word, int count) {
    std::uint16_t parts[4] = {std::uint16_t(word >> 24), std::uint16_t((word >> 16) & 0xFF),
                              std::uint16_t((word >> 8) & 0xFF), std::uint16_t(word & 0xFF)};
    version.setComponents(parts, 4, count > 0 ? count : 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    version.setText(buf);
}

void ModuleVersion::setFromWord(std::uint32_t word, int count) { setVersionFromWord(*this, word, count); }

namespace {

// The number decides before the letter at each position. Extra numbers matter unless they are
// zero, so 1.2 equals 1.2.0 but is lower than 1.2.1.
int compareComponents(const ModuleVersion& a, const ModuleVersion& b) {
    int na = a.significantCount(), nb = b.significantCount();
    int shared = na < nb ? na : nb;
    for (int i = 0; i < shared; ++i) {
        if (a.component(i) != b.component(i))
            return a.component(i) < b.component(i) ? 1 : 2;
        if (a.suffix(i) != b.suffix(i))
            return a.suffix(i) < b.suffix(i) ? 1 : 2;
    }
    for (int i = shared; i < na; ++i)
        if (a.component(i) != 0)
            return 2;
    for (int i = shared; i < nb; ++i)
        if (b.component(i) != 0)
            return 1;
    return 0;
}

} // namespace

// A hex version ranks below a dotted one that has significant components and above one that has
// none. Two hex versions are either equal or not comparable, and two versions without significant
// components are judged by their text alone.
int compareVersions(const ModuleVersion& a, const ModuleVersion& b) {
    if (a.significantCount() == 0 && b.significantCount() == 0)
        return a.text() == b.text() ? 0 : 3;
    int r = compareComponents(a, b);
    bool ha = a.hexForm(), hb = b.hexForm();
    if (!ha && !hb)
        return r;
    if (ha && !hb)
        return b.significantCount() == 0 ? 2 : 1;
    if (!ha && hb)
        return a.significantCount() != 0 ? 2 : 1;
    return r == 0 ? 0 : 3;
}

} // namespace modcatalog
