/*
 * Reads module files, either a single module or a zip archive of uncompressed modules, and gathers
 * their name, version, size, timestamp and SHA-1 digests. The first four bytes decide the kind;
 * readModule then loads one module and checks its layout, and moduleTexts and sha1 work only on an
 * image that passed. Archives are walked header by header from the start of the file, without the
 * central directory. The inner routines return a Status, which the loaderGet functions turn into
 * numbers. The JavaModule constructor calls the inner routines directly, because it picks its path
 * by comparing Status values.
 */
#include "modcatalog/Libraries/LoaderLib/JavaModule.h"

#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/RegularFile.h"
#include "platform/ByteReader.h"

#include <crypto++/sha.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace modcatalog {

namespace {

using tarnel::platform::ByteReader;

constexpr const char* kSource = "LoaderLib/JavaModule";


enum class FileKind { Module, Archive };

// Opens the file and tells a module from an archive.
Status openModuleFile(const char* path, RegularFile& file, FileKind& kind) {
    if (!path || !file.open(toHostPath(path)))
        return Status::CannotOpen;
    // The limit applies to the whole file, archive or module, before any content is looked at.
    if (file.size() > kMaxModuleFile)
        return Status::NotModule;
    std::uint8_t word[4];
    if (!file.readAt(0, word, 4))
        return Status::ReadFailed;
    std::uint32_t w = ByteReader(word, sizeof word).u32At(0).value_or(0);
    if (w == kModuleTag)
        kind = FileKind::Module;
    else if (w == kZipLocalHeader)
        kind = FileKind::Archive;
    else
        return Status::NotModule;
    return Status::Ok;
}

// One module read into memory, its layout checked against its own size.
struct ModuleImage {
    std::vector<std::uint8_t> bytes;
    // Set by readModule and never more than bytes.size(); bytes may go on past it.
    std::uint32_t proper = 0; // 44 + code + data

