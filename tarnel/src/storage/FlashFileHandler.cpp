/*
 * Loads the simulated flash regions from image files on construction and writes them back on
 * destruction. The constructor settles file names and options, then runs the loads in order of
 * precedence, with a flag that lets one source supply the file system. Images pass through header
 * checks, and sector conversion if needed, to loadRegion, which walks the memory table and copies
 * into the device arena; saveRegion does the reverse into a string that replaces the target file.
 * Both directions take their address ranges from extentOf. Version fields travel through the
 * shared FilesystemImageState rather than through members.
 */
#include "FlashFileHandler.h"

#include "FilesystemImageState.h"
#include "FlashImageFormat.h"
#include "MemCfgTable.h"

#include "api/Exports.h"
#include "api/ServicesInterfaces.h"
#include "module/ApplicationState.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "module/SessionName.h"
#include "platform/ByteReader.h"
#include "platform/DeviceArena.h"
#include "util/LogPrint.h"
#include "util/Path.h"
#include "util/Services.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

TARNEL_REGISTER_GLOBAL_MODULE(tarnel::FlashFileHandler);

namespace tarnel {

using platform::ByteReader;
namespace fi = flash_image;

namespace {

const char* const kSource = "src/storage/FlashFileHandler";
// Serves as the limit for a whole-region save; saveRegion still counts it down like any other
// limit, so it is simply the largest 32-bit byte count.
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
// The smallest sector size a file-system image may give: the record file
// system's smallest block.
constexpr std::uint32_t kSmallestImageSector = 64;

// --- Dialogues ---

void warning(const std::string& text, bool continueByDefault = false) {
    services().shell().showFatalErrorFromAnyThread(text, "Warning", false, true, continueByDefault);
}

void fileError(const std::string& text) {
    services().shell().showFatalErrorFromAnyThread(text, "File Error", false, true, false);
}

void errorBox(const std::string& text) {
    services().shell().showError(text, "Error", false, true);
}

// --- Options ---

bool boolOption(OptionSet& options, const char* name) {
    Option& option = options.findOption(name);
    auto& typed = optionCast<bool>(option);
    typed.requireSet();
    return typed.getValue();
}

// The option's text, or nothing when it has no value (or an empty one).
std::optional<std::string> textOption(OptionSet& options, const char* name) {
    // An option set to empty text counts as missing, so fileName falls back to the session default
    // and the optional images are skipped.
    Option& option = options.findOption(name);
    if (!option.isSet()) {
        return std::nullopt;
    }
    std::string text = option.getValueText();
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::string absoluteName(const std::string& name) {
    // The result depends on the working folder at the time of the call. Normalising is purely
    // textual, so /a/b/../c becomes /a/c without links being resolved. On an error the name is
    // used as it was given.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.lexically_normal().string();
}

// The option's file name made absolute, or the session's default file in
// the per-user settings folder.
std::string fileName(OptionSet& options, const char* name, const char* suffix) {
    if (std::optional<std::string> text = textOption(options, name)) {
        return absoluteName(*text);
    }
    std::string session = kDefaultSessionName;
    try {
        session = sessionName();
    } catch (const Exception&) {
        // No profile options (a bare test set-up): the default session.
    }
    return absoluteName(services().shell().userSettingsDirectory().text() + "/" + session + suffix);
}

// A name the host reports attributes for that is not a folder.
bool fileExists(const std::string& path) {
    // The error_code overload keeps a failed query from throwing. A file that cannot be queried
    // therefore counts as absent, and a link is judged by what it points to.
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // An empty file gives an empty vector, while nothing is returned only when opening or reading
    // fails. Callers rely on that difference: an empty region file loads zero bytes without a
    // warning.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// --- Regions ---

const MemCfgTableEntry* nextEntry(std::uint32_t type, const MemCfgTableEntry* previous) {
    // A null previous entry starts the walk and a null result ends it. The cast is there only
    // because the table function takes a non-const pointer.
    return static_cast<const MemCfgTableEntry*>(MCT_GetNextEntry(type, const_cast<MemCfgTableEntry*>(previous)));
}

// The bytes of one table entry that an image file holds.
struct Extent {
    // loadLength and saveLength differ when a region does not end on a sector boundary: loading
    // may fill the partial tail, saving leaves it out. unit is the size in which saveRegion
    // expresses its count.
    std::uint32_t start = 0;
    std::uint64_t loadLength = 0;
    std::uint64_t saveLength = 0;
    std::uint32_t unit = 1;
};

Extent extentOf(const MemCfgTableEntry& entry) {
    Extent extent;
    // The end is exclusive and held in 64 bits, so a region whose last address is 0xFFFFFFFF does
    // not wrap to zero.
    std::uint64_t end = std::uint64_t{entry.lastAddress()} + 1;
    switch (entry.type) {
    case kMctFilesystem:
    case kMctNvram: {
        // A sector size of zero becomes 1, since the unit is a divisor in the lines below.
        std::uint64_t unit = std::max<std::uint32_t>(entry.virtualSectorSize(), 1);
        // The start is rounded up to a sector boundary. With first address 0x1800, last address
        // 0x57FF and unit 0x1000, the start is 0x2000, loadLength is 0x3800 and saveLength is
        // 0x3000. Capping the start at the end keeps loadLength from going below zero when the
        // region holds no boundary.
        std::uint64_t start = (std::uint64_t{entry.firstAddress()} + unit - 1) / unit * unit;
        extent.start = static_cast<std::uint32_t>(std::min(start, end));
        extent.loadLength = end - extent.start;
        extent.saveLength = extent.loadLength / unit * unit;
        extent.unit = static_cast<std::uint32_t>(unit);
        break;
    }
    case kMctAppStore:
        // The application store is taken exactly as the table gives it, without rounding. Its unit
        // affects only the count returned by saveRegion, which saveRegionFile does not use.
        extent.start = entry.firstAddress();
        extent.loadLength = extent.saveLength = end - extent.start;
        extent.unit = 8192;
        break;
    default:  // the password sector: its image file's size from its address
        // The entry's last address is not consulted here: the extent is 8192 bytes whatever the
        // table says.
        extent.start = entry.firstAddress();
        extent.loadLength = extent.saveLength = 8192;
        extent.unit = 8192;
        break;
    }
    return extent;
}

// The host memory of an extent, refused (null) unless all of it lies in
// the device arena.
std::uint8_t* regionMemory(std::uint32_t start, std::uint64_t length) {
    platform::DeviceArena& arena = platform::DeviceArena::global();
    // The whole length is checked before a pointer is handed out, because the callers copy through
    // it without further bounds checks. They also skip the call for zero lengths, so a null they
    // receive means the range is outside the arena.
    if (length == 0 || !arena.containsDevice(start, static_cast<std::size_t>(length))) {
        return nullptr;
    }
    return static_cast<std::uint8_t*>(arena.toPointer(start));
}

// A temporary file that is removed when the object goes.
class TemporaryFile {
public:
    TemporaryFile() {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::temp_directory_path(error);
        name_ = (error ? std::filesystem::path("/tmp") : folder) / "tarnel-fsXXXXXX";
        // mkstemp overwrites the six X characters in the buffer it is given, so it needs a
        // writable string, and the finished name has to be stored back for readFile and for the
        // unlink in the destructor.
        std::string text = name_.string();
        fd_ = ::mkstemp(text.data());
        name_ = text;
    }
    ~TemporaryFile() {
        // fd_ stays negative when mkstemp failed; then no file was created and there is nothing to
        // close or remove.
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(name_.c_str());
        }
    }
    // A copy would share the descriptor and the name, and both objects would close and unlink
    // them.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    std::string name() const { return name_.string(); }
    bool write(const std::uint8_t* data, std::size_t length) {
        // ::write may accept fewer bytes than asked, so the loop goes on from where it stopped. A
        // result of zero or less counts as failure, which also rules out looping forever without
        // progress.
        while (length > 0) {
            ssize_t written = ::write(fd_, data, length);
            if (written <= 0) {
                return false;
            }
            data += written;
            length -= static_cast<std::size_t>(written);
        }
        return true;
    }

private:
    std::filesystem::path name_;
    int fd_ = -1;
};

} // namespace

// --- Construction: the loads ---

FlashFileHandler::FlashFileHandler(OptionSet& options) {
    // Records that a file-system image was found, and is set after the load attempt whatever its
    // outcome. A saved image that is rejected therefore still keeps the default image and the SFI
    // file from being tried.
    bool filesystemPresent = false;

    save_ = boolOption(options, "save-flash");
    filesystemFile_ = fileName(options, "filesystem-filename", "-filesystem.img");
    nvramFile_ = fileName(options, "nvram-filename", "-nvram.img");
    appStoreFile_ = fileName(options, "appstore-filename", "-appstore.img");
    passwordFile_ = fileName(options, "password-sector-filename", "-password.img");

    // The load options are rewritten into default and reset options, so the code below needs no
    // separate path for them. Naming a file system to load makes it the default image and sets
    // reset-filesystem, which skips the saved image; naming an SFI file sets clear-flash, which
    // skips the saved regions as well. This must precede the reads of those options. If both are
    // given and the file-system image exists, it wins over the SFI file.
    if (options.findOption("load-filesystem-filename").isSet()) {
        options.findOption("default-filesystem-filename").assignFrom(options.findOption("load-filesystem-filename"));
        optionCast<bool>(options.findOption("reset-filesystem")).assign(true);
    }
    if (options.findOption("load-sfi-filename").isSet()) {
        options.findOption("default-sfi-filename").assignFrom(options.findOption("load-sfi-filename"));
        optionCast<bool>(options.findOption("clear-flash")).assign(true);
    }
    bool clear = boolOption(options, "clear-flash");

    // Each load runs guarded: an Exception is reported and the next goes on.
    auto guarded = [](auto load) {
        // Only a thrown Exception is reported here. The loads' false results are dropped, as they
        // do not affect the loads that follow.
        try {
            load();
        } catch (const Exception& error) {
            services().failures().reportFailureWithTitle(error.getMessage(), "File Error", true);
        }
    };

    if (!clear && !boolOption(options, "reset-filesystem") && fileExists(filesystemFile_)) {
        guarded([&] { loadFilesystemFile(filesystemFile_); });
        filesystemPresent = true;
    }
    // The one reset-nvram option governs three files: NVRAM, application store and password
    // sector. A missing file is passed over silently, as on a first run, whereas the files named
    // by option below give an error when absent.
    if (!clear && !boolOption(options, "reset-nvram")) {
        if (fileExists(nvramFile_)) {
            guarded([&] { loadRegionFile(nvramFile_, kMctNvram, "NVRAM"); });
        }
        if (fileExists(appStoreFile_)) {
            guarded([&] { loadRegionFile(appStoreFile_, kMctAppStore, "application store"); });
        }
        if (fileExists(passwordFile_)) {
            guarded([&] { loadRegionFile(passwordFile_, kMctPasswordSector, "password sector"); });
        }
    }
    if (std::optional<std::string> branding = textOption(options, "branding-sector-filename")) {
        std::string path = absoluteName(*branding);
        if (fileExists(path)) {
            guarded([&] { loadBranding(path); });
        } else {
            fileError("The specified branding image (" + *branding + ") does not exist.");
        }
    }
    std::optional<std::string> defaultFilesystem = textOption(options, "default-filesystem-filename");
    // The default image is a starting point only. Once a run has saved its own image under
    // filesystemFile_, later runs load that one and leave the default alone, unless a reset option
    // is set.
    if (defaultFilesystem && !filesystemPresent) {
        std::string path = absoluteName(*defaultFilesystem);
        if (fileExists(path)) {
            guarded([&] { loadFilesystemFile(path); });
            filesystemPresent = true;
        } else {
            fileError("The specified filesystem (" + *defaultFilesystem + ") does not exist.");
        }
    }
    // An SFI image supplies only the file system: it is not opened when
    // that is present already.
    std::optional<std::string> sfi = textOption(options, "default-sfi-filename");
    if (sfi && !filesystemPresent) {
        std::string path = absoluteName(*sfi);
        if (fileExists(path)) {
            guarded([&] { loadSfi(path); });
        } else {
            fileError("The specified SFI file (" + *sfi + ") does not exist.");
        }
    }
}

bool FlashFileHandler::loadRegionFile(const std::string& path, std::uint32_t type, const char* what) {
    LogPrint(0, kSource, __LINE__, "Loading %s from %s.", what, path.c_str());
    std::optional<std::vector<std::uint8_t>> bytes = readFile(path);
    if (!bytes) {
        LogPrint(1, kSource, __LINE__, "Error reading from %s", path.c_str());
        warning("Error reading from " + path);
        return false;
    }
    ByteReader data(bytes->data(), bytes->size());
    return loadRegion(data, type);
}

// The reader is taken by reference because its position carries over from one table entry to the
// next: the file is one run of bytes spread over the entries in table order. With two 65536-byte
// entries and a 100000-byte file, the first takes 65536 bytes, the second 34464, and the rest of
// the second keeps what it held.
bool FlashFileHandler::loadRegion(ByteReader& data, std::uint32_t type) {
    std::uint64_t total = 0;
    for (const MemCfgTableEntry* entry = nextEntry(type, nullptr); entry != nullptr; entry = nextEntry(type, entry)) {
        Extent extent = extentOf(*entry);
        std::uint64_t got = std::min<std::uint64_t>(data.remaining(), extent.loadLength);
        if (got > 0) {
            // The check covers the full extent even when fewer bytes are left to copy, so a
            // misplaced region is refused regardless of the file's length.
            std::uint8_t* memory = regionMemory(extent.start, extent.loadLength);
            std::optional<ByteReader::Bytes> bytes = data.bytes(static_cast<std::size_t>(got));
            if (memory == nullptr || !bytes) {
                throw Exception("The flash region at " + std::to_string(extent.start) +
                                " lies outside the device's memory.");
            }
            std::memcpy(memory, bytes->data(), bytes->size());
        }
        LogPrint(0, kSource, __LINE__, "Loaded %08X - %08X (%d bytes)", extent.start,
                 static_cast<std::uint32_t>(extent.start + extent.loadLength - 1),
                 static_cast<int>(extent.loadLength));
        total += got;
        // Fewer bytes than the extent wanted means the data has run out, so later entries are left
        // untouched.
        if (got < extent.loadLength) {
            break;
        }
    }
    LogPrint(0, kSource, __LINE__, "Read %d bytes in total.", static_cast<int>(total));
    return true;
}

bool FlashFileHandler::loadFilesystemFile(const std::string& path) {
    LogPrint(0, kSource, __LINE__, "Loading filesystem from %s.", path.c_str());
    std::optional<std::vector<std::uint8_t>> bytes = readFile(path);
    if (!bytes) {
        LogPrint(1, kSource, __LINE__, "Error reading from %s", path.c_str());
        warning("Error reading from " + path + ".");
        return false;
    }
    return readFilesystemImage(ByteReader(bytes->data(), bytes->size()), path);
}

bool FlashFileHandler::readFilesystemImage(ByteReader image, const std::string& path) {
    std::optional<std::uint32_t> magic = image.u32At(0);
    std::optional<ByteReader::Bytes> header = image.bytesAt(0, fi::ImageHeaderSize);
    // The optional reads at fixed offsets further down are dereferenced without tests of their
    // own; they depend on this check that the complete header is there.
    if (!header) {
        LogPrint(1, kSource, __LINE__, "Error reading from %s", path.c_str());
        warning("Error reading from " + path + ".");
        return false;
    }
    if (*magic != fi::ImageMagic) {
        LogPrint(1, kSource, __LINE__, "%s is not a valid filesystem", path.c_str());
        warning(path + " is not a valid filesystem.");
        return false;
    }
    std::uint32_t version = *image.u32At(4);
    std::uint32_t dataOffset = *image.u32At(8);
    std::uint32_t dataLength = *image.u32At(12);
    std::uint32_t sectorSize = *image.u32At(16);
    std::uint32_t fsVersion = *image.u32At(20);
    std::uint32_t appFsVersion = *image.u32At(24);

    LogPrint(0, kSource, __LINE__, "header.Version = 0x%X, FS_VERSION = 0x%X", version, fi::FsVersionConstant);
    bool compatible = false;
    // One passing test is enough. Image versions below 0x00010002 pass outright; from there on a
    // top byte of 0x05 or 0x0A in fsVersion passes, and from 0x00010004 also a 5 or 10 among the
    // eight bytes at offset 28. For example, version 0x00010004 with fsVersion 0x04000000 fails
    // the second test but passes the third if one of those bytes is 10.
    if (version < 0x00010002) {
        LogPrint(0, kSource, __LINE__, "FS is compatible: case 1");
        compatible = true;
    }
    std::uint32_t top = fsVersion >> 24;
    if (version >= 0x00010002 && (top == 0x05 || top == 0x0A)) {
        LogPrint(0, kSource, __LINE__, "FS is compatible: case 3");
        compatible = true;
    }
    if (version >= 0x00010004) {
        for (std::size_t i = 0; i < 8; ++i) {
            std::uint8_t byte = (*header)[28 + i];
            if (byte == 5 || byte == 10) {
                LogPrint(0, kSource, __LINE__, "FS is compatible: case 4");
                compatible = true;
            }
        }
    }
    // Incompatibility only brings up a warning; if the call returns, loading goes on.
    if (!compatible) {
        LogPrint(1, kSource, __LINE__, "The filesystem does not appear to be compatible");
        warning("The loaded filesystem is incompatible with this version of the simulator.", true);
    }
    // Older image versions leave the shared AppFSVersion as it was. The stored value is what
    // saveFilesystem writes back at offset 24 unless another module updates it in between.
    if (version >= 0x00010003) {
        FilesystemImageState::update([&](FilesystemImageState& state) { state.AppFSVersion = appFsVersion; });
    }

    // The region bytes from the data offset on (none when it lies past the end).
    std::size_t offset = std::min<std::size_t>(dataOffset, image.size());
    ByteReader data = *image.sub(offset, image.size() - offset);

    const MemCfgTableEntry* entry = nextEntry(kMctFilesystem, nullptr);
    if (entry == nullptr) {
        return false;
    }
    std::uint32_t regionSectorSize = entry->virtualSectorSize();
    // A sector size is a power of two no smaller than the record file
    // system's smallest block; any other would make the conversion below
    // write a region's worth of bytes for every few bytes of the image.
    if (sectorSize < kSmallestImageSector || !std::has_single_bit(sectorSize)) {
        LogPrint(1, kSource, __LINE__, "%s is not a valid filesystem", path.c_str());
        warning(path + " is not a valid filesystem.");
        return false;
    }
    // Larger image sectors cannot be mapped onto smaller device ones, so the image is refused with
    // the option value that would fit: a sector size of 65536 gives 64KB in the message.
    if (sectorSize > regionSectorSize) {
        warning(path + " has a sector size that is incompatible with this handheld. Use the /filesystem-sector-size=" +
                std::to_string(sectorSize / 1024) + "KB option to load this file.");
        return false;
    }
    // The header counts its data in sectors, not bytes: 2048 sectors of 512 bytes promise 1048576
    // bytes. A shortfall is only logged and the bytes present are still loaded. The count is not
    // used to trim a longer file either; the region's size does that.
    std::optional<std::size_t> promised = platform::checkedSize(std::uint64_t{dataLength}, std::uint64_t{sectorSize});
    if (!promised || data.size() < *promised) {
        LogPrint(1, kSource, __LINE__, "%s holds %u bytes of filesystem data where its header gives %u sectors of %u bytes",
                 path.c_str(), static_cast<unsigned>(data.size()), dataLength, sectorSize);
    }
    if (sectorSize < regionSectorSize) {
        // The capacity passed on is in device sectors: a region of 1048576 bytes with 4096-byte
        // sectors allows 256. Images whose sector size equals the region's skip the conversion and
        // are copied directly.
        std::uint64_t regionLength = std::uint64_t{entry->lastAddress()} - entry->firstAddress() + 1;
        return convertAndLoad(data, sectorSize, regionSectorSize, regionLength / regionSectorSize, path);
    }
    return loadRegion(data, kMctFilesystem);
}

bool FlashFileHandler::convertAndLoad(ByteReader data, std::uint32_t from, std::uint32_t to,
                                      std::uint64_t sectors, const std::string& path) {
    LogPrint(0, kSource, __LINE__, "Converting sector sizes from %d to %d", from, to);
    TemporaryFile temporary;
    if (!temporary.isOpen()) {
        warning("Error converting filesystem");
        return false;
    }
    LogPrint(0, kSource, __LINE__, "Using %s", temporary.name().c_str());
    // Each sector becomes the start of a larger one whose rest is erased.
    std::vector<std::uint8_t> sector(to, 0xFF);
    // No more sectors than the region holds: the rest could not be loaded.
    for (std::uint64_t written = 0; from > 0 && !data.atEnd() && written < sectors; ++written) {
        // Going from 512 to 4096, each pass replaces bytes 0 to 511 of the buffer and writes all
        // 4096, so bytes 512 to 4095 stay 0xFF throughout. Image sector 3 thus lands at offset
        // 12288.
        std::size_t take = std::min<std::size_t>(from, data.remaining());
        ByteReader::Bytes bytes = *data.bytes(take);
        std::copy(bytes.begin(), bytes.end(), sector.begin());
        if (!temporary.write(sector.data(), sector.size())) {
            warning("Error converting filesystem");
            return false;
        }
        if (take < from) {
            break;
        }
    }
    // The file is read back by name while its descriptor is still open. That works because ::write
    // leaves nothing in a user-space buffer, and because the temporary object lives until this
    // function returns.
    std::optional<std::vector<std::uint8_t>> converted = readFile(temporary.name());
    if (!converted) {
        warning("Error loading filesystem from " + path);
        return false;
    }
    ByteReader reader(converted->data(), converted->size());
    return loadRegion(reader, kMctFilesystem);
}

bool FlashFileHandler::loadSfi(const std::string& path) {
    LogPrint(0, kSource, __LINE__, "Loading SFI from %s.", path.c_str());
    std::optional<std::vector<std::uint8_t>> bytes = readFile(path);
    // Shared ending for an unreadable file, one shorter than the SFI header, and a chain that
    // finishes without a file-system section. It returns false so that callers can return its
    // result directly.
    auto endOfChain = [&] {
        LogPrint(1, kSource, __LINE__, "Error reading from %s", path.c_str());
        warning("Error reading SFI from " + path);
        return false;
    };
    if (!bytes || bytes->size() < fi::SfiHeaderSize) {
        return endOfChain();
    }
    ByteReader file(bytes->data(), bytes->size());
    if (*file.u32At(0) != fi::SfiMagic) {
        LogPrint(1, kSource, __LINE__, "%s is not a valid SFI file", path.c_str());
        warning(path + " is not a valid SFI file.");
        return false;
    }
    std::size_t record = fi::SfiHeaderSize;
    // Both fields of a record are read only after the record is known to fit. A next offset can
    // lie inside the file yet too near its end for a record; the loop then stops here.
    while (platform::fitsWithin(record, fi::SfiRecordSize, file.size())) {
        std::uint32_t type = *file.u32At(record);
        std::uint32_t next = *file.u32At(record + 4);
        std::size_t data = record + fi::SfiRecordSize;
        // A record further on bounds this section; a next offset that does
        // not lead forward inside the file ends the chain.
        bool forward = next > record && next < file.size();
        if (type == fi::SfiFilesystemSection) {
            // The extra test against data matters when next points into this record's own header:
            // it would put the end before the start and make the length underflow. In that case,
            // as with a chain that ends here, the section runs to the end of the file.
            std::size_t end = forward && next >= data ? next : file.size();
            return readFilesystemImage(*file.sub(data, end - data), path);
        }
        if (!forward) {
            break;
        }
        record = next;
    }
    return endOfChain();
}

bool FlashFileHandler::loadBranding(const std::string& path) {
    if (!BrandingApi::isRequired() || !Singleton<BrandingApi>::hasInstance()) {
        warning("Branding is not supported on this handheld, thus the /branding-data command-line option is not "
                "supported.");
    }
    LogPrint(0, kSource, __LINE__, "Loading branding sector from %s.", path.c_str());
    std::optional<std::vector<std::uint8_t>> bytes = readFile(path);
    if (!bytes) {
        LogPrint(1, kSource, __LINE__, "Error reading from %s", path.c_str());
        warning("Error reading from " + path);
        return false;
    }
    std::uint64_t total = 0;
    std::uint8_t piece[fi::BrandingPiece];
    // A piece shorter than BrandingPiece ends the loop. If the file is an exact multiple of the
    // piece size, one more pass writes zero bytes at offset equal to the file size and then stops;
    // an empty file likewise makes one zero-length write. The offset never passes the file size,
    // so the subtraction cannot underflow.
    for (std::uint64_t k = 0;; ++k) {
        std::uint64_t offset = k * fi::BrandingPiece;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fi::BrandingPiece, bytes->size() - offset));
        std::copy_n(bytes->data() + offset, n, piece);
        if (WriteBrandingSector(piece, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(offset)) == 0) {
            LogPrint(1, kSource, __LINE__, "WriteBrandingSector( ) failed");
            // A zero result does not tell why the write failed, so the end of this piece is
            // compared with the area's maximum. Only the too-large case gets a dialogue; other
            // failures are just logged.
            if (KovGetBrandingMaxDataSize() < offset + n) {
                warning("The branding data in " + path + " is too large for the branding area on this device.");
            }
            return false;
        }
        total += n;
        if (n != fi::BrandingPiece) {
            break;
        }
    }
    // Reached only after all pieces were accepted, because a failed piece returns above without
    // finalizing.
    if (FinalizeBrandingWrite() == 0) {
        LogPrint(1, kSource, __LINE__, "FinalizeBrandingWrite( ) failed");
        return false;
    }
    LogPrint(0, kSource, __LINE__, "Read %d bytes in total.", static_cast<int>(total));
    return true;
}

