// Fuzz target of the store's load pass: the input is cut into persistent
// records ({u16 length, bytes}, each at least 8 bytes) and filed into
// "VMPersist" of a fresh VM over the export fakes, with the current
// generation from its first bytes; the walk then reads them against a
// class map that knows a few class ids. Class-table entries get the same
// treatment through the class-id plan of a fixed data section.
#include "jvm/host/ClassTable.h"
#include "jvm/host/PersistentLoad.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include "jvm/core/VmServices.h"

#include <TarnelExports.h>

#include "FuzzMain.h"

#include <cstring>
#include <vector>

using tarnel::jvm::test::ExportHarness;
namespace jvm = tarnel::jvm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ExportHarness& h = ExportHarness::instance();
    h.resetDevice();
    if (jvm::test::createVmOverFakes() != 0) return 0;
    jvm::VmInstance* vm = jvm::vmGlobalInstance();
    jvm::ClassMaps maps;
    maps.grow(8, {});
    for (std::uint16_t id : {1, 4, 5}) maps.modules[id] = 1, maps.indexes[id] = static_cast<std::uint8_t>(id);
    jvm::vmStoreInstallMaps(vm, maps);
    std::uint32_t current = 0x100;
    if (size >= 2) current = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8;
    std::uint32_t root = 0;
    jvm::vmCreatePersistentRoot(vm, jvm::kGenerationRootKey, current, &root);
    for (std::size_t at = 2; at + 2 <= size;) {
        const std::size_t length = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        if (length >= 8) {
            const std::uint16_t r = h.newRecord(DbGetHandle("VMPersist"), static_cast<std::uint32_t>(length));
            if (r) std::memcpy(h.recordBytes(r), data + at, length);
        }
        at += length;
    }
    if (jvm::vmStoreLoadRoots() == 0) jvm::vmStoreWalkRecords(vm);

    // The same bytes as a class table against one data section.
    jvm::ClassTableImage table{std::vector<std::uint8_t>(data, data + size / 2),
                               std::vector<std::uint8_t>(data + size / 2, data + size)};
    std::vector<std::uint8_t> ds(0x34 + 2 + 0x28 + 4, 0);
    ds[5] = 1;
    ds[0x34] = 0x36;
    ds[0x36 + 0x16] = 0x80;  // persistable
    ds[0x36 + 0x02] = 0x36 + 0x28;
    ds[0x36 + 0x28] = 255, ds[0x36 + 0x29] = 'C';
    ds[0x36 + 0x00] = 0x36 + 0x28 + 3;
    jvm::vmPlanClassIds(ds.data(), static_cast<std::uint32_t>(ds.size()), 2, table, maps, 0);
    jvm::vmForgetInstance();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    using namespace std::string_literals;
    // Generation 9; a record of generation 3 holding one string of three words.
    const std::string record = "\x14\0" "\x03\0\0\0\0\0\0\0" "\x03\x80\x02\0\x03\0\0\x48" "\0\0\0\0"s;
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, {"", "\x09\0"s + record, "\x09\0"s + record + record});
}
#endif
