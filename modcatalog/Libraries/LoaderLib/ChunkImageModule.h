// ChunkImageReader and ChunkImageModule: the chunked OS image.
//
// The file is a run of chunks, each a u32 type and a u32 size that counts the
// 8 header bytes: type 0 (first, size 12, image tag 0x2AB2C717 or
// 0x3BC3D828), 1 version word, 2 memory section (device address, length,
// file offset), 3 scrambled text, 4 memory layout table, 255 end. Every size,
// offset and length is checked against the file: a chunk shorter than its
// header or reaching past the end is refused (16), never looped over or
// allocated beyond the file's size.
//
// ChunkImageModule (module kind 5) is the package database's module around
// the reader: named after the file, versioned from the version word; the name
// of the last image read is shared by all such modules (and by the platform
// module of a device without hardware id).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Status.h"

namespace modcatalog {

class ChunkImageReader {
public:
    struct Region {
        std::uint32_t start, size, kind;
    };
    struct Section {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kMaxRegions = 16;
    static constexpr std::size_t kMaxHardwareIds = 16;

    Status readFile(const std::string& path);
    std::uint32_t versionWord() const noexcept { return version_; }
    const std::vector<Section>& sections() const noexcept { return sections_; }
    const std::vector<Region>& regions() const noexcept { return regions_; }
    const std::vector<std::uint32_t>& hardwareIds() const noexcept { return hardwareIds_; }
    const std::vector<std::string>& texts() const noexcept { return texts_; }
    void release();

    // Parses a layout table payload; Ok or BadLayout.
    Status parseLayout(const std::uint8_t* payload, std::size_t size);
    // Descrambles a type-3 chunk payload in place.
    static void descramble(std::uint8_t* text, std::size_t size);
    static const std::uint8_t* scrambleKey();

private:
    void defaultLayout();

    std::uint32_t version_ = 0;
    std::vector<Section> sections_;
    std::vector<Region> regions_;
    std::vector<std::uint32_t> hardwareIds_;
    std::uint32_t layoutValue_ = 0;
    bool haveLayout_ = false;
    std::vector<std::string> texts_;
};

class ChunkImageModule : public LoaderModule {
public:
    explicit ChunkImageModule(const std::string& path);
    ~ChunkImageModule() override;
    int kind() const override { return kChunkImageModule; }
    bool staysOutOfGroups() const override { return false; }
    void refreshName() override { name_ = sharedName(); }

    static std::string sharedName();

private:
    std::unique_ptr<ChunkImageReader> reader_;
};

} // namespace modcatalog
