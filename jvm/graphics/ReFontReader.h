// ReFontReader: the font drivers' view of a stream reader. Font bytes come
// from applications and are untrusted: every read goes through the bounded
// ReStreamReader, and the first failure sticks, so a driver reads a whole
// record and checks the status once. Reads after a failure answer 0.
#pragma once

#include "ReStream.h"

#include <cstdint>

namespace tarnel::jvm {

class ReFontReader {
public:
    explicit ReFontReader(ReStreamReader& reader) : r_(reader) {}

    ReStatus status = re::ok;

    bool ok() const { return status == re::ok; }
    void fail(ReStatus s) {
        if (status == re::ok)
            status = s;
    }
    // Fails with `s` unless `condition` holds; returns `condition`.
    bool check(bool condition, ReStatus s = re::malformedFont) {
        if (!condition)
            fail(s);
        return condition && ok();
    }
    void seek(std::int64_t offset) {
        if (!ok())
            return;
        if (offset < 0 || offset > 0x7FFFFFFF)
            return fail(re::outOfRange);
        r_.seek(status, std::int32_t(offset));
    }
    void skip(std::int64_t n) { seek(std::int64_t(r_.position()) + n); }
    std::uint32_t u8() { return ok() ? r_.readU8(status) : 0; }
    std::uint32_t u16() { return ok() ? r_.readU16(status) : 0; }
    std::uint32_t u32() { return ok() ? r_.readU32(status) : 0; }
    std::int32_t s8() { return std::int8_t(u8()); }
    std::int32_t s16() { return std::int16_t(u16()); }
    void bytes(std::int32_t n, void* to) {
        if (ok())
            r_.readBytes(status, n, to);
    }
    std::int32_t position() const { return r_.position(); }
    std::int32_t size() const { return r_.size(); }
    ReStreamReader& reader() { return r_; }

private:
    ReStreamReader& r_;
};

} // namespace tarnel::jvm

#include "ReFontSpec.h"

namespace tarnel::jvm {

// The family-name section shared by both formats: u16 (positive), u16 not
// used, u16 length n, u16 offset of the units relative to the section, n
// UTF-16 units (at most 32 kept). A bad first word fails with RE+6 and
// leaves the name empty.
inline void reReadFamilyName(ReFontReader& in, std::int32_t section, ReFontSpec& spec) {
    in.seek(section);
    const std::uint32_t first = in.u16();
    in.u16();
    const std::uint32_t n = in.u16(), offset = in.u16();
    if (!in.check(first > 0 && first < 0x8000))
        return;
    in.seek(std::int64_t(section) + offset);
    char16_t units[32];
    const std::int32_t kept = std::int32_t(n < 32 ? n : 32);
    for (std::int32_t i = 0; i < kept; ++i)
        units[i] = char16_t(in.u16());
    if (in.ok())
        spec.setFamily(units, kept);
}

} // namespace tarnel::jvm
