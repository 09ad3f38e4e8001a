/*
 * Runs the verifier over a module held only in memory. StoredModule decodes the data record once,
 * in its constructor, into one class entry per descriptor, then answers the verifier's queries
 * from those entries and its own copies of both records. It presents a world of one module, so
 * class references into another module, well-known classes and siblings find nothing. fileCheck
 * joins the two and reads the failing pc from the context that ran the check.
 */
#include "tools/javatrans/FileCheck.h"

#include "jvm/core/VmModule.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/Verifier.h"

namespace tarnel::jvm::javatrans {

namespace {

// The module file as the verifier's file check reads it: the code record as
// stored, the data section behind its record header, and the classes of
// its descriptors.
class StoredModule : public VerifierModule {
public:
    StoredModule(std::vector<std::uint8_t> code, std::vector<std::uint8_t> data) : code_(std::move(code)), data_(std::move(data)) {
        // Reads the member, since the parameter is moved from by now. The record must hold at
        // least its 8 header bytes, or subspan(8) is undefined.
        const DataSectionReader ds(std::span<const std::uint8_t>(data_).subspan(8));
        for (std::uint32_t i = 0; i < ds.classCount(); ++i) {
            const std::uint32_t d = ds.classDescriptor(i);
            VerifierClass c;
            c.module = kModule;
            c.packageName = ds.u16(d + descfield::kPackage);
            c.name = ds.u16(d + descfield::kName);
            c.superclass = ds.u16(d + descfield::kSuper);
            c.flags = ds.u16(d + cdesc::kFlags);
            c.staticInitialiser = ds.u16(d + descfield::kClinit);
            c.constructor = ds.u16(d + descfield::kInit);
            const auto offsets = [&](EntryRun run, std::vector<std::uint16_t>& out) {
                for (std::uint32_t k = 0; k < run.count; ++k) out.push_back(ds.u16(run.start + 2 * k));
            };
            offsets(ds.virtualMethods(d), c.virtualMethods);
            offsets(ds.instanceMethods(d), c.instanceMethods);
            offsets(ds.staticMethods(d), c.staticMethods);
            offsets(ds.interfaces(d), c.interfaces);
            // An instance field entry takes 4 bytes, a static one 6: with statics.start 100, entry
            // 2 is read at 112, 114 and 116.
            const EntryRun fields = ds.instanceFields(d), statics = ds.staticFields(d);
            for (std::uint32_t k = 0; k < fields.count; ++k)
                c.instanceFields.push_back({ds.u16(fields.start + 4 * k), ds.u16(fields.start + 4 * k + 2), 0, 0});
            for (std::uint32_t k = 0; k < statics.count; ++k)
                c.staticFields.push_back({ds.u16(statics.start + 6 * k), ds.u16(statics.start + 6 * k + 2),
                                          ds.u16(statics.start + 6 * k + 4), 0});
            classes_.push_back(std::move(c));
        }
    }
    std::span<const std::uint8_t> refetch(VerifierBlock which) override {
        return which == VerifierBlock::Code ? std::span<const std::uint8_t>(code_) : std::span<const std::uint8_t>(data_);
    }
    std::uint16_t moduleIndex() override { return kModule; }
    unsigned classCount() override { return static_cast<unsigned>(classes_.size()); }
    // A reference holds the module in its high 16 bits and the class index in the low 16:
    // 0x00010002 is class 2 of module 1. The pointer stays valid because classes_ grows only in
    // the constructor.
    const VerifierClass* classAt(VerifierClassRef ref) override {
        if (ref >> 16 != kModule || (ref & 0xFFFF) >= classes_.size()) return nullptr;
        return &classes_[ref & 0xFFFF];
    }
    bool hasGeneralSignature() override { return false; }
    // The low byte 255 means no class; otherwise the high byte is the class index, so 0x0300 gives
    // 0x00010003. The index is not checked here: classAt answers null for one past the table.
    int resolveLocalClass(std::uint16_t, std::uint16_t ref, VerifierClassRef& out) override {
        out = (ref & 0xFF) == 255 ? kVerifierNoClass : (VerifierClassRef(kModule) << 16 | (ref >> 8));
        return 0;
    }
    int selectModule(std::uint8_t, std::uint16_t& module) override {
        module = kModule;
        return 0;
    }
    std::span<const std::uint8_t> moduleCode(std::uint16_t) override { return code_; }
    std::span<const std::uint8_t> moduleData(std::uint16_t) override { return data_; }
    VerifierClassRef wellKnownClass(VerifierWellKnown) override { return kVerifierNoClass; }
    bool isSibling(std::uint16_t) override { return false; }
    std::optional<VerifierMethodRef> virtualMethod(VerifierClassRef, unsigned) override { return std::nullopt; }

private:
    static constexpr std::uint16_t kModule = 1;
    std::vector<std::uint8_t> code_, data_;
    std::vector<VerifierClass> classes_;
};

} // namespace

// `failingPc` is written on success too, as 0, so it must not be null.
int fileCheck(const std::vector<std::uint8_t>& code, const std::vector<std::uint8_t>& data, std::uint16_t* failingPc) {
    StoredModule module(code, data);
    VerifierContext context;
    vmVerifierInit(context, module, false);
    const int error = vmVerifyModule(context);
    *failingPc = error ? vmVerifierFailingPc(context) : 0;
    return error;
}

} // namespace tarnel::jvm::javatrans
