/*
 * Gives status values a readable form, as a name or written to a stream. The stream operator goes
 * through statusName, so both show the same text.
 */
#include "modcatalog/Libraries/LoaderLib/Status.h"

#include <ostream>

namespace modcatalog {

// The switch has no default, so a compiler can warn when a new enumerator lacks its case. The
// results are string literals, which live as long as the program and must not be freed.
const char* statusName(Status status) noexcept {
    switch (status) {
    case Status::Ok: return "Ok";
    case Status::CannotOpen: return "CannotOpen";
    case Status::ReadFailed: return "ReadFailed";
    case Status::SeekFailed: return "SeekFailed";
    case Status::NoMemory: return "NoMemory";
    case Status::NotModule: return "NotModule";
    case Status::SingleModule: return "SingleModule";
    case Status::Archive: return "Archive";
    case Status::NotImage: return "NotImage";
    case Status::BadVersion: return "BadVersion";
    case Status::BadLegacyVersion: return "BadLegacyVersion";
    case Status::BadAddress: return "BadAddress";
    case Status::BadLayout: return "BadLayout";
    case Status::SourceNotOpen: return "SourceNotOpen";
    case Status::SourceNotOpened: return "SourceNotOpened";
    case Status::SourceUnreadable: return "SourceUnreadable";
    case Status::SourceNoModules: return "SourceNoModules";
    case Status::SourceSyntax: return "SourceSyntax";
    case Status::SourceBadRoot: return "SourceBadRoot";
    case Status::SourceNotTagLine: return "SourceNotTagLine";
    case Status::SourceUnknownTag: return "SourceUnknownTag";
    case Status::SourceBadOptions: return "SourceBadOptions";
    case Status::SourceMissingModule: return "SourceMissingModule";
    case Status::SourceBadNesting: return "SourceBadNesting";
    case Status::SourceNoId: return "SourceNoId";
    }
    // Reached only by a value that matches no enumerator, for instance one cast from an integer;
    // the result is therefore never null.
    return "?";
}

std::ostream& operator<<(std::ostream& out, Status status) { return out << statusName(status); }

} // namespace modcatalog
