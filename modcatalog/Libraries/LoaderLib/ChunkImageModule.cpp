/*
 * Walks a chunked OS image, gathers its version word, texts, layout table and memory sections, and
 * wraps them in a module. ChunkImageReader::readFile makes two passes: the first follows the
 * chunks and notes where sections lie, the second loads their bytes once the end chunk has been
 * seen. A layout chunk goes through parseLayout; without one, defaultLayout supplies fixed values.
 * ChunkImageModule runs the read in its constructor and, on success, publishes its file name in a
 * text shared by the process under a mutex.
 */
#include "modcatalog/Libraries/LoaderLib/ChunkImageModule.h"

#include "modcatalog/Libraries/LoaderLib/FileRoutines.h"
#include "modcatalog/Libraries/LoaderLib/RegularFile.h"
#include "platform/ByteReader.h"

#include <array>
#include <mutex>
#include <new>

namespace modcatalog {

using tarnel::platform::ByteReader;

namespace {

constexpr std::uint32_t kChunkTagA = 0x2AB2C717;
constexpr std::uint32_t kChunkTagB = 0x3BC3D828;
constexpr std::uint32_t kLayoutVersion = 0x01010101;


// The fixed descrambling table of type-3 chunks: a format constant of the
// image writer, generated here from a 32-bit xorshift sequence.
constexpr std::array<std::uint8_t, 1024> makeKey() {
    std::array<std::uint8_t, 1024> key{};
    // The seed must not be 0, because the shifts and exclusive-ors would keep the state at 0 and
    // every key byte with it.
    std::uint32_t x = 0x5EED1E55u;
    for (auto& k : key) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        k = std::uint8_t(x >> 11);
    }
    return key;
}
constexpr auto kKey = makeKey();

std::mutex& nameLock() {
    static std::mutex m;
    return m;
}
std::string& sharedNameText() {
    static std::string name;
    return name;
}

} // namespace

const std::uint8_t* ChunkImageReader::scrambleKey() { return kKey.data(); }

void ChunkImageReader::descramble(std::uint8_t* text, std::size_t size) {
    if (size < 2)
        return;
    // The first byte picks the starting position: 3 starts at key byte 12, and 255 at 1020, still
    // inside the 1024-byte key. It and the last byte stay as they are.
    std::size_t pos = std::size_t(text[0]) * 4;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        text[i] ^= kKey[pos];
        pos = (pos + 1) % kKey.size();
    }
}

void ChunkImageReader::defaultLayout() {
    regions_ = {{0, 0x4000, 1}, {0x6000, 0x2000, 1}, {0x8000, 0x6000, 3}, {0x10000, 0x370000, 1}, {0x380000, 0x80000, 2}};
    hardwareIds_ = {0x505, 0x04000505};
    layoutValue_ = 1;
}

Status ChunkImageReader::parseLayout(const std::uint8_t* p, std::size_t size) {
    ByteReader r(p, size);
    // The table opens with its own size in bytes and the layout version. An empty payload fails as
    // well, since a missing word compares unequal to the size.
    if (size % 4 != 0 || r.u32() != size || r.u32() != kLayoutVersion)
        return Status::BadLayout;
    std::vector<Region> regions;
    std::vector<std::uint32_t> ids;
    while (!r.atEnd()) {
        // A record: its length (header included, a multiple of 4), its type,
        // and the payload.
        auto length = r.u32();
        auto type = r.u32();
        // A length under 8 would make the payload size below wrap around.
        if (!length || !type || *length % 4 != 0 || *length < 8)
            return Status::BadLayout;
        auto payloadBytes = r.bytes(*length - 8);
        if (!payloadBytes)
            return Status::BadLayout;
        // A reader of its own confines a record to its payload; spare bytes and unknown types are
        // passed over.
        ByteReader payload(*payloadBytes);
        if (*type == 1) {
            auto value = payload.u32();
            if (!value)
                return Status::BadLayout;
            layoutValue_ = *value;
        } else if (*type == 2) {
            auto start = payload.u32(), length2 = payload.u32(), kind = payload.u32();
            if (!payload.ok() || regions.size() >= kMaxRegions)
                return Status::BadLayout;
            regions.push_back({*start, *length2, *kind});
        } else if (*type == 3) {
            auto id = payload.u32();
            if (!id || ids.size() >= kMaxHardwareIds)
                return Status::BadLayout;
            ids.push_back(*id);
        }
    }
    // Moved in at the end, so a bad record leaves the earlier regions and ids in place.
    regions_ = std::move(regions);
    hardwareIds_ = std::move(ids);
    haveLayout_ = true;
    return Status::Ok;
}

