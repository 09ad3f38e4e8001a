// Fuzz target of the NV items: the input is the application store's data
// block as the device left it (header, items, nested policy items); every
// read stays inside the block, and a write over it gives a region that reads
// back the written item.
#include "jvm/host/test/ExportHarness.h"
#include "jvm/natives/NvStore.h"

#include "jvm/crypto/Checksums.h"

#include "FuzzMain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using tarnel::jvm::test::ExportHarness;
namespace jvm = tarnel::jvm;

namespace {

// Inside the store's data block, or a failure.
void checkInside(const std::uint8_t* p, std::uint32_t length) {
    const std::uint8_t* begin = ExportHarness::instance().appStore.data();
    if (p && (p < begin || p + length > begin + ExportHarness::kAppStoreBytes)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExportHarness& h = ExportHarness::instance();
    h.resetDevice();
    std::copy(data, data + std::min<std::size_t>(size, ExportHarness::kAppStoreBytes), h.appStore.begin());
    // A checksum that holds, so that the items themselves are exercised too.
    if (size >= jvm::kNvHeaderBytes && (data[0] & 1)) {
        std::uint32_t length = 0;
        std::memcpy(&length, h.appStore.data() + 4, 4);
        if (length <= ExportHarness::kAppStoreBytes - jvm::kNvHeaderBytes) {
            const std::uint32_t magic = jvm::kNvRegionMagic;
            const std::uint32_t crc = ~jvm::crc32Update(0xFFFFFFFFu, h.appStore.data() + 12, static_cast<std::int32_t>(length));
            std::memcpy(h.appStore.data(), &magic, 4);
            std::memcpy(h.appStore.data() + 8, &crc, 4);
        }
    }
    for (std::uint16_t tag : {1, 4, 9, 24, 25, 0xFFFF}) {
        std::uint32_t length = 0;
        checkInside(jvm::nvsReadItem(tag, &length), length);
    }
    std::uint32_t length = 0;
    checkInside(jvm::nvsFindPolicyEntry(24, 25, &length), length);
    std::uint32_t value = 0;
    jvm::nvsReadInt(9, &value);
    if (jvm::nvsWriteInt(2, 0x12345678)) {
        if (!jvm::nvsReadInt(2, &value) || value != 0x12345678) std::abort();
    }
    jvm::nvsWipeItems();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
namespace {

std::string item(std::uint16_t tag, const std::string& bytes) {
    std::string i(4, '\0');
    const auto length = static_cast<std::uint16_t>(bytes.size());
    std::memcpy(i.data(), &tag, 2);
    std::memcpy(i.data() + 2, &length, 2);
    i += bytes;
    i.resize(4 + ((bytes.size() + 3) & ~std::size_t{3}), '\0');
    return i;
}

std::string region(const std::string& items) {
    std::string r(12, '\0');
    const std::uint32_t magic = jvm::kNvRegionMagic;
    const auto length = static_cast<std::uint32_t>(items.size());
    const std::uint32_t crc =
        ~jvm::crc32Update(0xFFFFFFFFu, items.data(), static_cast<std::int32_t>(items.size()));
    std::memcpy(r.data(), &magic, 4);
    std::memcpy(r.data() + 4, &length, 4);
    std::memcpy(r.data() + 8, &crc, 4);
    return r + items;
}

} // namespace

int main(int argc, char** argv) {
    const std::string policy = item(4, item(24, item(25, "rules") + item(3, "x")));
    const std::string plain = region(item(1, std::string(4, '\x0C')) + item(9, std::string(4, '\x03')) + policy);
    std::string longItem = region(item(7, "abc"));
    longItem[14] = '\x7F';  // an item longer than the region
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", plain, longItem, std::string(2048, '\xFF')});
}
#endif
