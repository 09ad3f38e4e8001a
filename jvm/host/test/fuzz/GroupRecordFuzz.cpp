// Fuzz target of module-group records: the input is a group record that is
// created, written and committed (cookie, CRC and name checks), then looked
// up by its name and read back. Odd-length inputs get a right CRC first so
// that the name and entries are reached.
#include "jvm/host/GroupStore.h"
#include "jvm/host/test/ExportHarness.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/crypto/Checksums.h"

#include <TarnelExports.h>

#include "FuzzMain.h"

#include <cstdio>
#include <string>
#include <vector>

using tarnel::jvm::test::ExportHarness;
namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExportHarness::instance().resetDevice();
    jvm::cmgForgetPending();
    DbGetHandle("ModuleGroups");
    std::vector<std::uint8_t> record(data, data + size);
    if (record.size() >= 12 && (record.size() & 1)) {
        record.resize((record.size() + 3) & ~std::size_t{3}, 0xFF);
        jvm::wrU32(record.data() + 4, jvm::crc32Update(0xFFFFFFFF, record.data() + 12,
                                                       static_cast<std::int32_t>(record.size() - 12)));
    }
    const std::uint32_t group = jvm::cmgCreateGroup(static_cast<std::uint32_t>(record.size()));
    if (!group) return 0;
    jvm::cmgWriteGroup(group, record.data(), 0, static_cast<std::uint32_t>(record.size()));
    std::FILE* saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    const bool stored = jvm::cmgCommitGroup(group);
    std::fclose(stderr);
    stderr = saved;
    if (!stored) {
        jvm::cmgFreeGroup(group);
        return 0;
    }
    std::uint32_t payloadSize = 0;
    const std::uint8_t* payload = jvm::cmgGroupPayload(group, &payloadSize);
    if (payload && payloadSize > 12) jvm::cmgFindGroup(std::string(reinterpret_cast<const char*>(payload + 12)));
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    using namespace std::string_literals;
    const std::string good = "\xAB\x76\xD2\x7A\0\0\0\0\0\0\0\0games\0\x01\0chess\0"s;  // odd: sealed by the driver
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", good, good + "\0"s, std::string(12, '\0')});
}
#endif
