// Status: the one vocabulary of outcomes in the catalogue library.
//
// Every reader and source of the library answers with a `Status`. Three
// C-style interfaces answer fixed numbers that their callers and the logs
// rely on: the module-file functions (`loaderGetFileInfo` and companions),
// the OS image readers and the package sources' error codes. Those numbers
// overlap between the interfaces (10 is "not a module" to one, "bad version"
// to another and "missing module" to the third), so they are not the
// vocabulary: each is written once, in the table below, and a `Status`
// becomes its number only where it leaves through one of those interfaces
// (`code`).
#pragma once

#include <cstdint>
#include <iosfwd>

namespace modcatalog {

enum class Status : std::uint8_t {
    Ok,
    // Reading files.
    CannotOpen,   // the file cannot be opened for reading
    ReadFailed,   // a read failed or came back short
    SeekFailed,   // a seek failed
    NoMemory,     // memory for the file's contents was not given; or no room for the answer
    // Module files.
    NotModule,    // not a module file, or a module whose layout is invalid
    SingleModule, // a single module where an archive was expected
    Archive,      // an archive where a single module was expected
    // OS images.
    NotImage,         // not an OS image of either kind
    BadVersion,       // a header version the reader does not know
    BadLegacyVersion, // a legacy version word it does not know
    BadAddress,       // a device address outside the image
    BadLayout,        // a malformed layout chunk of a chunked image
    // Package sources.
    SourceNotOpen,       // a load on a source that is not open (never stored)
    SourceNotOpened,     // the source has not been opened
    SourceUnreadable,    // the descriptor could not be read
    SourceNoModules,     // a component whose file entries yield no module
    SourceSyntax,        // an XML syntax error
    SourceBadRoot,       // the root element is not "loader"
    SourceNotTagLine,    // a component-list line that is not a tag line
    SourceUnknownTag,    // a component-list tag the reader does not know
    SourceBadOptions,    // a file line with invalid options
    SourceMissingModule, // a required module file is missing
    SourceBadNesting,    // after a nested component, a line that starts none
    SourceNoId,          // a declared package without id
};

// The interfaces that answer fixed numbers.
enum class StatusInterface : std::uint8_t {
    ModuleFile, // loaderGetFileInfo, loaderGetModuleCount, loaderGetModuleHash(es), loaderCreateGroupRecord
    OsImage,    // the ARM and chunked OS image readers
    Source,     // PackageSource error codes (descriptors and component lists)
};

namespace detail {
struct StatusCodes {
    Status status;
    std::int8_t moduleFile, osImage, source; // -1: not reported there
};

// clang-format off
inline constexpr StatusCodes kStatusCodes[] = {
    //  status                        module file  OS image  source
    {Status::Ok,                       0,           0,        0},
    {Status::CannotOpen,               8,          17,       -1},
    {Status::ReadFailed,               9,          19,       -1},
    {Status::SeekFailed,              -1,          18,       -1},
    {Status::NoMemory,                14,           4,       -1},
    {Status::NotModule,               10,          -1,       -1},
    {Status::SingleModule,            27,          -1,       -1},
    {Status::Archive,                 28,          -1,       -1},
    {Status::NotImage,                -1,          16,       -1},
    {Status::BadVersion,              -1,          10,       -1},
    {Status::BadLegacyVersion,        -1,          11,       -1},
    {Status::BadAddress,              -1,          26,       -1},
    {Status::BadLayout,               -1,           2,       -1},
    {Status::SourceNotOpen,           -1,          -1,        1},
    {Status::SourceNotOpened,         -1,          -1,        2},
    {Status::SourceUnreadable,        -1,          -1,        3},
    {Status::SourceNoModules,         -1,          -1,        4},
    {Status::SourceSyntax,            -1,          -1,        5},
    {Status::SourceBadRoot,           -1,          -1,        6},
    {Status::SourceNotTagLine,        -1,          -1,        7},
    {Status::SourceUnknownTag,        -1,          -1,        8},
    {Status::SourceBadOptions,        -1,          -1,        9},
    {Status::SourceMissingModule,     -1,          -1,       10},
    {Status::SourceBadNesting,        -1,          -1,       11},
    {Status::SourceNoId,              -1,          -1,       12},
};
// clang-format on
} // namespace detail

// The number `where` answers for `status`; -1 when that interface never
// reports it.
constexpr int code(Status status, StatusInterface where) noexcept {
    for (const auto& row : detail::kStatusCodes) {
        if (row.status == status) {
            switch (where) {
            case StatusInterface::ModuleFile: return row.moduleFile;
            case StatusInterface::OsImage: return row.osImage;
            case StatusInterface::Source: return row.source;
            }
        }
    }
    return -1;
}

constexpr bool ok(Status status) noexcept { return status == Status::Ok; }

// The enumerator's name, for diagnostics and test output.
const char* statusName(Status status) noexcept;
std::ostream& operator<<(std::ostream& out, Status status);

} // namespace modcatalog
