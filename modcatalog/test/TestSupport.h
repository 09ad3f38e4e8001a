// Helpers shared by the catalogue's tests: a private temporary folder, file
// writers, the catalogue log of the test process, and builders of OS image
// fixtures (code modules come from the project's module-file writer).
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modcatalog/Libraries/LoaderLib/LoaderModule.h"
#include "modcatalog/Libraries/LoaderLib/Logger.h"
#include "tools/modfile/ModuleFileWriter.h"

namespace modcatalog::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Owns one uniquely named folder for the object's lifetime. Copying is deleted because two owners
// would both remove the same folder.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string that still
        // ends in them.
        std::string pattern = (fs::temp_directory_path() / "modcatalog-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        // The error-code overloads keep failures from throwing out of the destructor. Owner rights
        // are added first, since a folder that a test made read-only could not be emptied.
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        fs::path p = path_ / name;
        // Lets the name contain subfolders. The stream below is a temporary that closes at the end
        // of its statement, so the file is complete before its path is returned.
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string write(const std::string& name, const Bytes& bytes) const {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }

private:
    fs::path path_;
};

// A file that cannot be opened reads as an empty string, with no error raised.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The catalogue log of this test process (opened on first use in a private
// folder, removed when the process ends).
inline std::string catalogueLog() {
    // Declared before the opened flag because openLog needs the folder. The log is shared by the
    // tests of one process, so a search may also find messages of an earlier test.
    static TempDir dir; // removed when the process ends, with the log in it
    static bool opened = catalogueLogger().openLog(dir.file("catalogue").c_str(), true);
    (void)opened;
    return readText(catalogueLogger().currentFile());
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The searched text must not be
// empty, or the position would never advance.
inline std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A module held in memory, of a chosen kind, name and version.
class FakeModule : public LoaderModule {
public:
    FakeModule(std::string name, const char* version = "1.0", int kind = kJavaModule, std::uint32_t size = 0)
        : kind_(kind), size_(size) {
        // The parameter is moved from here, so the path below is built from name_ instead. Setting
        // the inherited fields directly makes the module valid without a file.
        name_ = std::move(name);
        path_ = "/fake/" + name_;
        version_.assign(version);
        valid_ = true;
    }
    int kind() const override { return kind_; }
    // Property 3 carries the size; other numbers answer 0.
    std::uint32_t property(int which) const override { return which == 3 ? size_ : 0; }
    bool staysOutOfGroups() const override { return kind_ == kArmModule; }

private:
    int kind_;
    std::uint32_t size_;
};

// A code module named `name` at `version`.
inline Bytes codModule(const std::string& name, const std::string& version, std::size_t codeBytes = 16) {
    tarnel::tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = version;
    // The content is a constant filler, so codeBytes changes the length of the code and nothing
    // else about it.
    spec.code.assign(codeBytes, 0x5A);
    return tarnel::tools::writeCodeModule(spec);
}

// The defaults describe a new-form image without a package version; a test changes just the fields
// it is about.
struct ArmImageSpec {
    std::uint32_t hardwareId = 0x80000503;
    std::uint32_t legacyVersion = 0x01043500; // 1.4.53.0
    std::uint32_t headerVersion = 0x30006;
    std::string packageVersion;               // empty: none
    std::uint32_t size = 2048;
    std::uint16_t networkBits = 0;
    bool oldForm = false;
};

// An ARM OS image laid out as the image reader expects.
inline Bytes armImage(const ArmImageSpec& s) {
    // Pointers inside the image are load addresses: file offset 0x300 is stored as 0x10000300.
    const std::uint32_t load = 0x10000000;
    const std::size_t header = 0x100;
    Bytes img(s.size, 0);
    using tarnel::tools::putU16;
    using tarnel::tools::putU32;
    putU32(img, 32, 0xD7A82D1F);
    putU32(img, 36, load);
    putU32(img, 40, load + header);
    putU32(img, header + 0, s.oldForm ? 0x20000 + 1 : s.headerVersion);
    putU32(img, header + 4, 312);
    // These two words point at slots 0x300 and 0x304, which hold the start and end address of the
    // image. For 2048 bytes the end is 0x10000800.
    putU32(img, header + 8, load + 0x300);
    putU32(img, header + 12, load + 0x304);
    putU32(img, 0x300, load);
    putU32(img, 0x304, load + s.size);
    // The two forms are marked differently: the old one by text at header offset 60, the new one
    // by a word at offset 156.
    if (s.oldForm)
        std::copy_n("Kov ", 4, img.begin() + header + 60);
    else
        putU32(img, header + 156, 0xC3D0E193);
    putU32(img, header + 124, s.hardwareId);
    putU32(img, header + 128, s.legacyVersion);
    putU16(img, header + 154, s.networkBits);
    if (!s.packageVersion.empty()) {
        // The offset counts from the header, so the text begins at 256 + 200 = 456. The zero fill
        // ends it, provided it stays shorter than the 312 bytes left before the slots at 0x300.
        putU32(img, header + 176, 200);
        std::copy(s.packageVersion.begin(), s.packageVersion.end(), img.begin() + header + 200);
    }
    // The mark sits eight bytes before the end. To keep it clear of the slots, the size must be at
    // least 0x308 + 8 = 784.
    putU32(img, s.size - 8, 0xD7C82D1F);
    return img;
}

struct Chunk {
    std::uint32_t type;
    Bytes payload;
};

// Lays chunks end to end, each as type, total size and payload, the size including its own eight
// header bytes. The leading chunk really takes 12 bytes, so another firstSize produces a wrong
// length on purpose. One chunk with a 4-byte payload gives 12 + 12 + 8 = 32 bytes.
inline Bytes chunkImage(const std::vector<Chunk>& chunks, std::uint32_t firstSize = 12) {
    Bytes out;
    using tarnel::tools::appendU32;
    appendU32(out, 0);
    appendU32(out, firstSize);
    appendU32(out, 0x2AB2C717);
    for (const auto& c : chunks) {
        appendU32(out, c.type);
        appendU32(out, std::uint32_t(c.payload.size() + 8));
        out.insert(out.end(), c.payload.begin(), c.payload.end());
    }
    appendU32(out, 255);
    appendU32(out, 8);
    return out;
}

// Builds a payload of four bytes per value, so two values give eight.
inline Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes out;
    for (auto v : values)
        tarnel::tools::appendU32(out, v);
    return out;
}

} // namespace modcatalog::test
