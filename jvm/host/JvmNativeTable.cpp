// The native-method table the host hands the VM (host slot 4) and its
// checksums (host slot 5), which System Startup compares with the values
// kept in flash so that a stored Java file system only runs with the
// natives it was linked against.
#include "jvm/host/HostLayer.h"

#include "jvm/crypto/Checksums.h"
#include "jvm/natives/NativeTable.h"

#include <TarnelExports.h>

namespace tarnel::jvm {

const void* JvmNativeTable() { return natNativeTable(); }

// One checksum per table over the name records of its rows (each through its
// signature's end); the running value is not reset between the tables.
std::uint32_t JvmNativeTableChecksums(std::uint32_t* out) {
    KovTaskYield();
    std::uint32_t crc = 0, count = 0;
    const NativeRow* rows = natNativeTable();
    for (std::uint32_t i = 0; rows[i].function; ++i) {
        if (i == kNativeSeparatorRow) {
            out[count++] = crc;
            KovTaskYield();
            continue;
        }
        if (!rows[i].name) continue;
        const auto* name = static_cast<const std::uint8_t*>(rows[i].name);
        crc = crc32Update(crc, name, static_cast<std::int32_t>(natNameRecordBytes(name)));
    }
    out[count++] = crc;
    KovTaskYield();
    return count;
}

} // namespace tarnel::jvm
