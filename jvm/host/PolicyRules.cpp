/*
 * Answers policy questions about a code module from a binary rules blob, or from built-in default
 * bits when no usable blob is at hand. A lookup walks the whole blob once with a cursor whose
 * failure sticks, starting from the global bits and list and replacing both at the first record
 * that carries the module's hash. Only after the walk has ended inside the blob is an answer
 * formed, so a blob cut short gives 5 even when a record matched earlier. The Jvm functions fetch
 * the rules anew on each call and hand them to that lookup.
 */
#include "jvm/host/PolicyRules.h"

#include "jvm/crypto/Utf8.h"
#include "jvm/natives/NvStore.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kNoString = 0xFFFF;
// Outer and inner entry numbers under which JvmPolicySource asks for the rules.
constexpr std::uint16_t kRulesOuterEntry = 24, kRulesInnerEntry = 25;
constexpr std::uint8_t kDefaultWithoutItem[3] = {0x35, 0xBF, 0x80};
constexpr std::uint8_t kDefaultWithItem[3] = {0x3F, 0xF3, 0x80};

// A big-endian cursor that fails (sticky) on any read past the blob.
class BlobReader {
public:
    BlobReader(const std::uint8_t* bytes, std::uint32_t length) : bytes_(bytes), length_(length) {}
    bool ok() const { return ok_; }
    std::uint32_t position() const { return at_; }
    std::uint32_t read(std::uint32_t width) {
        // A failed read gives 0 and leaves the position alone, so callers may go on computing with
        // it as long as they test ok() before trusting the outcome.
        if (!skip(width)) return 0;
        std::uint32_t v = 0;
        for (std::uint32_t i = at_ - width; i < at_; ++i) v = v << 8 | bytes_[i];
        return v;
    }
    bool skip(std::uint32_t count) {
        // at_ never exceeds length_, so the subtraction cannot wrap, whereas at_ + count could for
        // a huge count taken from the blob.
        if (!ok_ || count > length_ - at_) return ok_ = false;
        at_ += count;
        return true;
    }

private:
    const std::uint8_t* bytes_;
    std::uint32_t length_;
    std::uint32_t at_ = 0;
    bool ok_ = true;
};

struct BitSet {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    // Bit 10, for example, is tested in byte 1 under mask 0x20.
    bool has(std::uint32_t bit) const { return bit / 8 < length && (bytes[bit / 8] & (0x80 >> (bit % 8))); }
};

// The string index for list type `type`: the last entry of that type.
std::uint32_t readListEntries(BlobReader& r, std::uint32_t type) {
    std::uint32_t index = kNoString;
    const std::uint32_t count = r.read(1);
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        const std::uint32_t t = r.read(1), s = r.read(2);
        // The ok() test keeps an entry cut off by the blob's end from setting the index to 0.
        if (r.ok() && t == type) index = s;
    }
    return index;
}

// With the type's first bit clear the answer is 1; with it set, the second bit chooses between 2
// and 0. A type other than 1, 2 or 3 uses bit 0 for both, so it can only give 1 or 2.
std::uint32_t typeDecision(std::uint32_t type, const BitSet& bits) {
    std::uint32_t first = 0, second = 0;
    if (type == 1) first = 3, second = 4;
    if (type == 2) first = 5, second = 6;
    if (type == 3) first = 12, second = 0;
    if (!bits.has(first)) return 1;
    return bits.has(second) ? 2 : 0;
}

// The default set has 24 bits, so a Bit lookup with x of 24 or more answers 1. GetList has no
// default text and gives 0 without a list.
PolicyAnswer fromDefaults(const std::uint8_t (&set)[3], PolicyMode mode, std::uint32_t x) {
    const BitSet bits{set, 3};
    if (mode == PolicyMode::Bit) return {bits.has(x) ? 0u : 1u, std::nullopt};
    if (mode == PolicyMode::NameList) return {typeDecision(x, bits), std::nullopt};
    return {0, std::nullopt};
}

// Items are compared whole, with no trimming or case folding: "ab;c" lists "ab" and "c" but not
// "a". An empty item, as in "a;;b", equals an empty name.
bool nameListed(const std::u16string& list, std::u16string_view name) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = list.find(u';', from);
        const std::u16string_view item(list.data() + from, (end == std::u16string::npos ? list.size() : end) - from);
        if (item == name) return true;
        if (end == std::u16string::npos) return false;
        from = end + 1;
    }
}

} // namespace

