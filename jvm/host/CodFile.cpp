/*
 * Copies code modules from disk into the code store and remembers the folder they came from. The
 * first four bytes of a file decide the path: the module tag means the whole file is one module,
 * while anything else is tried as a ZIP archive whose local headers are walked from offset 0. Both
 * paths fill a name, a size and the first chunk, then meet in one routine that creates the module,
 * writes the rest chunk by chunk and commits it. That routine relies on the file position standing
 * directly behind the first chunk.
 */
#include "jvm/host/CodFile.h"

#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"

#include "platform/ByteReader.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace tarnel::jvm {

namespace {

using platform::ByteReader;

// One loaded module's origin; the list grows at its head and is never pruned.
struct CodFileOrigin {
    std::string name;
    std::string folder;
    std::unique_ptr<CodFileOrigin> next;
};
std::unique_ptr<CodFileOrigin> gOrigins;

// Puts the new node in front, so a lookup from the head meets the latest load of a name first and
// older nodes of the same name stay hidden behind it.
void pushOrigin(const std::string& name, const std::string& folder) {
    auto node = std::make_unique<CodFileOrigin>();
    node->name = name;
    node->folder = folder;
    node->next = std::move(gOrigins);
    gOrigins = std::move(node);
}

// A file read in chunks of 4096 bytes; closed on every way out.
class CodFileReader {
public:
    explicit CodFileReader(const char* path) : file_(std::fopen(path, "rb")) {}
    ~CodFileReader() {
        if (file_) std::fclose(file_);
    }
    CodFileReader(const CodFileReader&) = delete;
    CodFileReader& operator=(const CodFileReader&) = delete;

