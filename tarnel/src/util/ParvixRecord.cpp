/*
 * Builds, frames and reads back the compact records of the debug-print channel. The factories
 * write the header first, append the payload behind it and, except for the session record, store
 * the final length in byte 0 last. appendEntry wraps a finished record for the stream, doubling
 * lead bytes, while fileStart produces the opening of a log file. In the other direction fromBytes
 * checks the length, and argumentValues decodes the payload with an argument count supplied by the
 * caller.
 */
#include "ParvixRecord.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tarnel {

namespace parvix {
namespace {

constexpr OwnMessage kOwnMessages[] = {
    {OwnLine::DumpingArguments, 0, "Dumping command-line arguments:"},
    {OwnLine::CommandLineArgument, 0, "%s"},
    {OwnLine::GetParvixLogNyi, 1, "EngDataGetParvixLog NYI"},
    {OwnLine::LoggingDisabled, 1, "Logging disabled by call to KovParvixLogging"},
    {OwnLine::CouldNotOpen, 1, "Could not open %s"},
    {OwnLine::TextLevel0, 0, "%s"},
    {OwnLine::TextLevel1, 1, "%s"},
    {OwnLine::TextLevel2, 2, "%s"},
    {OwnLine::BadFormat, 1, "Bad format string"},
    {OwnLine::Continuation, 0, "... %s"},
};

// Shifting, rather than copying memory, keeps the low byte first on every host: 0x2D4A82E2 goes
// out as E2 82 4A 2D.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

std::span<const OwnMessage> ownMessages() noexcept {
    return kOwnMessages;
}

// The pointer refers to the static table, so it stays valid and must not be freed.
const OwnMessage* findOwnMessage(int line) noexcept {
    for (const OwnMessage& m : kOwnMessages)
        if (static_cast<int>(m.line) == line)
            return &m;
    return nullptr;
}

// Any level other than 1 or 2, negative ones included, falls back to the level 0 line.
OwnLine textLineForLevel(int level) noexcept {
    return level == 1 ? OwnLine::TextLevel1 : level == 2 ? OwnLine::TextLevel2 : OwnLine::TextLevel0;
}

void appendEntry(std::vector<std::uint8_t>& out, std::uint32_t tick, const ParvixRecord& record) {
    out.push_back(kLeadByte);
    out.push_back(kEntryType);
    putWord(out, tick);
    // Only record bytes are doubled: 41 66 42 becomes 41 66 66 42. The tick before them is written
    // raw, so a reader has to take it by count, not by searching for the lead byte.
    for (std::uint8_t b : record.bytes()) {
        out.push_back(b);
        if (b == kLeadByte)
            out.push_back(b);
    }
}

void appendSyncEntry(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(kLeadByte);
    out.push_back(kEntryType);
    putWord(out, value);
}

std::vector<std::uint8_t> fileStart(std::uint32_t startTime) {
    std::vector<std::uint8_t> out;
    out.reserve(kFileStartLength);
    putWord(out, kMagic);
    appendSyncEntry(out, kMagic);
    appendSyncEntry(out, startTime);
    appendSyncEntry(out, 0);
    return out;
}

} // namespace parvix

std::uint32_t ParvixRecord::header() const noexcept {
    return static_cast<std::uint32_t>(bytes_[0]) | static_cast<std::uint32_t>(bytes_[1]) << 8 |
           static_cast<std::uint32_t>(bytes_[2]) << 16 | static_cast<std::uint32_t>(bytes_[3]) << 24;
}

// Raises the length to at least 4, so the puts that follow land behind the header. The low byte
// given here is provisional where a factory overwrites it with the length.
void ParvixRecord::setHeader(std::uint32_t header) noexcept {
    for (int i = 0; i < 4; ++i)
        bytes_[i] = static_cast<std::uint8_t>(header >> (8 * i));
    length_ = std::max(length_, parvix::kHeaderLength);
}

// Bytes above the chosen width are dropped, so the code must be at least widthCode(value); code 0
// writes nothing.
void ParvixRecord::putValue(std::uint32_t value, unsigned code) noexcept {
    for (std::size_t i = 0; i < parvix::widthBytes(code); ++i)
        put(static_cast<std::uint8_t>(value >> (8 * i)));
}

ParvixRecord ParvixRecord::arguments(std::uint32_t header, std::span<const std::uint32_t> values) {
    using namespace parvix;
    if (values.size() > kMaxArguments)
        throw BadParvixDataException("An argument record holds at most 5 values, not " +
                                     std::to_string(values.size()));
    ParvixRecord r;
    r.setHeader(header);
    // A single value needs no width byte, because the record length reveals its width: 0x1234
    // gives a 6-byte record. A single 0 leaves only the header, just like a record without
    // arguments.
    if (values.size() == 1) {
        r.putValue(values[0], widthCode(values[0]));
    } else if (values.size() > 1) {
        unsigned codes[kMaxArguments] = {};
        for (std::size_t i = 0; i < values.size(); ++i)
            codes[i] = widthCode(values[i]);
        // The width byte has room for four 2-bit codes, so the fourth and fifth values share the
        // top one and both take the wider width. With 5 and 300 each is written in two bytes.
        if (values.size() == kMaxArguments)
            codes[3] = codes[4] = widthCode(std::max(values[3], values[4]));
        // For the values 1, 0 and 300 the codes are 1, 0 and 2, which gives 0x21 here and a record
        // of 4 + 1 + 1 + 0 + 2 = 8 bytes.
        r.put(static_cast<std::uint8_t>(codes[0] | codes[1] << 2 | codes[2] << 4 | codes[3] << 6));
        for (std::size_t i = 0; i < values.size(); ++i)
            r.putValue(values[i], codes[i]);
    }
    r.bytes_[0] = static_cast<std::uint8_t>(r.length_);
    return r;
}

ParvixRecord ParvixRecord::text(std::uint32_t header, std::string_view text) {
    ParvixRecord r;
    r.setHeader(header);
    // Longer text is cut silently and no terminator is stored; the length byte alone marks the
    // end.
    const std::size_t n = std::min(text.size(), parvix::kMaxTextLength);
    std::memcpy(r.bytes_.data() + r.length_, text.data(), n);
    r.length_ += n;
    r.bytes_[0] = static_cast<std::uint8_t>(r.length_);
    return r;
}

ParvixRecord ParvixRecord::memory(std::uint32_t header, const void* address, std::size_t length) {
    ParvixRecord r;
    r.setHeader(header);
    // A null address gives a record with only a header, whatever length was passed.
    const std::size_t n = address == nullptr ? 0 : std::min(length, parvix::kMaxMemoryLength);
    if (n > 0)
        std::memcpy(r.bytes_.data() + r.length_, address, n);
    r.length_ += n;
    r.bytes_[0] = static_cast<std::uint8_t>(r.length_);
    return r;
}

// The fields add up to 4 + 4 + 2 + 10 + 12 + 5 + 3 = 40 bytes. kSessionHeader already carries 40
// (0x28) in its low byte, so no length is stored at the end; changing a field's size means
// changing that constant too.
ParvixRecord ParvixRecord::session(const parvix::BuildInfo& info) {
    ParvixRecord r;
    r.setHeader(parvix::kSessionHeader);
    r.putValue(info.version, 3);
    r.putValue(0xC003, 2);
    auto putText = [&r](const std::string& text, std::size_t copied, std::size_t field) {
        const std::size_t n = std::min(text.size(), copied);
        // Short text is padded with zeros so that the later fields keep their offsets. The date
        // copies 11 characters into 12 bytes, which always leaves a zero at its end.
        for (std::size_t i = 0; i < field; ++i)
            r.put(i < n ? static_cast<std::uint8_t>(text[i]) : 0);
    };
    putText(info.user, 10, 10);
    putText(info.date, 11, 12);
    putText(info.time, 5, 5);
    putText("", 0, 3);
    return r;
}

ParvixRecord ParvixRecord::fromBytes(std::span<const std::uint8_t> bytes) {
    // The size tests come first, so bytes[0] is not read from an empty span.
    if (bytes.size() < parvix::kHeaderLength || bytes.size() > parvix::kMaxRecordLength ||
        bytes[0] != bytes.size())
        throw BadParvixDataException("Bad debug-print record length " +
                                     std::to_string(bytes.empty() ? 0 : bytes[0]));
    ParvixRecord r;
    std::copy(bytes.begin(), bytes.end(), r.bytes_.begin());
    r.length_ = bytes.size();
    return r;
}

std::vector<std::uint32_t> ParvixRecord::argumentValues(std::size_t count) const {
    using namespace parvix;
    auto bad = [&] {
        return BadParvixDataException("A record of " + std::to_string(length_) + " bytes holds no " +
                                      std::to_string(count) + " arguments");
    };
    std::vector<std::uint32_t> values;
    const auto data = payload();
    std::size_t pos = 0;
    // Reads without a bounds check; each branch below must compare the payload size before calling
    // it.
    auto take = [&](unsigned code) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < widthBytes(code); ++i)
            v |= static_cast<std::uint32_t>(data[pos++]) << (8 * i);
        values.push_back(v);
    };
    if (count == 0) {
        if (!data.empty())
            throw bad();
    } else if (count == 1) {
        // Indexed by payload size: 0, 1, 2 or 4 bytes give codes 0, 1, 2 and 3. No width has three
        // bytes, so that slot is refused before it is used.
        static constexpr unsigned kCodeBySize[] = {0, 1, 2, 4, 3};
        if (data.size() >= std::size(kCodeBySize) || data.size() == 3)
            throw bad();
        take(kCodeBySize[data.size()]);
    } else if (count <= kMaxArguments) {
        if (data.empty())
            throw bad();
        const std::uint8_t widths = data[pos++];
        unsigned codes[kMaxArguments] = {};
        // Starts at 1 for the width byte itself. Width byte 0x21 read for three values needs 1 + 1
        // + 0 + 2 = 4 bytes, and any other payload size is refused.
        std::size_t needed = 1;
        for (std::size_t i = 0; i < count; ++i) {
            // The fifth value reuses the fourth one's code, mirroring arguments().
            codes[i] = (widths >> (2 * std::min<std::size_t>(i, 3))) & 3u;
            needed += widthBytes(codes[i]);
        }
        if (needed != data.size())
            throw bad();
        for (std::size_t i = 0; i < count; ++i)
            take(codes[i]);
    } else {
        throw bad();
    }
    return values;
}

} // namespace tarnel