PolicyAnswer policyLookup(const PolicySource& source, const std::uint8_t* hash, PolicyMode mode, std::uint32_t x,
                          std::u16string_view name) {
    if (source.missing == kPolicyNoItem) return fromDefaults(kDefaultWithoutItem, mode, x);
    if (source.missing != 0 || !source.blob || source.length <= 10) return fromDefaults(kDefaultWithItem, mode, x);
    BlobReader r(source.blob, source.length);
    r.skip(1);
    const std::uint32_t stringCount = r.read(2);
    std::vector<std::uint32_t> strings;  // offsets of the strings' length fields
    for (std::uint32_t i = 0; i < stringCount && r.ok(); ++i) {
        // The offset is noted before the length is read, so the text can be found later without a
        // copy. One noted for a string that overruns the blob is never used, because the failed
        // reader ends the lookup first.
        strings.push_back(r.position());
        r.skip(r.read(2));
    }
    BitSet bits;
    bits.length = r.read(4);
    bits.bytes = source.blob + r.position();
    r.skip(bits.length);
    std::uint32_t index = readListEntries(r, x);
    const std::uint32_t records = r.read(2);
    bool matched = false;
    for (std::uint32_t i = 0; i < records && r.ok(); ++i) {
        const std::uint32_t at = r.position();
        r.skip(20);
        BitSet own;
        own.length = r.read(4);
        own.bytes = source.blob + r.position();
        r.skip(own.length);
        const std::uint32_t ownIndex = readListEntries(r, x);
        // The first matching record wins. The loop still reads the later ones, since a break here
        // would leave them unchecked. A null hash matches nothing and keeps the global rules.
        if (r.ok() && !matched && hash && std::memcmp(source.blob + at, hash, 20) == 0) {
            matched = true;
            bits = own;
            // The index is replaced even when the record has no entry for this type, so a global
            // list never shows through a matching record.
            index = ownIndex;
        }
    }
    if (!r.ok()) return {kPolicyMalformed, std::nullopt};

    if (mode == PolicyMode::Bit) return {bits.has(x) ? 0u : 1u, std::nullopt};
    const bool known = index != kNoString && index < stringCount;
    const std::uint8_t* text = nullptr;
    std::uint32_t textLength = 0;
    if (known) {
        const std::uint32_t at = strings[index];
        // Read without the cursor: r.ok() has already proved that each noted string lies inside
        // the blob.
        textLength = std::uint32_t{source.blob[at]} << 8 | source.blob[at + 1];
        text = source.blob + at + 2;
    }
    if (mode == PolicyMode::GetList) {
        if (!known) return {0, std::nullopt};
        return {0, std::vector<std::uint8_t>(text, text + textLength)};
    }
    if (index == kNoString) return {typeDecision(x, bits), std::nullopt};
    // An index beyond the string table, like an empty string below, answers 1 without consulting
    // the bits.
    if (!known) return {1, std::nullopt};
    if (textLength == 0) return {1, std::nullopt};
    if (nameListed(utf8ToUtf16(text, textLength), name)) return {0, std::nullopt};
    // A name missing from the list is not refused outright; the type's bits decide, as they do
    // when there is no list.
    return {typeDecision(x, bits), std::nullopt};
}

PolicySource JvmPolicySource() {
    PolicySource source;
    if (!nvsHasPolicyItem()) {
        source.missing = kPolicyNoItem;
        return source;
    }
    source.blob = nvsFindPolicyEntry(kRulesOuterEntry, kRulesInnerEntry, &source.length);
    if (!source.blob) source.missing = kPolicyNoRules;
    return source;
}

std::uint32_t JvmPolicyBit(const std::uint8_t* hash, std::uint32_t bit) {
    return policyLookup(JvmPolicySource(), hash, PolicyMode::Bit, bit, {}).result;
}

// Answer 0 means that bit 0 is set, and here a set bit forbids.
bool JvmPolicyForbidsDeletion(const std::uint8_t* hash) { return JvmPolicyBit(hash, 0) == 0; }

} // namespace tarnel::jvm