// --- Destruction: the saves ---

FlashFileHandler::~FlashFileHandler() {
    // Without the option, or when start-up did not complete, the existing image files are left as
    // they are.
    if (!save_ || !applicationStarted()) {
        return;
    }
    // An exception leaving a destructor would terminate the program, so it is caught here. One
    // thrown by a save skips the saves after it, but a failed file replacement is handled inside
    // each save and does not.
    try {
        saveFilesystem();
        saveRegionFile(nvramFile_, kMctNvram, "NVRAM data");
        saveRegionFile(appStoreFile_, kMctAppStore, "application store");
        saveRegionFile(passwordFile_, kMctPasswordSector, "password sector");
    } catch (const std::exception& error) {
        services().failures().reportException(error, "Saving the flash", true);
    }
}

std::uint32_t FlashFileHandler::saveRegion(std::string& out, std::uint32_t type, std::uint32_t limit) {
    std::uint64_t total = 0;
    std::uint32_t unit = 1;
    for (const MemCfgTableEntry* entry = nextEntry(type, nullptr); entry != nullptr && limit != 0;
         entry = nextEntry(type, entry)) {
        Extent extent = extentOf(*entry);
        // limit counts down across the entries, so it caps the total and not each entry. With a
        // limit of 100000 and two 65536-byte entries, the first gives 65536 bytes and the second
        // 34464.
        std::uint64_t length = std::min<std::uint64_t>(extent.saveLength, limit);
        LogPrint(0, kSource, __LINE__, "Saving %08X - %08X (%d bytes)", extent.start,
                 static_cast<std::uint32_t>(extent.start + length - 1), static_cast<int>(length));
        if (length > 0) {
            const std::uint8_t* memory = regionMemory(extent.start, length);
            if (memory == nullptr) {
                throw Exception("The flash region at " + std::to_string(extent.start) +
                                " lies outside the device's memory.");
            }
            out.append(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(length));
        }
        total += length;
        limit -= static_cast<std::uint32_t>(length);
        unit = extent.unit;
    }
    LogPrint(0, kSource, __LINE__, "Wrote %d bytes.", static_cast<int>(total));
    // Rounded up so that a partly filled unit counts: 100000 bytes in units of 4096 give 25.
    // Without any table entry the total is 0 and unit is still 1, which yields 0.
    return static_cast<std::uint32_t>((total + unit - 1) / unit);
}

