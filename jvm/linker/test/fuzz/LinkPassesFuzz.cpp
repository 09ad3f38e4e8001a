// Fuzz target of the link passes: the input is the data section of the
// library fixture module, installed with its code beside the module it
// imports and run through class resolution, the translation of compiled
// class references, the field and table fixups, instance sizes, reference
// maps, virtual tables, the data pass and its way back, and then the whole
// link of the module on a fresh VM, its unlinked images and the relink check. Every outcome must be a status; the
// sanitizer build checks that no pass reads or writes outside its records. Built plainly it runs the files named on its command
// line, or `--random N` mutations of the fixture's data sections.
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataPass.h"
#include "jvm/linker/FieldFixups.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/RelinkCheck.h"
#include "jvm/linker/TablePasses.h"
#include "jvm/linker/VirtualTables.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"

#include "FuzzMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tarnel::jvm;
using tarnel::jvm::test::FakeHost;

namespace {

const tarnel::tools::UnlinkedModule& base() {
    static const auto m = tarnel::tools::writeUnlinkedModule(test::baseModule());
    return m;
}
const tarnel::tools::UnlinkedModule& library() {
    static const auto m = tarnel::tools::writeUnlinkedModule(test::libraryModule(78));
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeHost& host = FakeHost::instance();
    host.reset();
    VmInstance* vm = host.createVm();
    const auto& b = base();
    const auto& lib = library();
    test::installModule(host, vm, 1, {b.file.data(), 44 + b.code.size()}, b.data);
    VmModule* m = test::installModule(host, vm, 2, {lib.file.data(), 44 + lib.code.size()}, {data, size}, {1});
    if (!m) return 0;
    std::vector<std::uint8_t> section(data, data + size);
    std::vector<std::uint8_t> code(lib.code);
    std::vector<std::uint8_t> out;
    VmStatus s[6] = {vmResolveAllClassRefs(vm, m, section), 0, 0, 0, 0, 0};
    if (s[0] == 0) {
        s[1] = vmTranslateClassRefs(vm, m, section);
        s[2] = vmFixOwnFields(vm, m, section, code, false);
        s[3] = vmFixInstanceFields(vm, m, section, code, false);
        bool natives = false;
        vmFixClassRefs(section, code, false);
        vmFixModuleSlots(section, code, false);
        vmPrepareLayout0Methods(vm, m, section, code, &natives);
    }
    s[4] = vmInstanceSizes(vm, m, section, false) | vmBuildReferenceMaps(vm, m, &out);
    s[5] = vmBuildVTables(vm, m, &out);
    std::uint16_t nextId = 0;
    const ClassRegistrar registrar = [&nextId](const VmModule*, std::uint32_t) { return std::optional(nextId++); };
    if (vmDataPass(vm, m, registrar, &out) == 0) vmUnlinkDataRecord(vm, m, &out);
    // The whole link over the same input, on a fresh VM: a status, whatever the bytes.
    host.reset();
    vm = host.createVm();
    test::installModule(host, vm, 1, {b.file.data(), 44 + b.code.size()}, b.data);
    // A linked module then gives its unlinked images and passes the relink check or names a status.
    if (VmModule* fresh = test::installModule(host, vm, 2, {lib.file.data(), 44 + lib.code.size()}, {data, size}, {1});
        fresh && vmLinkModule(vm, fresh, {registrar}) == 0) {
        vmUnlinkedDataImage(vm, fresh);
        vmUnlinkedCodeImage(vm, fresh);
        std::uint32_t stage = 0;
        vmRelinkCheck(vm, fresh, &stage);
    }
    // LINK_FUZZ_TRACE=1 prints each input's statuses.
    if (std::getenv("LINK_FUZZ_TRACE"))
        std::fprintf(stderr, "%zu bytes: %u %u %u %u %u %u\n", size, s[0], s[1], s[2], s[3], s[4], s[5]);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (std::uint16_t version : {78, 74}) {
        const auto m = tarnel::tools::writeUnlinkedModule(test::libraryModule(version));
        seeds.emplace_back(m.data.begin(), m.data.end());
    }
    // Layout 0 with a class named from the data section: a static's type.
    tarnel::tools::UnlinkedModuleSpec spec = test::libraryModule(74);
    const tarnel::tools::ByteList rootType = tarnel::tools::encodeTypeList({{7, 0, 255, 255}});
    spec.classes[1].statics.push_back({"origin", rootType, 2});
    const auto draft = tarnel::tools::writeUnlinkedModule(spec);
    const auto found = std::search(draft.data.begin(), draft.data.end(), rootType.begin(), rootType.end());
    if (found != draft.data.end()) {
        const auto site = static_cast<std::uint16_t>((found - draft.data.begin()) + (rootType.size() - 2));
        spec.fixup(tarnel::tools::Fixups::kClassForData) = {{0, "", {}, 0, 0, {site}}};
        const auto m = tarnel::tools::writeUnlinkedModule(spec);
        seeds.emplace_back(m.data.begin(), m.data.end());
    }
    return tarnel::fuzz::runPlainMainOnSeeds(argc, argv, seeds);
}
#endif