void ChunkImageReader::release() {
    sections_.clear();
    regions_.clear();
    hardwareIds_.clear();
    texts_.clear();
}

Status ChunkImageReader::readFile(const std::string& path) {
    RegularFile file;
    if (!file.open(toHostPath(path)))
        return Status::CannotOpen;
    const std::uint64_t size = file.size();
    std::uint8_t head[12];
    if (!file.readAt(0, head, 12))
        return Status::ReadFailed;
    ByteReader header(head, sizeof head);
    const std::uint32_t tag = header.u32At(8).value_or(0);
    if (header.u32At(0) != 0u || header.u32At(4) != 12u || (tag != kChunkTagA && tag != kChunkTagB))
        return Status::NotImage;

    struct SectionChunk {
        std::uint32_t address, length, offset;
    };
    std::vector<SectionChunk> sectionChunks;
    // Starts at the first chunk again; its type 0 matches no branch and is stepped over by its
    // size of 12.
    std::uint64_t pos = 0;
    for (;;) {
        std::uint8_t h[8];
        if (!file.readAt(pos, h, 8))
            return Status::ReadFailed;
        ByteReader chunk(h, sizeof h);
        const std::uint32_t type = chunk.u32().value_or(0), chunkSize = chunk.u32().value_or(0);
        if (type == 255)
            break;
        // The minimum of 8 also makes pos advance on each round. In a 100-byte file a chunk at 80
        // may take up 20 bytes at most.
        if (chunkSize < 8 || chunkSize > size - pos)
            return Status::NotImage;
        std::uint32_t payloadSize = chunkSize - 8;
        if (type == 1 || type == 2) {
            std::uint8_t v[12];
            std::size_t need = type == 1 ? 4 : 12;
            if (payloadSize < need)
                return Status::NotImage;
            if (!file.readAt(pos + 8, v, need))
                return Status::ReadFailed;
            // The braces below fix the reading order from left to right, so address, length and
            // offset get the right words.
            ByteReader values(v, need);
            if (type == 1)
                version_ = values.u32().value_or(0);
            else
                sectionChunks.push_back(
                    {values.u32().value_or(0), values.u32().value_or(0), values.u32().value_or(0)});
        } else if (type == 3 || type == 4) {
            std::vector<std::uint8_t> payload(payloadSize);
            if (!file.readAt(pos + 8, payload.data(), payloadSize))
                return Status::ReadFailed;
            if (type == 3) {
                descramble(payload.data(), payload.size());
                texts_.emplace_back(payload.begin(), payload.end());
            } else if (Status s = parseLayout(payload.data(), payload.size()); !ok(s)) {
                return s;
            }
        }
        pos += chunkSize;
    }
    if (!haveLayout_)
        defaultLayout();
    // 64 bits keep the sum of 32-bit lengths from wrapping. Shared bytes count twice: two sections
    // of 600 are refused in a 1000-byte file even though they overlap.
    std::uint64_t total = 0;
    for (const auto& c : sectionChunks) {
        total += c.length;
        if (total > size)
            return Status::NotImage; // sections are read from the file: never more bytes than it holds
        Section s{c.address, {}};
        try {
            s.bytes.assign(c.length, 0xFF);
        } catch (const std::bad_alloc&) {
            return Status::NotImage;
        }
        if (!file.readAt(c.offset, s.bytes.data(), c.length))
            return Status::ReadFailed;
        sections_.push_back(std::move(s));
    }
    return Status::Ok;
}

// Name and path are set before the read, so a file that fails still gives a named module, but one
// without valid_ being set.
ChunkImageModule::ChunkImageModule(const std::string& path) : reader_(std::make_unique<ChunkImageReader>()) {
    std::string name;
    splitPath(path, nullptr, &name);
    name_ = name;
    path_ = path;
    if (reader_->readFile(path) == Status::Ok) {
        valid_ = true;
        setVersionFromWord(version_, reader_->versionWord(), 4);
        std::lock_guard guard(nameLock());
        sharedNameText() = name_;
    }
}

ChunkImageModule::~ChunkImageModule() { reader_->release(); }

std::string ChunkImageModule::sharedName() {
    std::lock_guard guard(nameLock());
    return sharedNameText();
}

} // namespace modcatalog
