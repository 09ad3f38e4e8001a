// Fuzz target of the linker's data-section reader: the input is a data
// section; every field, list, table and name it points at is read the way
// the linker's passes read them. Reads past the section must fail the reader
// (status 61), never touch a byte outside it (the sanitizer build checks);
// a reader that reports success on a cut list aborts (a finding). Built
// plainly it runs the files named on its command line, or `--random N`
// mutations of the fixture modules' data sections.
#include "jvm/linker/DataSection.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include "FuzzMain.h"

#include <cstdio>
#include <cstdlib>

using namespace tarnel::jvm;

namespace {

void readList(const DataSectionReader& ds, std::uint32_t at) {
    OffsetList list(ds, at);
    std::uint32_t steps = 0;
    while (list.next()) {
        if (++steps > ds.size() + 1) {
            std::fprintf(stderr, "data section: an offset list longer than its section\n");
            std::abort();
        }
    }
    if (ds.ok() && list.nextEntryStart() > ds.size() + 1) {
        std::fprintf(stderr, "data section: an offset list ends outside its section\n");
        std::abort();
    }
}

void readClass(const DataSectionReader& ds, std::uint32_t d) {
    ds.name(ds.u16(d + descfield::kPackage));
    ds.name(ds.u16(d + descfield::kName));
    ds.laidOut(d);
    for (EntryRun run : {ds.virtualMethods(d), ds.instanceMethods(d), ds.staticMethods(d), ds.interfaces(d)})
        for (std::uint32_t i = 0; i < run.count && ds.ok(); ++i) ds.u16(run.start + 2 * i);
    const EntryRun fields = ds.instanceFields(d);
    for (std::uint32_t i = 0; i < fields.count && ds.ok(); ++i) {
        ds.name(ds.u16(fields.start + 4 * i));
        ds.typeList(ds.u16(fields.start + 4 * i + 2));
        ds.twoWordField(ds.u16(fields.start + 4 * i + 2));
    }
    const EntryRun statics = ds.staticFields(d);
    for (std::uint32_t i = 0; i < statics.count && ds.ok(); ++i) ds.typeList(ds.u16(statics.start + 6 * i + 2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataSectionReader ds({data, size});
    for (std::uint32_t slot = 0; slot < ds.importCount(); ++slot) {
        ds.name(ds.importName(slot));
        ds.importTimestamp(slot);
    }
    for (EntryRun names : {ds.siblingNames(), ds.aliasNames()})
        for (std::uint32_t i = 0; i < names.count && ds.ok(); ++i) ds.name(ds.u16(names.start + 2 * i));
    for (std::uint32_t c = 0; c < ds.classCount() && ds.ok(); ++c) readClass(ds, ds.classDescriptor(c));
    const EntryRun refs = ds.classRefs();
    for (std::uint32_t i = 0; i < refs.count && ds.ok(); ++i) ds.name(ds.u16(refs.start + 8 * i + 4));
    const EntryRun values = ds.staticValues();
    for (std::uint32_t i = 0; i < values.count && ds.ok(); ++i) ds.u32(values.start + 6 * i + 2);
    for (FixupTable table : {FixupTable::kStaticMethod, FixupTable::kMethod, FixupTable::kVirtualMethod,
                             FixupTable::kClassForCode, FixupTable::kClassForData, FixupTable::kInstanceField,
                             FixupTable::kOwnClassField, FixupTable::kStaticField, FixupTable::kModuleSlot}) {
        FixupEntries entries(ds, table);
        while (auto e = entries.next()) {
            ds.u16(e->fields);
            if (e->sites) readList(ds, e->sites);
        }
    }
    if (auto natives = ds.nativeMethodList()) readList(ds, *natives);
    (void)ds.status();
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (std::uint16_t version : {78, 74}) {
        const auto m = tarnel::tools::writeUnlinkedModule(tarnel::jvm::test::libraryModule(version));
        seeds.emplace_back(m.data.begin(), m.data.end());
    }
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds);
}
#endif
