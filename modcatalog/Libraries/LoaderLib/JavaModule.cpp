#include "modcatalog/Libraries/LoaderLib/JavaModule.h"

#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/LittleEndian.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "modcatalog/Libraries/LoaderLib/RegularFile.h"

#include <crypto++/sha.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace modcatalog {

namespace {

constexpr const char* kSource = "LoaderLib/JavaModule";


enum class FileKind { Module, Archive };

// Opens the file and tells a module from an archive.
int openModuleFile(const char* path, RegularFile& file, FileKind& kind) {
    if (!path || !file.open(toHostPath(path)))
        return kLoaderCannotOpen;
    if (file.size() > kMaxModuleFile)
        return kLoaderNotModule;
    std::uint8_t word[4];
    if (!file.readAt(0, word, 4))
        return kLoaderReadFailed;
    std::uint32_t w = le::u32(word);
    if (w == kModuleTag)
        kind = FileKind::Module;
    else if (w == kZipLocalHeader)
        kind = FileKind::Archive;
    else
        return kLoaderNotModule;
    return kLoaderOk;
}

// One module read into memory, its layout checked against its own size.
struct ModuleImage {
    std::vector<std::uint8_t> bytes;
    std::uint32_t proper = 0; // 44 + code + data

    const std::uint8_t* data() const { return bytes.data(); }
};

int readModule(const RegularFile& file, std::uint64_t offset, std::uint64_t n, ModuleImage& out) {
    if (n > kMaxModule)
        return kLoaderNotModule;
    if (offset > file.size() || n > file.size() - offset)
        return kLoaderReadFailed; // never allocate for bytes the file does not hold
    try {
        out.bytes.assign(std::size_t(n) + 1, 0);
    } catch (const std::bad_alloc&) {
        return kLoaderNoMemory;
    }
    if (!file.readAt(offset, out.bytes.data(), std::size_t(n)))
        return kLoaderReadFailed;
    out.bytes.resize(std::size_t(n));
    if (n < 48 || le::u32(out.data()) != kModuleTag || le::u32(out.data() + 12) <= 0x2FFFFFFF)
        return kLoaderNotModule;
    std::uint64_t proper = 44ull + le::u16(out.data() + 38) + le::u16(out.data() + 40);
    if (proper > n)
        return kLoaderNotModule;
    out.proper = std::uint32_t(proper);
    return kLoaderOk;
}

// Copies the NUL-terminated text at `offset` of the data section; false when
// the text is not wholly inside the module.
bool textAt(const ModuleImage& m, std::uint64_t dataStart, std::uint32_t offset, std::string& out) {
    std::uint64_t at = dataStart + offset;
    if (at >= m.proper)
        return false;
    const void* nul = std::memchr(m.data() + at, 0, std::size_t(m.proper - at));
    if (!nul)
        return false;
    out.assign(reinterpret_cast<const char*>(m.data() + at));
    return true;
}

// Name and version of slot 0; 10 when the data section does not hold them.
int moduleTexts(const ModuleImage& m, std::string& name, std::string& version) {
    std::uint64_t dataStart = 44ull + le::u16(m.data() + 38);
    std::uint64_t end = m.proper;
    if (dataStart + 0x34 > end)
        return kLoaderNotModule;
    unsigned slots = m.data()[dataStart + 4];
    unsigned classes = m.data()[dataStart + 5];
    if (slots == 0)
        return kLoaderNotModule;
    std::uint64_t table = dataStart + 0x34;
    if (table + 2ull * (classes + 2ull * slots) > end)
        return kLoaderNotModule;
    std::uint32_t nameOffset = le::u16(m.data() + table + 2ull * classes);
    std::uint32_t versionOffset = le::u16(m.data() + table + 2ull * (classes + slots));
    if (!textAt(m, dataStart, nameOffset, name) || !textAt(m, dataStart, versionOffset, version))
        return kLoaderNotModule;
    return kLoaderOk;
}

void sha1(const ModuleImage& m, std::uint8_t digest[20]) {
    CryptoPP::SHA1 hash;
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
    if (pos >= file.size() || file.size() - pos < 30)
        return false;
    std::size_t n = file.size() - pos < sizeof buffer ? std::size_t(file.size() - pos) : sizeof buffer;
    if (!file.readAt(pos, buffer, n))
        return false;
    if (le::u32(buffer) != kZipLocalHeader || le::u16(buffer + 8) != 0)
        return false;
    h.flags = le::u16(buffer + 6);
    h.compressedSize = le::u32(buffer + 18);
    h.size = le::u32(buffer + 22);
    h.dataStart = pos + 30 + le::u16(buffer + 26) + le::u16(buffer + 28);
    return true;
}

std::uint64_t nextHeader(const LocalHeader& h) {
    return h.dataStart + h.compressedSize + ((h.flags & 4) ? 12 : 0);
}

// Calls `visit(header)` on each stored entry of an archive, in file order,
// until it answers a status other than kLoaderOk, which is returned.
template <class Visit>
int forEachStoredEntry(const RegularFile& file, Visit visit) {
    LocalHeader h{};
    for (std::uint64_t pos = 0; readLocalHeader(file, pos, h); pos = nextHeader(h))
        if (int s = visit(h))
            return s;
    return kLoaderOk;
}

// Opens a file that must be of the kind `wanted`; `otherKind` when it is the
// other kind.
int openModuleFileOf(const char* path, RegularFile& file, FileKind wanted, int otherKind) {
    FileKind kind{};
    if (int s = openModuleFile(path, file, kind))
        return s;
    return kind == wanted ? kLoaderOk : otherKind;
}

void copyText(char* field, std::size_t size, const std::string& text) {
    if (text.size() < size)
        std::memcpy(field, text.c_str(), text.size() + 1);
}

} // namespace