    bool open() const { return file_ != nullptr; }
    // Reads up to one chunk; false on a read error.
    bool read(std::vector<std::uint8_t>& out) {
        // At the end of the file this leaves an empty buffer and still answers true, so a caller
        // that needs more bytes must test for an empty chunk itself.
        out.resize(kCodReadChunk);
        const std::size_t n = std::fread(out.data(), 1, out.size(), file_);
        out.resize(n);
        return !std::ferror(file_);
    }
    bool seek(std::uint64_t offset) {
        // The limit comes before the cast because long has only 32 bits on some platforms, where a
        // larger offset would not fit.
        return offset <= 0x7FFFFFFF && std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
    }
    // Measures by seeking to the end and then back to where it was, because loadModule goes on
    // reading from the current position.
    std::optional<std::uint64_t> size() {
        const long here = std::ftell(file_);
        if (here < 0 || std::fseek(file_, 0, SEEK_END) != 0) return std::nullopt;
        const long end = std::ftell(file_);
        if (end < 0 || std::fseek(file_, here, SEEK_SET) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(end);
    }

private:
    std::FILE* file_;
};

// One module to copy: its name, size and the first chunk of its bytes.
struct ModuleAtHand {
    std::string name;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> chunk;
};

// Copies one module into the store; false when the store is full (fatal to
// the caller). The file is positioned behind the first chunk.
bool loadModule(CodFileReader& file, ModuleAtHand& m, const std::string& folder, const char* shownName) {
    if (m.size > kCodMaxModuleBytes) {
        JvmPrintf(false, "Jvm: %s.cod is too large to load\n", m.name.c_str());
        return true;
    }
    // The origin is recorded ahead of the header and timestamp checks, so a module that is already
    // installed still gets its folder.
    pushOrigin(m.name, folder);
    // An archive chunk can run past a small module into the next entry: a module of 1000 bytes
    // keeps 1000 of the 4096 bytes read.
    if (m.chunk.size() > m.size) m.chunk.resize(static_cast<std::size_t>(m.size));
    if (!codHeaderValid(m.chunk)) {
        JvmPrintf(false, "Jvm: %s is not a valid code file\n", shownName);
        return true;
    }
    const std::uint32_t installed = cmmFindModuleByName(m.name.c_str(), true);
    // Equal timestamps count as the same module and end the work here. Reading at offset 12 relies
    // on codHeaderValid having seen at least 48 bytes.
    if (installed != 0 && cmmModuleTimestamp(installed) == rdU32(m.chunk.data() + 12)) return true;
    const auto size = static_cast<std::uint32_t>(m.size);
    const std::uint32_t handle =
        cmmCreateModule(size, m.chunk.data(), static_cast<std::uint32_t>(m.chunk.size()));
    if (handle == 0) return false;
    std::uint32_t done = static_cast<std::uint32_t>(m.chunk.size());
    std::vector<std::uint8_t> chunk;
    while (done < size) {
        // An empty chunk means the file ended before the announced size; without this test the
        // loop would stop advancing.
        if (!file.read(chunk) || chunk.empty()) {
            JvmPrintf(false, "Jvm: error reading %s.cod\n", m.name.c_str());
            cmmAbandonModule(handle);
            return true;
        }
        // A 5000-byte module starts with a chunk of 4096, so 904 bytes are left and the second
        // chunk is cut to 904 before it is written.
        if (chunk.size() > size - done) chunk.resize(size - done);
        cmmWriteModule(handle, chunk.data(), done, static_cast<std::uint32_t>(chunk.size()));
        done += static_cast<std::uint32_t>(chunk.size());
    }
    const std::uint32_t result = cmmCommitModule(nullptr, handle, 0, false, 0);
    // A refused commit drops only this module. The answer stays true, so an archive walk goes on
    // with the next entry.
    if (result != kCommitAdded && result != kCommitScheduled) {
        cmmAbandonModule(handle);
        JvmPrintf(false, "Jvm: errors in %s.cod\n", m.name.c_str());
    }
    return true;
}

// Seeks to an entry's data and reads its first chunk; false (printed) on failure.
bool readEntryStart(CodFileReader& file, const StoredZipEntry& e, ModuleAtHand& m, const char* path) {
    if (!file.seek(e.dataOffset)) {
        JvmPrintf(false, "Jvm: error positioning to offset %d in %s\n", static_cast<int>(e.dataOffset), path);
        return false;
    }
    if (!file.read(m.chunk)) {
        JvmPrintf(false, "Jvm: error reading %s\n", path);
        return false;
    }
    m.name = e.moduleName;
    m.size = e.size;
    return true;
}

} // namespace

bool codHeaderValid(std::span<const std::uint8_t> bytes) {
    const ByteReader r(bytes.data(), bytes.size());
    return bytes.size() >= 48 && r.u32At(0) == kModuleTag && r.u32At(12).value_or(0) >= kCodMinTimestamp;
}

std::optional<StoredZipEntry> readStoredZipEntry(std::span<const std::uint8_t> header, std::uint64_t headerOffset) {
    const ByteReader r(header.data(), header.size());
    const auto tag = r.u32At(0);
    const auto flags = r.u16At(6), method = r.u16At(8);
    const auto compressed = r.u32At(18), uncompressed = r.u32At(22);
    const auto nameLength = r.u16At(26), extraLength = r.u16At(28);
    // An optional without a value marks a field beyond the bytes at hand, so a header cut short by
    // the end of the file is refused here.
    if (tag != kZipLocalHeaderTag || !flags || method != 0 || !compressed || !uncompressed || !nameLength ||
        !extraLength)
        return std::nullopt;
    // Sizes that follow the data (flag bit 3) are not in the local header.
    if (*flags & 0x8) return std::nullopt;
    const auto name = r.bytesAt(30, *nameLength);
    if (!name) return std::nullopt;
    StoredZipEntry e;
    // With the header at 0, a 9-character name, no extra field and 5000 compressed bytes, the data
    // starts at 39 and the next header at 5039.
    e.dataOffset = headerOffset + 30 + *nameLength + *extraLength;
    e.nextHeader = e.dataOffset + *compressed;
    e.size = *uncompressed;
    std::string fileName(reinterpret_cast<const char*>(name->data()), name->size());
    fileName = fileName.substr(0, fileName.find('\0'));
    if (fileName.size() > 255) fileName.resize(255);
    e.moduleName = fileName.substr(0, fileName.find(".cod"));
    return e;
}

void JvmLoadCodFile(const char* path) {
    CodFileReader file(path);
    if (!file.open()) JvmReportError("Jvm: could not open %s\n", path);
    ModuleAtHand m;
    if (!file.read(m.chunk)) {
        JvmPrintf(false, "Jvm: error reading %s\n", path);
        return;
    }
    const std::string whole(path);
    const std::size_t slash = whole.find_last_of('/');
    // The slash stays with the folder: "apps/mail.cod" splits into "apps/" and "mail.cod".
    const std::string folder = slash == std::string::npos ? std::string() : whole.substr(0, slash + 1);
    const std::string fileName = slash == std::string::npos ? whole : whole.substr(slash + 1);

    const ByteReader first(m.chunk.data(), m.chunk.size());
    if (first.u32At(0) == kModuleTag) {
        const auto size = file.size();
        if (!size || *size > kCodMaxModuleBytes) {
            JvmPrintf(false, "Jvm: %s is too large to load\n", path);
            return;
        }
        m.name = fileName.substr(0, fileName.find_last_of('.'));
        m.size = *size;
        if (!loadModule(file, m, folder, path)) JvmReportError("Jvm: could not load %s.cod - filesystem is full\n", m.name.c_str());
        return;
    }
    auto entry = readStoredZipEntry(m.chunk, 0);
    if (!entry) {
        JvmPrintf(false, "Jvm: %s is not a valid code file\n", path);
        return;
    }
    // nextHeader lies at least 30 bytes beyond the current header, so the walk moves forward. At
    // the end of the file the read gives no bytes, for which readStoredZipEntry answers none.
    while (entry) {
        if (!readEntryStart(file, *entry, m, path)) return;
        const std::string shown = m.name + ".cod";
        if (!loadModule(file, m, folder, shown.c_str())) JvmReportError("Jvm: could not load %s.cod - filesystem is full\n", m.name.c_str());
        std::vector<std::uint8_t> next;
        if (!file.seek(entry->nextHeader)) {
            JvmPrintf(false, "Jvm: error positioning to offset %d in %s\n", static_cast<int>(entry->nextHeader), path);
            return;
        }
        if (!file.read(next)) {
            JvmPrintf(false, "Jvm: error reading %s\n", path);
            return;
        }
        entry = readStoredZipEntry(next, entry->nextHeader);
    }
}

void JvmLoadCodFiles(const std::string& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test comes first because size() - 4 would wrap around for a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".cod") != 0) continue;
        const std::string path = folder.empty() ? name : folder + "/" + name;
        JvmLoadCodFile(path.c_str());
    }
}

// The answer points into a list node, so it holds only until JvmForgetCodFileOrigins. The given
// name needs no terminating null, as the length bounds the comparison.
const char* JvmCodFileOrigin(const char* name, std::uint32_t length) {
    if (!name) return nullptr;
    for (const CodFileOrigin* n = gOrigins.get(); n; n = n->next.get())
        if (n->name.size() == length && n->name.compare(0, length, name, length) == 0) return n->folder.c_str();
    return nullptr;
}

void JvmForgetCodFileOrigins() {
    // Unlinked one by one: a long list must not recurse through its destructors.
    while (gOrigins) gOrigins = std::move(gOrigins->next);
}

} // namespace tarnel::jvm
