/*
 * Ties native-method stubs to rows of the VM's native table by writing a row index into bytes 2
 * and 3 of each stub. The module-wide function finds the stubs, from the native-method list in
 * layout 0 and otherwise by the first code byte of each method, and hands them one by one to the
 * single-method binder. That binder scans the table from row 0 with a fresh scan state, since a
 * row may leave out its package or class and rely on the rows before it.
 */
#include "jvm/linker/NativeBinding.h"

#include "jvm/core/NativeTable.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/TypeLists.h"
#include "jvm/linker/VirtualTables.h"

#include <cstring>
#include <string_view>

namespace tarnel::jvm {

namespace {

// The package and class remembered from the earlier rows of one scan.
struct ScanState {
    std::string_view package, cls;
    bool havePackage = false, haveClass = false;
};

std::string_view nextString(const char*& at) {
    const std::string_view s(at);
    at += s.size() + 1;
    return s;
}

// The state is updated before anything is compared, so a row that does not match still passes its
// package and class on to later rows. The signature is converted last, only for a row whose three
// names agree.
bool rowMatches(VmInstance* vm, VmModule* m, const std::uint8_t* record, std::uint32_t classIndex,
                std::uint32_t codeOffset, ScanState* state) {
    const char* at = reinterpret_cast<const char*>(record);
    const std::string_view package = nextString(at), cls = nextString(at), method = nextString(at);
    if (!package.empty()) {
        state->package = package;
        state->havePackage = true;
        state->haveClass = false;
    }
    if (!cls.empty()) {
        state->cls = cls;
        state->haveClass = true;
    }
    if (!state->havePackage || !state->haveClass) return false;
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const std::uint32_t d = ds.classDescriptor(classIndex);
    const auto ownPackage = ds.name(ds.u16(d + cdesc::kPackageName)), ownClass = ds.name(ds.u16(d + cdesc::kClassName));
    if (!ds.ok() || !ownPackage || !ownClass || *ownPackage != state->package || *ownClass != state->cls) return false;
    const auto info = vmReadMethodInfo(vm, m, codeOffset);
    if (!info) return false;
    const auto name = ds.name(info->name);
    if (!name || *name != method) return false;
    const auto own = ds.typeList(info->signature);
    if (!own) return false;
    // The three name reads left `at` just past the method name's terminator, where the text
    // signature starts.
    const auto encoded = vmEncodeTextSignature(vm, m, reinterpret_cast<const std::uint8_t*>(at));
    return encoded && vmTypesEqual(*encoded, m, m, *own);
}

} // namespace

bool vmBindNative(VmInstance* vm, VmModule* m, std::span<std::uint8_t> code, bool reset, std::uint32_t classIndex,
                  std::uint32_t codeOffset) {
    // Comparing the offset first keeps the subtraction from wrapping. With 10 bytes of code,
    // offset 6 is the last one accepted, as 10 - 6 = 4.
    if (codeOffset > code.size() || code.size() - codeOffset < 4) return false;
    std::uint32_t index = kUnboundNative;
    if (!reset) {
        vmPollHook(vm);
        ScanState state;
        const auto* rows = static_cast<const NativeRow*>(vm->nativeTable);
        for (std::uint32_t row = 0; rows && rows[row].function; ++row) {
            // A row with a function but no name record is skipped without touching the state, yet
            // it still counts in the row index.
            if (rows[row].name &&
                rowMatches(vm, m, static_cast<const std::uint8_t*>(rows[row].name), classIndex, codeOffset, &state)) {
                index = row;
                break;
            }
        }
        vmPollHook(vm);
    }
    code[codeOffset + 2] = static_cast<std::uint8_t>(index);
    code[codeOffset + 3] = static_cast<std::uint8_t>(index >> 8);
    return true;
}

VmStatus vmBindModuleNatives(VmInstance* vm, VmModule* m, std::span<std::uint8_t> code, bool reset, bool* hasNatives) {
    *hasNatives = false;
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    if (ds.layout() == 0) {
        const auto list = ds.nativeMethodList();
        if (!list) return ds.status();
        OffsetList offsets(ds, *list);
        while (const auto offset = offsets.next()) {
            *hasNatives = true;
            const auto cls = vmClassAtCodeOffset(vm, m, *offset);
            // An offset that belongs to no class fails the whole module, while a method without a
            // matching row does not: vmBindNative still returns true for it.
            if (!cls || !vmBindNative(vm, m, code, reset, *cls, *offset)) return kLinkFailed;
        }
        return ds.status();
    }
    const bool ok = vmForEachMethod(ds, code.size(), [&](std::uint32_t c, std::uint32_t offset) {
        if (code[offset] < kFirstNativeStub || code[offset] > kLastNativeStub) return true;
        *hasNatives = true;
        return vmBindNative(vm, m, code, reset, c, offset);
    });
    return ok ? status::kOk : kLinkFailed;
}

} // namespace tarnel::jvm
