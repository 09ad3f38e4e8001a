// Fuzz target of the event log's scan at System Startup: the bytes after
// each ring record's tag (sequence number and entries) come from the input,
// 1048 bytes per record for up to 16 records; the VM then starts over that
// flash, walks and prints every entry and adds one more.
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include "jvm/core/VmServices.h"

#include <TarnelExports.h>

#include "FuzzMain.h"

#include <cstring>

using tarnel::jvm::test::ExportHarness;
namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExportHarness& h = ExportHarness::instance();
    h.resetDevice();
    const std::uint16_t db = DbGetHandle("VMEventLog");
    constexpr std::size_t kBody = jvm::kRingRecordBytes - 4;
    for (std::uint32_t slot = 0; slot < jvm::kRingSlots && slot * kBody < size; ++slot) {
        const std::uint16_t record = h.newRecord(db, jvm::kRingRecordBytes);
        std::uint8_t* bytes = h.recordBytes(record);
        const std::uint32_t tag = 0xFFFFEEE0 + slot;
        std::memcpy(bytes, &tag, 4);
        std::memcpy(bytes + 4, data + slot * kBody, std::min(kBody, size - slot * kBody));
    }
    if (tarnel::jvm::test::createVmOverFakes() != 0) std::abort();
    char text[256];
    const std::uint32_t count = jvm::vmEventLogCount();
    for (std::uint32_t i = 0; i <= count; ++i) jvm::vmEventLogEntryText(i, text, sizeof text);
    jvm::vmEventLogAdd(1, 0, "after", 5, 0);
    jvm::vmForgetInstance();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {

// A ring written by the log itself: records with sequence numbers, entries
// and continuation markers.
std::string entry(const std::string& data) {
    std::string e(15, '\0');
    const std::uint16_t length = static_cast<std::uint16_t>(data.size() + 15);
    std::memcpy(e.data(), &length, 2);
    return e + data;
}

std::string body(std::uint32_t sequence, const std::string& entries, bool continues) {
    std::string b(4, '\0');
    std::memcpy(b.data(), &sequence, 4);
    b += entries;
    if (continues) b += std::string(2, '\0');
    b.resize(1048, '\xFF');
    return b;
}

} // namespace

int main(int argc, char** argv) {
    const std::string one = body(0, entry("System Startup") + entry("VM:INITo=1"), false);
    const std::string two = body(3, entry(std::string(900, 'x')), true) + body(4, entry("next"), false);
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", one, two, two + one});
}
#endif
