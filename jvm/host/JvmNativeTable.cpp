// The native-method table the host hands the VM (host slot 4) and its
// checksums (host slot 5), which System Startup compares with the values
// kept in flash so that a stored Java file system only runs with the
// natives it was linked against.
#include "jvm/host/HostLayer.h"

#include "jvm/core/NativeTable.h"
#include "jvm/crypto/Checksums.h"

#include <TarnelExports.h>

#include <cstring>
#include <iterator>

namespace tarnel::jvm {

namespace {

// The separator row's name record ends the main table.
constexpr char kSeparatorName[] = "\0\0\0";

VmStatus separatorRow(VmThread*) { return status::kError; }

// The main table's rows come with the native interface; until then the table
// holds its separator row and the terminating null row.
const NativeRow kNativeRows[] = {
    {kSeparatorName, separatorRow},
    {nullptr, nullptr},
};

// A name record is three zero-terminated texts and a signature, here also
// zero-terminated; the checksum covers it through the signature's end.
std::size_t nameRecordBytes(const char* record) {
    const char* p = record;
    for (int part = 0; part < 4; ++part) p += std::strlen(p) + 1;
    return static_cast<std::size_t>(p - record);
}

} // namespace

const void* JvmNativeTable() { return kNativeRows; }

std::uint32_t JvmNativeTableChecksums(std::uint32_t* out) {
    KovTaskYield();
    std::uint32_t crc = 0, count = 0;
    for (const NativeRow& row : kNativeRows) {
        if (!row.name) continue;
        if (row.name == kSeparatorName) {
            out[count++] = crc;  // the running value is not reset between tables
            KovTaskYield();
            continue;
        }
        const auto* name = static_cast<const char*>(row.name);
        crc = crc32Update(crc, name, static_cast<std::int32_t>(nameRecordBytes(name)));
    }
    out[count++] = crc;
    KovTaskYield();
    return count;
}

} // namespace tarnel::jvm
