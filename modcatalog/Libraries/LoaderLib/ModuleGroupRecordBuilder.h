// ModuleGroupRecordBuilder: grows one module group record in memory.
//
// A module group record is the binary description of one application package
// that the VM files in its "ModuleGroups" database (wire format, little-endian):
//   0  u32 cookie 0x7AD276AB
//   4  u32 CRC-32 register (start 0xFFFFFFFF, no final complement) over bytes
//          12 to the end, padding included
//   8  u32 flags (bit 0 required, bit 1 hidden, bit 2 nested)
//   12 group name, NUL-terminated
//   then entries back to back: u16 type and payload
//      0 module name, 1 dependency name (text NUL),
//      2 property (key NUL value NUL),
//      3..7 localized name/description/version/vendor/copyright
//           (u32 language code, text NUL)
//   then 0-3 padding bytes added by `finish`.
// The language code holds the two ISO 639 letters in its top 16 bits ("en" is
// 0x656E0000); 0 marks the language-neutral text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/Status.h"

namespace modcatalog {

// The record's language code for a Windows primary language id; 0 outside
// the table.
std::uint32_t languageCodeFromLangId(unsigned langId);

class ModuleGroupRecordBuilder {
public:
    static constexpr std::uint32_t kCookie = 0x7AD276AB;
    enum EntryType : std::uint16_t {
        kModule = 0,
        kDependency = 1,
        kProperty = 2,
        kName = 3,
        kDescription = 4,
        kVersion = 5,
        kVendor = 6,
        kCopyright = 7,
    };

    // Null when memory runs out.
    static std::unique_ptr<ModuleGroupRecordBuilder> create(const char* name, std::uint32_t flags);

    virtual ~ModuleGroupRecordBuilder() = default;
    virtual std::uint32_t getFlags() const;
    virtual const char* getGroupName() const;
    virtual const char* getModule(int index) const;
    virtual bool addModule(const char* text);
    virtual const char* getDependency(int index) const;
    virtual bool addDependency(const char* text);
    virtual const char* getLocalizedName(unsigned langId) const;
    virtual bool addLocalizedName(unsigned langId, const char* text);
    virtual const char* getLocalizedDescription(unsigned langId) const;
    virtual bool addLocalizedDescription(unsigned langId, const char* text);
    virtual const char* getLocalizedVersion(unsigned langId) const;
    virtual bool addLocalizedVersion(unsigned langId, const char* text);
    virtual const char* getLocalizedVendor(unsigned langId) const;
    virtual bool addLocalizedVendor(unsigned langId, const char* text);
    virtual const char* getLocalizedCopyright(unsigned langId) const;
    virtual bool addLocalizedCopyright(unsigned langId, const char* text);
    virtual const char* findProperty(const char* key) const;
    virtual bool getProperty(int index, const char** key, const char** value) const;
    virtual bool addProperty(const char* key, const char* value);
    // Pads to a multiple of 4, seals the CRC and returns the bytes.
    virtual const std::uint8_t* finish(int* size);

    std::size_t size() const noexcept { return record_.size(); }

private:
    ModuleGroupRecordBuilder() = default;
    // Appends an entry of `type` whose payload is the `pieces` back to back
    // (bytes, NULs included), over the padding `finish` may have added;
    // false, and the record left as it was, when memory runs out.
    bool appendEntry(EntryType type, std::initializer_list<std::string_view> pieces);
    bool addText(EntryType type, const char* text);
    bool addLocalized(EntryType type, unsigned langId, const char* text);
    const char* getText(EntryType type, int index) const;
    const char* getLocalized(EntryType type, unsigned langId) const;
    std::size_t entriesStart() const;

    std::vector<std::uint8_t> record_;
    std::size_t used_ = 0; // bytes before the padding
};

// The new builder and the module-file number of Status::Ok, or that of
// Status::NoMemory (Status.h).
int loaderCreateGroupRecord(const char* name, std::uint32_t flags, ModuleGroupRecordBuilder** out);

} // namespace modcatalog
