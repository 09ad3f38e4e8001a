// ReFontCollection: the installed font files and the format handlers that
// open them. Installing opens the bytes as a data source and asks each
// handler in turn; the file it makes holds one instance per face. The
// collection picks the best instance for a request (and a character), and
// passes new data addresses on to the files' sources.
//
// Also here, for the drivers: the script-coverage mask of an instance (one
// probe character per script) and the rank of a bit in a coverage bitset.
#pragma once

#include "ReFontInstance.h"
#include "ReStream.h"

#include <cstdint>

namespace tarnel::jvm {

class ReFontFile : public RePoolObject {
public:
    ReFontFile() : instances(sizeof(ReFontInstance*), 4) {}
    virtual ~ReFontFile();
    ReFontFile(const ReFontFile&) = delete;
    ReFontFile& operator=(const ReFontFile&) = delete;

    std::int32_t instanceCount() const { return instances.count(); }
    ReFontInstance* instance(std::int32_t i) const { return instances.as<ReFontInstance*>()[i]; }
    ReStatus addInstance(ReFontInstance* instance) { return instances.append(&instance); }

    ReArray instances;
    ReDataSource* source = nullptr;  // owned
};

// The file of a format whose data holds one face: `face` (null when it could
// not be made), with `opened` the status of its open, becomes the new file's
// only instance. Null with the status when the face is missing, did not open
// or could not be added; the face is freed then.
ReFontFile* reFileOfOneFace(ReFontInstance* face, ReStatus opened, ReStatus& status);

class ReFontFormat : public RePoolObject {
public:
    virtual ~ReFontFormat() = default;
    // A new file over `source`, or null with a status: RE+0 means the data is
    // not in this format.
    virtual ReFontFile* openFont(ReStatus& status, ReFontManager* manager, ReDataSource* source) = 0;
};

class ReFontCollection : public RePoolObject {
public:
    ReFontCollection() : handlers_(sizeof(ReFontFormat*), 4), files_(sizeof(ReFontFile*), 4) {}
    ~ReFontCollection();
    ReFontCollection(const ReFontCollection&) = delete;
    ReFontCollection& operator=(const ReFontCollection&) = delete;

    // 1 when the list cannot grow (the caller then still owns the handler).
    ReStatus addFormat(ReFontFormat* handler) { return handlers_.append(&handler); }
    ReStatus installFont(ReFontManager* manager, const ReSourceDescriptor& descriptor, ReFontFile** out,
                         const ReString* familyOverride, bool exclude);
    // 3 when the file is not installed.
    ReStatus removeFont(ReFontFile* file);
    ReFontInstance* bestInstance(ReFontManager* manager, const ReFontSpec& request, std::int32_t codePoint);
    // The score bestInstance gives `instance` for the request and code point.
    static std::int32_t instanceScore(ReFontInstance& instance, const ReFontSpec& request, std::int32_t codePoint);
    ReStatus rebase(const void* value);

    std::int32_t fileCount() const { return files_.count(); }
    ReFontFile* file(std::int32_t i) const { return files_.as<ReFontFile*>()[i]; }
    std::int32_t generation() const { return generation_; }
    std::uint8_t fileAccess = 1;

private:
    ReArray handlers_;
    ReArray files_;
    std::int32_t generation_ = 0;
};

// Clears the instance's script mask and sets the bit of every probe
// character it has (bits already set are kept when `keep` is set).
void reComputeScripts(ReFontInstance& instance, bool keep = false);
// The number of set bits before bit `bit` of the bitset at the reader's
// position (most significant bit of each byte first); -1 when the bit is
// clear or the bytes cannot be read. The reader's position is kept.
std::int32_t reCoverageRank(ReStreamReader& reader, std::int32_t bit);

} // namespace tarnel::jvm
