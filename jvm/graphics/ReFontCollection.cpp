/*
 * Installs font files and picks the face that suits a request. installFont opens a data source,
 * offers it to the handlers in the order they were added and stores the resulting file;
 * bestInstance then scores the faces of the stored files. Ownership runs downwards: the collection
 * owns handlers and files, and a file owns its faces and its source. A counter moves with each
 * installation or removal, so a result kept from earlier can be recognised as outdated. Two
 * helpers deal with character coverage.
 */
#include "ReFontCollection.h"

#include "ReFontManager.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tarnel::jvm {

ReFontFile::~ReFontFile() {
    for (std::int32_t i = 0; i < instances.count(); ++i)
        delete instance(i);
    delete source;
}

ReFontFile* reFileOfOneFace(ReFontInstance* face, ReStatus opened, ReStatus& status) {
    if (face == nullptr) {
        status = re::noMemory;
        return nullptr;
    }
    // The caller hands over the face along with its open status, so a face that failed to open is
    // freed here and its status passed on unchanged.
    if ((status = opened) != re::ok) {
        delete face;
        return nullptr;
    }
    auto* file = new ReFontFile;
    if (file == nullptr || (status = file->addInstance(face)) != re::ok) {
        delete file;
        // The face never entered the file's list, so deleting the file doesn't free it and it
        // needs its own delete.
        delete face;
        status = re::noMemory;
        return nullptr;
    }
    return file;
}

ReFontCollection::~ReFontCollection() {
    for (std::int32_t i = 0; i < files_.count(); ++i)
        delete file(i);
    for (std::int32_t i = 0; i < handlers_.count(); ++i)
        delete handlers_.as<ReFontFormat*>()[i];
}

ReStatus ReFontCollection::installFont(ReFontManager* manager, const ReSourceDescriptor& descriptor, ReFontFile** out,
                                       const ReString* familyOverride, bool exclude) {
    ReStatus status = re::ok;
    ReDataSource* source = descriptor.type == ReSourceDescriptor::FileName && fileAccess
                               ? reOpenFileSource(status, static_cast<const char*>(descriptor.pointer))
                               : reOpenSource(status, descriptor);
    if (source == nullptr)
        return status;
    ReFontFile* made = nullptr;
    for (std::int32_t i = 0; i < handlers_.count() && made == nullptr; ++i) {
        status = re::ok;
        made = handlers_.as<ReFontFormat*>()[i]->openFont(status, manager, source);
        // Only notThisFormat passes the data on to the next handler. Another error ends the
        // search, so a damaged file of a recognised format reports its own status.
        if (status != re::notThisFormat)
            break;
    }
    if (made == nullptr) {
        // No file was made, so the source still belongs to this function.
        delete source;
        return status == re::ok || status == re::notThisFormat ? re::notFound : status;
    }
    // A handler may leave the source unset, keep the one it was given, or put another in its
    // place. In the last case the original has no owner left and is deleted here.
    if (made->source == nullptr)
        made->source = source;
    else if (made->source != source)
        delete source;
    if ((status = files_.append(&made)) != re::ok) {
        // The file owns its source by now, so this one delete releases the source and the faces
        // too.
        delete made;
        return status;
    }
    for (std::int32_t i = 0; i < made->instanceCount(); ++i) {
        ReFontInstance* f = made->instance(i);
        if (familyOverride != nullptr)
            f->spec.setFamily(*familyOverride);
        if (exclude)
            f->flags |= reinstflag::excluded;
    }
    ++generation_;
    if (out != nullptr)
        *out = made;
    return re::ok;
}

ReStatus ReFontCollection::removeFont(ReFontFile* file) {
    if (files_.removeValue(&file) != re::ok)
        return re::notFound;
    // Frees the file's faces as well, so pointers that bestInstance returned for this file must no
    // longer be used.
    delete file;
    ++generation_;
    return re::ok;
}

std::int32_t ReFontCollection::instanceScore(ReFontInstance& inst, const ReFontSpec& request, std::int32_t c) {
    std::int32_t s = reFontMatchScore(inst.spec, request);
    // Faces that aren't scalable are ranked by their nearest size. An exact match only loses bit
    // 0x10000. Otherwise bits 8 to 16 are replaced by 255 minus the distance: a request for 20
    // with 17 as the nearest size gives 252, stored as 0xFC00. Distances of 255 or more count the
    // same.
    if (s > 0 && !(inst.flags & reinstflag::scalable)) {
        ReSizeRecord nearest;
        inst.nearestSize(request.sizes, nearest);
        if (nearest.size == request.sizes.size) {
            s &= ~0x10000;
        } else {
            const std::int32_t d =
                std::int32_t(std::min<std::int64_t>(std::llabs(std::int64_t(request.sizes.size) - nearest.size), 255));
            s = (s & ~0x1FF00) | ((255 - d) << 8);
        }
    }
    // With a character given, bit 0x40000 is decided by whether the face has its glyph, whatever
    // the match score held there.
    if (c != 0) {
        if (inst.hasGlyph(c))
            s |= 0x40000;
        else
            s &= ~0x40000;
    }
    return s;
}