int loaderGetFileInfo(const char* path, ModuleFileInfo* info) {
    RegularFile file;
    FileKind kind{};
    if (int s = openModuleFile(path, file, kind))
        return s;
    ModuleImage m;
    if (kind == FileKind::Module) {
        if (int s = readModule(file, 0, file.size(), m))
            return s;
        info->size = std::uint32_t(file.size());
    } else {
        std::uint64_t total = 0;
        bool first = true;
        int walked = forEachStoredEntry(file, [&](const LocalHeader& h) -> int {
            if (h.size > kMaxModule)
                return kLoaderNotModule;
            if (first) {
                if (int s = readModule(file, h.dataStart, h.size, m))
                    return s;
                first = false;
            }
            total += h.size;
            if (total > file.size())
                return kLoaderNotModule; // more module bytes than the archive holds
            return kLoaderOk;
        });
        if (walked != kLoaderOk)
            return walked;
        if (first)
            return kLoaderOk; // no stored entry: an empty record
        info->size = std::uint32_t(total);
    }
    info->timestamp = le::u32(m.data() + 12);
    std::string name, version;
    if (int s = moduleTexts(m, name, version))
        return s;
    copyText(info->name, sizeof info->name, name);
    copyText(info->version, sizeof info->version, version);
    return kLoaderOk;
}

int loaderGetModuleCount(const char* path, int* count) {
    RegularFile file;
    if (int s = openModuleFileOf(path, file, FileKind::Archive, kLoaderSingleModule))
        return s;
    int n = 0;
    forEachStoredEntry(file, [&](const LocalHeader&) {
        ++n;
        return kLoaderOk;
    });
    *count = n;
    return kLoaderOk;
}

int loaderGetModuleHashes(const char* path, ArchiveEntryRecord* entries, int capacity) {
    RegularFile file;
    if (int s = openModuleFileOf(path, file, FileKind::Archive, kLoaderArchive))
        return s;
    int n = 0;
    return forEachStoredEntry(file, [&](const LocalHeader& h) -> int {
        if (n >= capacity)
            return kLoaderNoMemory;
        ModuleImage m;
        if (int s = readModule(file, h.dataStart, h.size, m))
            return s;
        entries[n].offset = std::uint32_t(h.dataStart);
        entries[n].size = h.size;
        sha1(m, entries[n].digest);
        ++n;
        return kLoaderOk;
    });
}

int loaderGetModuleHash(const char* path, std::uint8_t digest[20]) {
    RegularFile file;
    if (int s = openModuleFileOf(path, file, FileKind::Module, kLoaderArchive))
        return s;
    ModuleImage m;
    if (int s = readModule(file, 0, file.size(), m))
        return s;
    sha1(m, digest);
    return kLoaderOk;
}

JavaModule::JavaModule(const char* path, bool flag) {
    int code = loaderGetFileInfo(path, &info_);
    if (code != kLoaderOk) {
        if (code != kLoaderCannotOpen)
            MCLOG(kSource, "JavaModule", kLogNotable, "loaderGetFileInfo(\"%s\", %p) failed with returned code %i.",
                  path ? path : "", static_cast<void*>(&info_), code);
        return;
    }
    path_ = path;
    name_ = info_.name;
    version_.assign(info_.version);
    if (flag)
        info_.flags = 2;
    int count = 0;
    int s = loaderGetModuleCount(path, &count);
    if (s == kLoaderOk) {
        std::vector<ArchiveEntryRecord> records(static_cast<std::size_t>(count), ArchiveEntryRecord{});
        if (loaderGetModuleHashes(path, records.data(), count) == kLoaderOk) {
            for (int i = 0; i < count; ++i) {
                DigestRecord d;
                d.length = 20;
                std::memcpy(d.bytes.data(), records[std::size_t(i)].digest, 20);
                digests_.push_back(d);
                char buffer[256];
                if (i == 0)
                    std::snprintf(buffer, sizeof buffer, "%s", name_.c_str());
                else
                    std::snprintf(buffer, sizeof buffer, "%s-%d", name_.c_str(), i);
                moduleNames_.push_back(buffer);
            }
        }
    } else if (s == kLoaderSingleModule) {
        if (loaderGetModuleHash(path, digest_.bytes.data()) == kLoaderOk)
            digest_.length = 20;
    }
    valid_ = true;
}

std::uint32_t JavaModule::property(int which) const {
    if (which == 0)
        return info_.flags & 2;
    if (which == 3)
        return info_.size;
    return 0;
}

} // namespace modcatalog
