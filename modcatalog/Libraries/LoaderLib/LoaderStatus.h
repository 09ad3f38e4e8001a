// The status codes of the loader library's module-file and group-record
// functions: 0 for success, otherwise what went wrong. The OS image reader
// (ArmImageStatus) and the package sources keep their own codes.
#pragma once

namespace modcatalog {

enum LoaderStatus : int {
    kLoaderOk = 0,
    kLoaderCannotOpen = 8,
    kLoaderReadFailed = 9,
    kLoaderNotModule = 10,
    kLoaderNoMemory = 14,
    // A file of the kind the call does not take: 27 is loaderGetModuleCount's
    // answer for a single module; 28 is loaderGetModuleHashes' answer for a
    // single module and loaderGetModuleHash's for an archive.
    kLoaderSingleModule = 27,
    kLoaderArchive = 28,
};

} // namespace modcatalog