ReFontInstance* ReFontCollection::bestInstance(ReFontManager*, const ReFontSpec& request, std::int32_t c) {
    ReFontInstance* best = nullptr;
    std::int64_t bestScore = INT32_MIN;
    for (std::int32_t i = 0; i < files_.count(); ++i) {
        ReFontFile* f = file(i);
        for (std::int32_t j = 0; j < f->instanceCount(); ++j) {
            ReFontInstance* inst = f->instance(j);
            // Excluded faces are passed over only when a character is being looked for; a request
            // without one can still return them.
            if (c != 0 && (inst->flags & reinstflag::excluded))
                continue;
            const std::int32_t s = instanceScore(*inst, request, c);
            // The strict comparison lets the face installed first win a tie. Negative scores can
            // win as well, since the search starts from INT32_MIN.
            if (s > bestScore) {
                bestScore = s;
                best = inst;
            }
            if (s == 0x7FFFFFFF)
                break;
        }
        // The threshold is tested after a file's faces have been compared, so a better face in the
        // same file can still win, but later files are not looked at.
        if (bestScore >= 0x7FFFF)
            break;
    }
    return best;
}

ReStatus ReFontCollection::rebase(const void* value) {
    for (std::int32_t i = 0; i < files_.count(); ++i) {
        ReFontFile* f = file(i);
        // The first source that fails ends the loop, so the files before it have already moved to
        // the new address while the later ones have not.
        if (f->source != nullptr)
            if (ReStatus status = f->source->rebase(value); status != re::ok)
                return status;
        for (std::int32_t j = 0; j < f->instanceCount(); ++j)
            f->instance(j)->clearPending();
    }
    return re::ok;
}

namespace {

struct Probe {
    std::int32_t bit;
    std::int32_t code;
};

// Pairs a script bit with one character that stands for the script, such as bit 0 with Latin A.
// The order of the rows doesn't matter, because each row sets its own bit.
constexpr Probe kProbes[] = {
    {0, 0x0041},  {1, 0x0391},  {2, 0x0410},  {3, 0x0531},  {4, 0x05D0},  {5, 0x0627},  {6, 0x0710},
    {7, 0x0780},  {8, 0x0905},  {9, 0x0985},  {10, 0x0A05}, {11, 0x0A85}, {12, 0x0B05}, {13, 0x0B85},
    {14, 0x0C05}, {15, 0x0C85}, {16, 0x0D05}, {17, 0x0D85}, {18, 0x0E01}, {19, 0x0E81}, {20, 0x0F40},
    {21, 0x1000}, {22, 0x10D0}, {24, 0x1200}, {25, 0x1780}, {26, 0x1820}, {27, 0x3042}, {28, 0x30A2},
    {29, 0x3105}, {30, 0x4E00}, {23, 0xAC00},
};

int popCount(std::uint8_t b) {
    // Built once, on the first call. An entry adds its lowest bit to the finished entry for i >>
    // 1: for 5 that is 1 + t[2] = 1 + 1 = 2.
    static const auto table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[std::size_t(i)] = std::uint8_t((i & 1) + t[std::size_t(i >> 1)]);
        return t;
    }();
    return table[b];
}

} // namespace

void reComputeScripts(ReFontInstance& instance, bool keep) {
    if (!keep)
        instance.spec.scripts = 0;
    for (const Probe& p : kProbes)
        if (instance.hasGlyph(p.code))
            instance.spec.scripts |= 1u << p.bit;
}

std::int32_t reCoverageRank(ReStreamReader& reader, std::int32_t bit) {
    if (bit < 0)
        return -1;
    // Peeking answers from the chunk in place; otherwise the bytes are read
    // and the reader is put back.
    const std::int32_t k = bit / 8;
    // Bit 0 is the top bit of the first byte. For bit 10, k is 1, mask is 0x20 and above is 0xC0,
    // which covers bits 8 and 9. With the bytes F0 A0 the bit is set, and the rank is 4 + 1 = 5.
    const std::uint8_t mask = std::uint8_t(0x80 >> (bit % 8));
    const std::uint8_t above = std::uint8_t(0xFF00 >> (bit % 8));
    if (const std::uint8_t* p = reader.peek(k + 1)) {
        if (!(p[k] & mask))
            return -1;
        std::int32_t count = 0;
        for (std::int32_t i = 0; i < k; ++i)
            count += popCount(p[i]);
        return count + popCount(std::uint8_t(p[k] & above));
    }
    ReStatus status = re::ok;
    const std::int32_t start = reader.position();
    reader.seek(status, start + k);
    const std::uint8_t target = status == re::ok ? std::uint8_t(reader.readU8(status)) : 0;
    if (status != re::ok)
        return -1;
    // The target byte was read first, so the reader goes back to count the bytes before it, in
    // blocks of up to 128 to keep the buffer small.
    reader.seek(status, start);
    std::int32_t count = 0;
    std::uint8_t block[128];
    for (std::int32_t left = k; left > 0;) {
        const std::int32_t n = std::min(left, 128);
        reader.readBytes(status, n, block);
        if (status == re::ok)
            for (std::int32_t i = 0; i < n; ++i)
                count += popCount(block[i]);
        else
            reader.seek(status, reader.position() + n);
        left -= n;
    }
    // Both paths leave the reader where it was.
    reader.seek(status, start);
    if (!(target & mask))
        return -1;
    return count + popCount(std::uint8_t(target & above));
}

} // namespace tarnel::jvm
