/*
 * Builds and reads a module group record held in one byte vector. A 12-byte header (cookie, CRC,
 * flags) is followed by the NUL-terminated group name and then by entries, each a 16-bit type and
 * its payload. `create` lays down the header and name, the add methods append through appendEntry,
 * and `finish` pads the record and fills in the CRC. The getters walk the entries from the start
 * on each call. used_ marks where the entries end, apart from any padding, so entries can still be
 * added after `finish`, which must then run again.
 */
#include "modcatalog/Libraries/LoaderLib/ModuleGroupRecordBuilder.h"

#include "modcatalog/Libraries/LoaderLib/LittleEndian.h"
#include "platform/ByteReader.h"

#include <memory>

#include <zlib.h>

#include <cstring>
#include <new>

namespace modcatalog {

namespace {

struct LanguageRow {
    unsigned id;
    char letters[3];
};

constexpr LanguageRow kLanguages[] = {
    {1, "ar"},  {2, "bg"},  {3, "ca"},  {4, "zh"},  {5, "cs"},  {6, "da"},  {7, "de"},  {8, "el"},  {9, "en"},
    {10, "es"}, {11, "fi"}, {12, "fr"}, {13, "he"}, {14, "hu"}, {15, "is"}, {16, "it"}, {17, "ja"}, {18, "ko"},
    {19, "nl"}, {20, "no"}, {21, "pl"}, {22, "pt"}, {24, "ro"}, {25, "ru"}, {26, "hr"}, {27, "sk"}, {28, "sq"},
    {29, "sv"}, {30, "th"}, {31, "tr"}, {32, "ur"}, {33, "id"}, {34, "uk"}, {35, "be"}, {36, "sl"}, {37, "et"},
    {38, "lv"}, {39, "lt"}, {42, "vi"}, {43, "hy"}, {44, "az"}, {45, "eu"}, {47, "mk"}, {54, "af"}, {55, "ka"},
    {56, "fo"}, {57, "hi"}, {62, "ms"}, {63, "kk"}, {65, "sw"}, {67, "uz"}, {68, "tt"}, {69, "bn"}, {70, "pa"},
    {71, "gu"}, {72, "or"}, {73, "ta"}, {74, "te"}, {75, "kn"}, {76, "ml"}, {77, "as"}, {78, "mr"}, {79, "sa"},
    {89, "sd"}, {96, "ks"}, {97, "ne"},
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 66);


} // namespace

// The id must equal a table id exactly; others give 0, which getLocalized treats as the neutral
// language. The letters fill the two high bytes: 9 is "en", so the result is 0x656E0000, stored
// little-endian as 00 00 6E 65.
std::uint32_t languageCodeFromLangId(unsigned langId) {
    for (const auto& row : kLanguages)
        if (row.id == langId)
            return std::uint32_t(std::uint8_t(row.letters[0])) << 24 | std::uint32_t(std::uint8_t(row.letters[1])) << 16;
    return 0;
}

std::unique_ptr<ModuleGroupRecordBuilder> ModuleGroupRecordBuilder::create(const char* name, std::uint32_t flags) {
    if (!name)
        name = "";
    try {
        std::unique_ptr<ModuleGroupRecordBuilder> b(new ModuleGroupRecordBuilder());
        std::size_t n = std::strlen(name);
        // Twelve header bytes, the name and its NUL: "Maps" needs 17 bytes, and its entries start
        // at offset 17. The resize fills with zeros, so the CRC field reads 0 until finish.
        b->record_.resize(13 + n);
        le::put32(b->record_.data(), kCookie);
        le::put32(b->record_.data() + 8, flags);
        std::memcpy(b->record_.data() + 12, name, n + 1);
        b->used_ = b->record_.size();
        return b;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int loaderCreateGroupRecord(const char* name, std::uint32_t flags, ModuleGroupRecordBuilder** out) {
    *out = ModuleGroupRecordBuilder::create(name, flags).release();
    // On success the caller owns the builder released above; on NoMemory the pointer it receives
    // is null.
    return code(*out ? Status::Ok : Status::NoMemory, StatusInterface::ModuleFile);
}

std::size_t ModuleGroupRecordBuilder::entriesStart() const {
    return 12 + std::strlen(reinterpret_cast<const char*>(record_.data() + 12)) + 1;
}

std::uint32_t ModuleGroupRecordBuilder::getFlags() const {
    return tarnel::platform::ByteReader(record_.data(), record_.size()).u32At(8).value_or(0);
}

// Like the other text getters, this points into record_; a later add or finish may reallocate the
// vector and leave the pointer dangling.
const char* ModuleGroupRecordBuilder::getGroupName() const {
    return reinterpret_cast<const char*>(record_.data() + 12);
}

// The pieces must not point into this record, as the resize can move its bytes before they are
// copied. For the property "a" = "bc" the entry takes 2 + 2 + 3 = 7 bytes.
bool ModuleGroupRecordBuilder::appendEntry(EntryType type, std::initializer_list<std::string_view> pieces) {
    try {
        // Drops the padding of an earlier finish; left in place, it would sit between entries and
        // stop walkEntries there.
        record_.resize(used_);
        std::size_t at = record_.size();
        std::size_t size = 2;
        for (std::string_view piece : pieces)
            size += piece.size();
        record_.resize(at + size);
        le::put16(record_.data() + at, type);
        at += 2;
        for (std::string_view piece : pieces) {
            std::memcpy(record_.data() + at, piece.data(), piece.size());
            at += piece.size();
        }
        used_ = record_.size();
        return true;
    } catch (const std::bad_alloc&) {
        // Shrinking back to used_ removes a half-made entry, so a failed add leaves the earlier
        // entries as they were.
        record_.resize(used_);
        return false;
    }
}

namespace {

// A text with its NUL, null read as the empty text.
std::string_view withNul(const char* text) {
    if (!text)
        text = "";
    return {text, std::strlen(text) + 1};
}

} // namespace

bool ModuleGroupRecordBuilder::addText(EntryType type, const char* text) { return appendEntry(type, {withNul(text)}); }

// A language id missing from the table is stored with code 0, so its text later serves as the
// neutral fallback for other languages.
bool ModuleGroupRecordBuilder::addLocalized(EntryType type, unsigned langId, const char* text) {
    std::uint8_t code[4];
    le::put32(code, languageCodeFromLangId(langId));
    return appendEntry(type, {{reinterpret_cast<const char*>(code), sizeof code}, withNul(text)});
}

bool ModuleGroupRecordBuilder::addProperty(const char* key, const char* value) {
    return appendEntry(kProperty, {withNul(key), withNul(value)});
}

namespace {

// Walks the entries of a record: calls `visit(type, payload)` for each until
// it returns true; stops at the end, at padding, or at an unknown type.
template <class Visit>
void walkEntries(const std::vector<std::uint8_t>& record, std::size_t end, std::size_t pos, Visit visit) {
    // Returns the offset just past the next NUL, or 0 when none lies before the end. Zero can
    // stand for failure because an offset past a NUL is at least 1.
    auto textEnd = [&](std::size_t from) -> std::size_t {
        const void* nul = from < end ? std::memchr(record.data() + from, 0, end - from) : nullptr;
        return nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - record.data()) + 1 : 0;
    };
    const tarnel::platform::ByteReader entries(record.data(), end);
    while (pos + 2 <= end) {
        std::uint16_t type = entries.u16At(pos).value_or(0);
        std::size_t payload = pos + 2, next = 0;
        using B = ModuleGroupRecordBuilder;
        if (type == B::kModule || type == B::kDependency) {
            next = textEnd(payload);
        } else if (type == B::kProperty) {
            std::size_t keyEnd = textEnd(payload);
            // A property holds two texts, so the next entry begins after the second NUL; a missing
            // key or value ends the walk.
            next = keyEnd ? textEnd(keyEnd) : 0;
        } else if (type >= B::kName && type <= B::kCopyright) {
            // Localized entries carry a 4-byte language code before the text. The range test needs
            // the localized types to stay contiguous from kName to kCopyright, with no other
            // layout numbered between them.
            next = payload + 4 <= end ? textEnd(payload + 4) : 0;
        }
        if (next == 0)
            return; // unknown type, padding or a cut entry
        if (visit(type, payload))
            return;
        pos = next;
    }
}

} // namespace

const char* ModuleGroupRecordBuilder::getText(EntryType type, int index) const {
    const char* found = nullptr;
    walkEntries(record_, used_, entriesStart(), [&](std::uint16_t t, std::size_t payload) {
        // The index counts down only on entries of the wanted type, as the type test comes first.
        // With index 1 the first match lowers it to 0 and the second is returned; a negative index
        // or one past the last match gives null.
        if (t == type && index-- == 0) {
            found = reinterpret_cast<const char*>(record_.data() + payload);
            return true;
        }
        return false;
    });
    return found;
}

const char* ModuleGroupRecordBuilder::getLocalized(EntryType type, unsigned langId) const {
    std::uint32_t code = languageCodeFromLangId(langId);
    const char* match = nullptr;
    const char* neutral = nullptr;
    walkEntries(record_, used_, entriesStart(), [&](std::uint16_t t, std::size_t payload) {
        if (t != type)
            return false;
        const tarnel::platform::ByteReader record(record_.data(), record_.size());
        std::uint32_t entryCode = record.u32At(payload).value_or(0);
        const char* text = reinterpret_cast<const char*>(record_.data() + payload + 4);
        // An exact language match ends the walk, so the first such entry wins. An unknown langId
        // has code 0 and thus takes the first neutral entry here.
        if (entryCode == code) {
            match = text;
            return true;
        }
        // Remembered while the search goes on, so the last neutral entry is the fallback when no
        // exact match turns up.
        if (entryCode == 0)
            neutral = text;
        return false;
    });
    return match ? match : neutral;
}

const char* ModuleGroupRecordBuilder::getModule(int index) const { return getText(kModule, index); }
bool ModuleGroupRecordBuilder::addModule(const char* text) { return addText(kModule, text); }
const char* ModuleGroupRecordBuilder::getDependency(int index) const { return getText(kDependency, index); }
bool ModuleGroupRecordBuilder::addDependency(const char* text) { return addText(kDependency, text); }

const char* ModuleGroupRecordBuilder::getLocalizedName(unsigned id) const { return getLocalized(kName, id); }
bool ModuleGroupRecordBuilder::addLocalizedName(unsigned id, const char* t) { return addLocalized(kName, id, t); }
const char* ModuleGroupRecordBuilder::getLocalizedDescription(unsigned id) const {
    return getLocalized(kDescription, id);
}
bool ModuleGroupRecordBuilder::addLocalizedDescription(unsigned id, const char* t) {
    return addLocalized(kDescription, id, t);
}
const char* ModuleGroupRecordBuilder::getLocalizedVersion(unsigned id) const { return getLocalized(kVersion, id); }
bool ModuleGroupRecordBuilder::addLocalizedVersion(unsigned id, const char* t) {
    return addLocalized(kVersion, id, t);
}
const char* ModuleGroupRecordBuilder::getLocalizedVendor(unsigned id) const { return getLocalized(kVendor, id); }
bool ModuleGroupRecordBuilder::addLocalizedVendor(unsigned id, const char* t) { return addLocalized(kVendor, id, t); }
const char* ModuleGroupRecordBuilder::getLocalizedCopyright(unsigned id) const {
    return getLocalized(kCopyright, id);
}
bool ModuleGroupRecordBuilder::addLocalizedCopyright(unsigned id, const char* t) {
    return addLocalized(kCopyright, id, t);
}

// The comparison is case-sensitive and the first matching key wins, so adding a key again does not
// replace its earlier value. The key must not be null.
const char* ModuleGroupRecordBuilder::findProperty(const char* key) const {
    const char* found = nullptr;
    walkEntries(record_, used_, entriesStart(), [&](std::uint16_t t, std::size_t payload) {
        if (t != kProperty)
            return false;
        const char* k = reinterpret_cast<const char*>(record_.data() + payload);
        if (std::strcmp(k, key) == 0) {
            found = k + std::strlen(k) + 1;
            return true;
        }
        return false;
    });
    return found;
}

bool ModuleGroupRecordBuilder::getProperty(int index, const char** key, const char** value) const {
    bool found = false;
    walkEntries(record_, used_, entriesStart(), [&](std::uint16_t t, std::size_t payload) {
        // Only properties are counted, in the order they were added. When the index is out of
        // range, key and value are left untouched and the result is false.
        if (t == kProperty && index-- == 0) {
            const char* k = reinterpret_cast<const char*>(record_.data() + payload);
            *key = k;
            *value = k + std::strlen(k) + 1;
            found = true;
            return true;
        }
        return false;
    });
    return found;
}

const std::uint8_t* ModuleGroupRecordBuilder::finish(int* size) {
    try {
        // Pads to a multiple of four without moving used_: a 17-byte record grows to 20, while its
        // entries still end at 17.
        while (record_.size() % 4 != 0)
            record_.push_back(0);
    } catch (const std::bad_alloc&) {
        // Left unpadded: the CRC still covers what there is.
    }
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // Covers the name, entries and padding only; the cookie, the CRC itself and the flags lie in
    // the first 12 bytes, so changing the flags does not alter the CRC.
    crc = ::crc32(crc, record_.data() + 12, uInt(record_.size() - 12));
    // Stores the complement of zlib's result, so a reader must invert one of the two before
    // comparing.
    le::put32(record_.data() + 4, ~std::uint32_t(crc));
    if (size)
        *size = int(record_.size());
    // The builder keeps ownership of these bytes; they are valid only until the next change to the
    // record or the builder's destruction.
    return record_.data();
}

} // namespace modcatalog