    const std::uint8_t* data() const { return bytes.data(); }
    // The module proper (header, code and data section), bounded.
    ByteReader reader() const { return ByteReader(bytes.data(), proper); }
};

Status readModule(const RegularFile& file, std::uint64_t offset, std::uint64_t n, ModuleImage& out) {
    if (n > kMaxModule)
        return Status::NotModule;
    if (!tarnel::platform::fitsWithin<std::uint64_t>(offset, n, file.size()))
        return Status::ReadFailed; // never allocate for bytes the file does not hold
    try {
        out.bytes.assign(std::size_t(n) + 1, 0);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
    if (!file.readAt(offset, out.bytes.data(), std::size_t(n)))
        return Status::ReadFailed;
    out.bytes.resize(std::size_t(n));
    ByteReader header(out.bytes.data(), out.bytes.size());
    // The length test comes first because the header fields at 38 and 40 are dereferenced below
    // without a check; 48 bytes are enough to hold them. The word at 12 is the one readFileInfo
    // reports as the timestamp.
    if (n < 48 || header.u32At(0) != kModuleTag || header.u32At(12).value_or(0) <= 0x2FFFFFFF)
        return Status::NotModule;
    // Both lengths are 16-bit, so the sum is at most 44 + 65535 + 65535 = 131114 and fits the
    // 32-bit field. Bytes after it are accepted but belong to neither the texts nor the digest.
    std::uint64_t proper = 44ull + *header.u16At(38) + *header.u16At(40);
    if (proper > n)
        return Status::NotModule;
    out.proper = std::uint32_t(proper);
    return Status::Ok;
}

// Name and version of slot 0. A data section shorter than its fixed part
// (0x34 bytes) has no text table: both texts stay empty (the smallest
// module, 48 bytes, is such a one). A table that is there must lie inside
// the module, and so must the texts it points at; otherwise 10.
Status moduleTexts(const ModuleImage& m, std::string& name, std::string& version) {
    ByteReader r = m.reader();
    // The data section follows the 44-byte header and the code. With 100 bytes of code it starts
    // at 144, and its fixed part needs the module to reach 196.
    const std::size_t dataStart = 44 + std::size_t(*r.u16At(38));
    if (dataStart + 0x34 > r.size()) {
        name.clear();
        version.clear();
        return Status::Ok;
    }
    const unsigned slots = *r.u8At(dataStart + 4);
    const unsigned classes = *r.u8At(dataStart + 5);
    if (slots == 0)
        return Status::NotModule;
    const std::size_t table = dataStart + 0x34;
    // The table has one 16-bit entry per class, then the name offsets of all slots, then their
    // version offsets. With 3 classes and 2 slots, the name of slot 0 is at table + 6 and its
    // version at table + 10.
    auto nameOffset = r.u16At(table + 2 * std::size_t(classes));
    auto versionOffset = r.u16At(table + 2 * (std::size_t(classes) + slots));
    // Checks the end of the whole table, not just the two entries read: with 3 classes and 2 slots
    // it takes 14 bytes.
    if (!nameOffset || !versionOffset || table + 2 * (classes + 2 * std::size_t(slots)) > r.size())
        return Status::NotModule;
    // The offsets count from the start of the data section, not from the table or the module.
    auto nameText = r.cStringAt(dataStart + *nameOffset);
    auto versionText = r.cStringAt(dataStart + *versionOffset);
    if (!nameText || !versionText)
        return Status::NotModule;
    name.assign(*nameText);
    version.assign(*versionText);
    return Status::Ok;
}

void sha1(const ModuleImage& m, std::uint8_t digest[20]) {
    CryptoPP::SHA1 hash;
    // Covers the module proper only, so two files that differ just in trailing bytes have the same
    // digest.
    hash.CalculateDigest(digest, m.data(), m.proper);
}

struct LocalHeader {
    std::uint16_t flags;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint64_t dataStart;
};

// Reads the local header at pos; false at the end of the stored entries.
bool readLocalHeader(const RegularFile& file, std::uint64_t pos, LocalHeader& h) {
    std::uint8_t buffer[512];
    // A zip local header has 30 fixed bytes, followed by the name and the extra field.
    if (pos >= file.size() || file.size() - pos < 30)
        return false;
    std::size_t n = file.size() - pos < sizeof buffer ? std::size_t(file.size() - pos) : sizeof buffer;
    if (!file.readAt(pos, buffer, n))
        return false;
    ByteReader r(buffer, n);
    // Offset 8 is the compression method, and 0 means stored. A compressed entry therefore ends
    // the walk just as the central directory does, and entries after it are not visited.
    if (r.u32At(0) != kZipLocalHeader || r.u16At(8) != 0)
        return false;
    h.flags = *r.u16At(6);
    h.compressedSize = *r.u32At(18);
    h.size = *r.u32At(22);
    // The lengths of the name and the extra field vary: a header at 0 with a 10-byte name and no
    // extra field puts the data at 40.
    h.dataStart = pos + 30 + *r.u16At(26) + *r.u16At(28);
    return true;
}

std::uint64_t nextHeader(const LocalHeader& h) {
    return h.dataStart + h.compressedSize + ((h.flags & 4) ? 12 : 0);
}

// Calls `visit(header)` on each stored entry of an archive, in file order,
// until it answers a status other than Status::Ok, which is returned.
template <class Visit>
Status forEachStoredEntry(const RegularFile& file, Visit visit) {
    LocalHeader h{};
    // Each step moves on by at least the 30 header bytes, so the walk ends. Running out of
    // readable headers is not an error and gives Status::Ok, even when no entry was visited.
    for (std::uint64_t pos = 0; readLocalHeader(file, pos, h); pos = nextHeader(h))
        if (Status s = visit(h); !ok(s))
            return s;
    return Status::Ok;
}

// Opens a file that must be of the kind `wanted`; `otherKind` when it is the
// other kind.
Status openModuleFileOf(const char* path, RegularFile& file, FileKind wanted, Status otherKind) {
    FileKind kind{};
    if (Status s = openModuleFile(path, file, kind); !ok(s))
        return s;
    return kind == wanted ? Status::Ok : otherKind;
}

void copyText(char* field, std::size_t size, const std::string& text) {
    // A text that does not fit with its terminating zero is left out whole, not cut, and the field
    // keeps what it held. A field of 8 takes at most 7 characters.
    if (text.size() < size)
        std::memcpy(field, text.c_str(), text.size() + 1);
}

// Fills the record from a module, or from the first stored entry of an archive, whose size is then
// the sum over the visited entries. Size and timestamp are written before the texts are checked,
// so a failure there leaves the record partly filled.
Status readFileInfo(const char* path, ModuleFileInfo* info) {
    RegularFile file;
    FileKind kind{};
    if (Status s = openModuleFile(path, file, kind); !ok(s))
        return s;
    ModuleImage m;
    if (kind == FileKind::Module) {
        if (Status s = readModule(file, 0, file.size(), m); !ok(s))
            return s;
        info->size = std::uint32_t(file.size());
    } else {
        std::uint64_t total = 0;
        bool first = true;
        Status walked = forEachStoredEntry(file, [&](const LocalHeader& h) -> Status {
            if (h.size > kMaxModule)
                return Status::NotModule;
            // Only the first entry is loaded, since it supplies name, version and timestamp; the
            // others just add their size.
            if (first) {
                if (Status s = readModule(file, h.dataStart, h.size, m); !ok(s))
                    return s;
                first = false;
            }
            total += h.size;
            if (total > file.size())
                return Status::NotModule; // more module bytes than the archive holds
            return Status::Ok;
        });
        if (walked != Status::Ok)
            return walked;
        // info is not touched here, so the caller must have initialised it.
        if (first)
            return Status::Ok; // no stored entry: an empty record
        info->size = std::uint32_t(total);
    }
    info->timestamp = m.reader().u32At(12).value_or(0);
    std::string name, version;
    if (Status s = moduleTexts(m, name, version); !ok(s))
        return s;
    copyText(info->name, sizeof info->name, name);
    copyText(info->version, sizeof info->version, version);
    return Status::Ok;
}

Status readModuleCount(const char* path, int* count) {
    RegularFile file;
    // A single module gives SingleModule, not a count of 1; the constructor uses that status to
    // choose the plain digest. count is written only on success.
    if (Status s = openModuleFileOf(path, file, FileKind::Archive, Status::SingleModule); !ok(s))
        return s;
    int n = 0;
    forEachStoredEntry(file, [&](const LocalHeader&) {
        ++n;
        return Status::Ok;
    });
    *count = n;
    return Status::Ok;
}

Status readModuleHashes(const char* path, ArchiveEntryRecord* entries, int capacity) {
    RegularFile file;
    if (Status s = openModuleFileOf(path, file, FileKind::Archive, Status::Archive); !ok(s))
        return s;
    int n = 0;
    return forEachStoredEntry(file, [&](const LocalHeader& h) -> Status {
        // More entries than capacity is a failure, but the records filled so far stay written.
        if (n >= capacity)
            return Status::NoMemory;
        ModuleImage m;
        if (Status s = readModule(file, h.dataStart, h.size, m); !ok(s))
            return s;
        entries[n].offset = std::uint32_t(h.dataStart);
        // This is the entry's full size, while the digest covers only the module proper inside it.
        entries[n].size = h.size;
        sha1(m, entries[n].digest);
        ++n;
        return Status::Ok;
    });
}

Status readModuleHash(const char* path, std::uint8_t digest[20]) {
    RegularFile file;
    if (Status s = openModuleFileOf(path, file, FileKind::Module, Status::Archive); !ok(s))
        return s;
    ModuleImage m;
    if (Status s = readModule(file, 0, file.size(), m); !ok(s))
        return s;
    sha1(m, digest);
    return Status::Ok;
}

} // namespace

int loaderGetFileInfo(const char* path, ModuleFileInfo* info) {
    // The status is translated with the module file numbering, which the other three entry points
    // share.
    return code(readFileInfo(path, info), StatusInterface::ModuleFile);
}

int loaderGetModuleCount(const char* path, int* count) {
    return code(readModuleCount(path, count), StatusInterface::ModuleFile);
}

int loaderGetModuleHashes(const char* path, ArchiveEntryRecord* entries, int capacity) {
    return code(readModuleHashes(path, entries, capacity), StatusInterface::ModuleFile);
}

int loaderGetModuleHash(const char* path, std::uint8_t digest[20]) {
    return code(readModuleHash(path, digest), StatusInterface::ModuleFile);
}

JavaModule::JavaModule(const char* path, bool flag) {
    Status read = readFileInfo(path, &info_);
    if (!ok(read)) {
        // A file that cannot be opened is passed over without a log line; other failures are
        // logged. Either way the constructor returns before valid_ is set.
        if (read != Status::CannotOpen)
            MCLOG(kSource, "JavaModule", kLogNotable, "loaderGetFileInfo(\"%s\", %p) failed with returned code %i.",
                  path ? path : "", static_cast<void*>(&info_), code(read, StatusInterface::ModuleFile));
        return;
    }
    // path is not null here, because openModuleFile answers CannotOpen for null.
    path_ = path;
    name_ = info_.name;
    version_.assign(info_.version);
    if (flag)
        info_.flags = 2;
    // The count tells an archive from a single module. Each of these calls opens the file again.
    int count = 0;
    Status s = readModuleCount(path, &count);
    if (ok(s)) {
        // Sized by the count just taken. Should the archive gain entries in between,
        // readModuleHashes fails and no digest or name is added.
        std::vector<ArchiveEntryRecord> records(static_cast<std::size_t>(count), ArchiveEntryRecord{});
        if (ok(readModuleHashes(path, records.data(), count))) {
            for (int i = 0; i < count; ++i) {
                DigestRecord d;
                d.length = 20;
                std::memcpy(d.bytes.data(), records[std::size_t(i)].digest, 20);
                digests_.push_back(d);
                char buffer[256];
                // The first entry keeps the plain name and later ones get their index: "net",
                // "net-1", "net-2". Names are cut to 255 characters.
                if (i == 0)
                    std::snprintf(buffer, sizeof buffer, "%s", name_.c_str());
                else
                    std::snprintf(buffer, sizeof buffer, "%s-%d", name_.c_str(), i);
                moduleNames_.push_back(buffer);
            }
        }
    } else if (s == Status::SingleModule) {
        // The length is set only after the digest was computed, so it marks whether the bytes can
        // be used.
        if (ok(readModuleHash(path, digest_.bytes.data())))
            digest_.length = 20;
    }
    // Depends on the file information alone: a module whose digests could not be read still counts
    // as valid.
    valid_ = true;
}

std::uint32_t JavaModule::property(int which) const {
    // Gives 2 or 0, not 1 or 0; the constructor's flag sets this bit.
    if (which == 0)
        return info_.flags & 2;
    if (which == 3)
        return info_.size;
    return 0;
}

} // namespace modcatalog
