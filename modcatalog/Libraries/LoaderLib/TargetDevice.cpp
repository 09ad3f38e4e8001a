/*
 * Holds the simulated device's definitions, tests descriptor attributes against them and fills
 * them into package texts. matchAttribute handles negation and alternatives itself and hands
 * bracketed patterns to matchRange, which compares numbers or versions depending on the name.
 * expandVariables takes values from the same definitions through lookup and passes them to
 * formatVersionAs when a reference carries a format. Definitions have to be in place before
 * matching or expanding, since an undefined name changes the outcome of both.
 */
#include "modcatalog/Libraries/LoaderLib/TargetDevice.h"

#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/ModuleVersion.h"
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"
#include "modcatalog/Libraries/LoaderLib/TextRoutines.h"

#include <cstdlib>
#include <cstring>

namespace modcatalog {

namespace {

constexpr const char* kSource = "LoaderLib/TargetDevice";
constexpr const char* kTag = "TargetDevice";

// kAbsent marks a side without a limit, kNotNumber a numeric limit that could not be parsed.
// Neither is tested in matchRange, so such a side rejects nothing.
enum BoundKind { kAbsent = 0, kNotNumber = 1, kExclusive = 2, kInclusive = 3 };

// Splits "[lo,hi)" into its bound texts and kinds; false when malformed.
bool splitRange(const std::string& text, std::string& lower, int& lowerKind, std::string& upper, int& upperKind) {
    // The first opening and the last closing bracket delimit the range. "[16M,64M)" gives an
    // inclusive lower "16M" and an exclusive upper "64M".
    std::size_t open = text.find_first_of("([");
    std::size_t close = text.find_last_of(")]");
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    lowerKind = text[open] == '[' ? kInclusive : kExclusive;
    upperKind = text[close] == ']' ? kInclusive : kExclusive;
    std::string inner = text.substr(open + 1, close - open - 1);
    std::size_t comma = inner.find(',');
    if (comma == std::string::npos) {
        // A single bound is a minimum: "[4.2]" means 4.2 or higher, not exactly 4.2.
        lower = inner;
        upper.clear();
        upperKind = kAbsent;
    } else {
        lower = inner.substr(0, comma);
        upper = inner.substr(comma + 1);
    }
    if (lower.empty())
        lowerKind = kAbsent;
    if (upper.empty())
        upperKind = kAbsent;
    return true;
}

// A number with an optional K/M suffix; false when another character follows.
bool parseNumericBound(const std::string& text, std::int32_t& value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The shifts below work on an unsigned value because shifting a signed one into its sign bit
    // was undefined before C++20. "64M" becomes 64 << 20 = 67108864.
    auto n = std::uint32_t(std::int32_t(v));
    if (end == text.c_str())
        return false; // no digits at all
    switch (*end) {
    case '\0':
        break;
    case 'K':
    case 'k':
        n <<= 10;
        break;
    case 'M':
    case 'm':
        n <<= 20;
        break;
    default:
        return false;
    }
    value = std::int32_t(n);
    return true;
}

} // namespace

TargetDevice::TargetDevice(ModuleEntry* ownerEntry, bool ownsEntry)
    : owner_(ownerEntry), ownedEntry_(ownsEntry ? ownerEntry : nullptr) {}

// owner_ is declared before ownedEntry_ and so is initialised first, while the argument still
// holds the entry. With the members swapped, get() would run after the move and return null.
TargetDevice::TargetDevice(std::unique_ptr<ModuleEntry> ownerEntry)
    : owner_(ownerEntry.get()), ownedEntry_(std::move(ownerEntry)) {}

// Defined here because destroying the unique_ptr needs the complete ModuleEntry, which the header
// only declares.
TargetDevice::~TargetDevice() = default;

// An empty value is still a definition; only null removes one.
void TargetDevice::define(const char* name, const char* value) {
    if (!name)
        return;
    if (value) {
        MCLOG(kSource, kTag, kLogDetail, "Defining \"%s\" as \"%s\"", name, value);
        definitions_[name] = value;
    } else {
        MCLOG(kSource, kTag, kLogDetail, "Removing definition for \"%s\"", name);
        definitions_.erase(name);
    }
}

// The pointer refers to text inside the map, so it lasts only until that name is redefined or
// removed.
const char* TargetDevice::lookup(const char* name) const {
    if (!name || !*name)
        return nullptr;
    auto it = definitions_.find(name);
    return it == definitions_.end() ? nullptr : it->second.c_str();
}

bool TargetDevice::matchAttribute(const char* name, const char* pattern) const {
    // A missing name or pattern sets no condition, so it matches.
    if (!name || !pattern || !*name || !*pattern)
        return true;
    bool negate = false;
    if (*pattern == '~') {
        negate = true;
        ++pattern;
    }
    const char* value = lookup(name);
    // An undefined name fails a plain pattern but satisfies a negated one: "~x" holds on a device
    // that does not define the name.
    if (!value)
        return negate;
    bool result = false;
    if (*pattern == '[' || *pattern == '(') {
        result = matchRange(name, value, pattern);
    } else {
        std::string_view rest(pattern);
        // Tries the alternatives from left to right. For the value "GSM", the pattern "cdma|gsm"
        // fails on the first and matches on the second.
        for (;;) {
            std::size_t bar = rest.find('|');
            if (compareNoCase(rest.substr(0, bar), value) == 0) {
                result = true;
                break;
            }
            if (bar == std::string_view::npos)
                break;
            rest.remove_prefix(bar + 1);
        }
    }
    return negate ? !result : result;
}

// Names other than the four tested here do not support ranges and give false. A malformed range
// also gives false, which matchAttribute inverts when the pattern began with "~".
bool TargetDevice::matchRange(const char* name, const char* value, const char* rangeText) const {
    if (!name || !value || !rangeText)
        return false;
    std::string lower, upper;
    int lowerKind = 0, upperKind = 0;
    if (compareNoCase(name, "_flashSize") == 0) {
        if (!splitRange(rangeText, lower, lowerKind, upper, upperKind)) {
            MCLOG(kSource, kTag, kLogDetail, "Malformed numeric range attribute \"%s\"", rangeText);
            return false;
        }
        std::int32_t lo = 0, hi = 0, v = 0;
        if (lowerKind != kAbsent && !parseNumericBound(lower, lo))
            lowerKind = kNotNumber;
        if (upperKind != kAbsent && !parseNumericBound(upper, hi))
            upperKind = kNotNumber;
        // Unlike a bound, the device's own value must be a number. "64M" then fails "[16M,64M)",
        // because 67108864 is not below the exclusive limit.
        if (!parseNumericBound(value, v))
            return false;
        if (lowerKind == kExclusive && !(v > lo))
            return false;
        if (lowerKind == kInclusive && !(v >= lo))
            return false;
        if (upperKind == kExclusive && !(v < hi))
            return false;
        if (upperKind == kInclusive && !(v <= hi))
            return false;
        return true;
    }
    if (compareNoCase(name, "_platformVersion") == 0 || compareNoCase(name, "_appsVersion") == 0 ||
        compareNoCase(name, "_zephraVersion") == 0) {
        if (!splitRange(rangeText, lower, lowerKind, upper, upperKind)) {
            MCLOG(kSource, kTag, kLogDetail, "Malformed version range attribute \"%s\"", rangeText);
            return false;
        }
        ModuleVersion v, lo, hi;
        v.assign(value);
        lo.assign(lower);
        hi.assign(upper);
        // Each bound that is present can only reject, and the version matches when none does. The
        // exclusive lower bound accepts the comparison result 2 alone.
        if (lowerKind == kExclusive && compareVersions(v, lo) != 2)
            return false;
        if (lowerKind == kInclusive && isLowerOrIncomparable(v, lo))
            return false;
        if (upperKind == kExclusive && isNotLower(v, hi))
            return false;
        if (upperKind == kInclusive && isHigherOrIncomparable(v, hi))
            return false;
        return true;
    }
    return false;
}

std::string formatVersionAs(const std::string& format, const std::string& value) {
    if (format.empty() || format[0] != 'V')
        return value;
    int n = std::atoi(format.c_str() + 1);
    ModuleVersion v;
    v.assign(value);
    if (v.hexForm())
        return v.toText();
    if (v.parsedCount() == 0)
        return v.text();
    bool keepZeros = format.size() > 1 && format[1] == '0';
    if (!keepZeros)
        while (n > 1 && n - 1 < v.parsedCount() && v.component(n - 1) == 0)
            --n;
    // The loop above does not run when more components are requested than exist, so the count is
    // cut down first and zeros are dropped afterwards: "V5" turns "4.2.0" into "4.2".
    if (!keepZeros && n > v.parsedCount()) {
        n = v.parsedCount();
        while (n > 1 && v.component(n - 1) == 0)
            --n;
    }
    // A format without a usable number, such as "V" alone, reads as 0 and still yields one
    // component.
    if (n < 1)
        n = 1;
    if (n > v.parsedCount())
        n = v.parsedCount();
    return v.toText(n);
}

// out is cleared before text is read, so the two must not be the same string.
bool expandVariables(std::string& out, const std::string& text, const char* appVersion, const TargetDevice* target) {
    out.clear();
    bool replaced = false;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = text.find('%', pos);
        if (open == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            out.append(text, open, std::string::npos);
            break;
        }
        // Of two adjacent percent signs the first is copied, and the second may still open a
        // reference.
        if (close == open + 1) {
            out.append(text, open, close - open);
            pos = close;
            continue;
        }
        std::string ref = text.substr(open + 1, close - open - 1);
        std::string name = ref, format;
        if (std::size_t colon = ref.find(':'); colon != std::string::npos) {
            name = ref.substr(0, colon);
            format = ref.substr(colon + 1);
        }
        const char* value = nullptr;
        // A null appVersion falls through to the device's own definition of the same name.
        if (name == "_appsVersion" || name == "_appVersion")
            value = appVersion;
        if (!value && target)
            value = target->lookup(name.c_str());
        // The closing percent sign is not consumed, as it may open the next reference. In "50% of
        // %name%" the unknown " of " is copied and "%name%" is still found.
        if (!value) {
            out.append(text, open, close - open);
            pos = close;
            continue;
        }
        out += format.empty() ? std::string(value) : formatVersionAs(format, value);
        replaced = true;
        // Scanning resumes after the reference, so percent signs inside a substituted value are
        // not expanded again.
        pos = close + 1;
    }
    return replaced;
}

} // namespace modcatalog
