// Fuzz target for the record file system's start-up: each input fills the
// file-system region (erased bytes after the input's end), recovery runs,
// then a few operations walk, add, delete, clean and compact. None may
// crash, loop for ever or touch memory outside the region.
#include "FuzzMain.h"

#include "../FsRig.h"

#include "api/Exports.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace tarnel;

using Fixture = tarnel::testing::FsRig;

Fixture& fixture() {
    static Fixture instance(tarnel::testing::sectors(1024, 8), 0x200000);
    return instance;
}

void exercise(const std::uint8_t* data, std::size_t size) {
    Fixture& f = fixture();
    std::size_t take = std::min(size, f.size);
    if (take != 0) {
        std::memcpy(f.region, data, take);
    }
    std::memset(f.region + take, 0xFF, f.size - take);
    DbRecover();
    std::memset(f.scratch, 'x', 300);
    std::uint32_t scratch = f.scratchAddress();
    std::uint16_t db = DbGetHandle(const_cast<char*>("fuzz"));
    for (std::uint16_t d = DbFindNext(0xFFFF, const_cast<char*>("*")), n = 0; d < 0xFFD0 && n < 300;
         d = DbFindNext(d, const_cast<char*>("*")), ++n) {
        for (std::uint16_t r = DbFirstRec(d), m = 0; r < 0xFFD0 && m < 1300; r = DbNextRec(r), ++m) {
            DbRecSize(r, 0);
        }
    }
    std::uint16_t r = DbAddRec(db, 200, scratch);
    DbReplaceRec(r, 100, f.scratch);
    DbAddRec(0xFFFF, 50, scratch);
    DbDeleteRec(db, r);
    DbDeleteAllOrphans();
    DbCleanOneSector();
    if (size % 3 == 0) {
        DbCompact();
    }
    DbSecure();
    DbRecover();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    // Seeds: an empty file system and one after some use.
    Fixture& f = fixture();
    exercise(nullptr, 0);
    std::string blank(reinterpret_cast<const char*>(f.region), f.size);
    std::uint16_t db = DbGetHandle(const_cast<char*>("seed"));
    for (int i = 0; i < 40; ++i) {
        std::memset(f.scratch, 'a' + i % 26, 120);
        std::uint16_t r = DbAddRec(i % 4 == 0 ? 0xFFFF : db, 60 + i * 3, f.scratchAddress());
        if (i % 3 == 0) {
            DbDeleteRec(i % 4 == 0 ? 0xFFFF : db, r);
        }
    }
    std::string used(reinterpret_cast<const char*>(f.region), f.size);
    return fuzz::runPlainMainOnSeeds(argc, argv, {used, blank});
}
#endif