void FlashFileHandler::saveRegionFile(const std::string& path, std::uint32_t type, const char* what) {
    LogPrint(0, kSource, __LINE__, "Saving %s to %s.", what, path.c_str());
    std::string content;
    // The region is gathered in memory before the target is touched, so a region outside the arena
    // throws while the old file is still in place.
    saveRegion(content, type, kNoLimit);
    std::istringstream in(content);
    try {
        Path::replaceFile(Path(path), in);
    } catch (const Exception&) {
        LogPrint(1, kSource, __LINE__, "Could not save %s to %s.", what, path.c_str());
        errorBox(std::string("Could not save ") + what + " to " + path);
    }
}

void FlashFileHandler::saveFilesystem() {
    const std::string& path = filesystemFile_;
    LogPrint(0, kSource, __LINE__, "Saving filesystem to %s.", path.c_str());
    // A single copy is taken, so the header fields and the size limit come from the same moment
    // and the lock is not held during the file work.
    FilesystemImageState state = FilesystemImageState::get();
    std::string content(fi::ImageHeaderSize, '\0');
    // Stores the least significant byte first: 0x12345678 becomes 78 56 34 12. The offsets used
    // here have to match those in readFilesystemImage.
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (unsigned i = 0; i < 4; ++i) {
            content[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    put(0, fi::ImageMagic);
    put(4, fi::ImageVersion);
    // The data offset equals the header size because saveRegion appends the region bytes directly
    // behind the header.
    put(8, fi::ImageHeaderSize);
    put(20, state.FSVersion);
    put(24, state.AppFSVersion);
    LogPrint(0, kSource, __LINE__, "FSVersion = 0x%X, AppFSVersion = 0x%X", state.FSVersion, state.AppFSVersion);
    for (std::size_t i = 0; i < 8; ++i) {
        content[28 + i] = static_cast<char>(state.FSCompatibility[i]);
        if (state.FSCompatibility[i] != 0) {
            LogPrint(0, kSource, __LINE__, "FSCompatibility %d.x.x.x", state.FSCompatibility[i]);
        }
    }
    if (const MemCfgTableEntry* entry = nextEntry(kMctFilesystem, nullptr)) {
        put(16, entry->virtualSectorSize());
    }
    // saveRegion appends to content before put runs, and put then fills in the count at offset 12.
    // Writing by index into the string keeps this valid even if the append moved its storage. The
    // stream below copies content, so it must come after this step.
    put(12, saveRegion(content, kMctFilesystem, state.savedSize != 0 ? state.savedSize : kNoLimit));
    std::istringstream in(content);
    try {
        Path::replaceFile(Path(path), in);
    } catch (const Exception&) {
        LogPrint(1, kSource, __LINE__, "Could not save filesystem to %s.", path.c_str());
        errorBox("Could not save filesystem to " + path);
    }
}

} // namespace tarnel
