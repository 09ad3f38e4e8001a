// A hand-built module for the verifier's tests and fuzz driver: the code
// record and data section written byte by byte, the class descriptors held
// as records, and a `VerifierModule` over them that can move both blocks at
// every allocation and fail a chosen allocation.
//
// Layout of the data section: the 54-byte header with the class-offset and
// import lists; a block of fixed size holding the names from its start and
// the static initial values at its end; a type-list region of fixed size
// (padded with empty lists); four class references; the fixup tables, all
// empty, at the end.
#pragma once

#include "jvm/linker/Verifier.h"
#include "jvm/linker/VerifierModule.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

inline constexpr std::uint16_t kOwnModule = 1;
inline constexpr std::uint16_t kNamesStart = 72;
inline constexpr std::uint16_t kNamesBlock = 512; // the names, then the static initial values at its end
inline constexpr std::uint16_t kTypesStart = kNamesStart + kNamesBlock;
inline constexpr std::uint16_t kTypesSize = 160;
inline constexpr std::uint16_t kClassRefsStart = kTypesStart + kTypesSize; // four 8-byte class references
inline constexpr std::uint16_t kClassRefCount = 4;
enum ClassIndex : std::uint8_t { kObject, kString, kClassClass, kThrowable, kTest, kClassCount };
// Every class reserves two static slots, behind the declared statics.
inline constexpr std::uint16_t kReservedStatics = 2 * kClassCount;

inline std::uint16_t localRef(std::uint8_t slot, std::uint8_t cls) { return std::uint16_t(slot | cls << 8); }

struct MethodDraft {
    std::string name = "run";
    std::vector<std::uint8_t> params{0};       // encoded type lists
    std::vector<std::uint8_t> returns{0x1A};   // void
    std::uint16_t flags = 0x11;                // public static
    std::uint16_t locals = 0, paramWords = 0, maxStack = 0;
    std::vector<std::uint8_t> code{221, 31};   // enter_compact, return_void
    bool longForm = false;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> typeMap; // pc (relative), list (empty = 0xFFFF)
    std::vector<std::array<std::uint16_t, 4>> handlers;                      // relative start, end, target; catch ref
};

class ModuleBuilder {
public:
    ModuleBuilder() {
        classes.resize(kClassCount);
        const char* names[] = {"Object", "String", "Class", "Throwable", "Test"};
        const std::uint16_t javaLang = name("java/lang");
        for (unsigned i = 0; i < kClassCount; ++i) {
            VerifierClass& c = classes[i];
            c.module = kOwnModule;
            c.name = name(names[i]);
            c.packageName = i == kTest ? name("") : javaLang;
            c.flags = 1;
            c.superclass = i == kObject ? 0xFFFF : localRef(0, kObject);
            c.instanceWords = 0;
        }
        for (auto& ref : classRefs) ref = {0, javaLang, classes[kObject].name, localRef(0, kObject)};
        importName = name("test");
        importVersion = name("");
    }

    std::uint16_t name(const std::string& text) {
        const std::uint16_t at = std::uint16_t(names_.size());
        names_.insert(names_.end(), text.begin(), text.end());
        names_.push_back(0);
        return std::uint16_t(namesStart() + at);
    }
    std::uint16_t types(const std::vector<std::uint8_t>& list) {
        for (std::size_t at = 0; at + list.size() <= typesUsed_; ++at)
            if (std::equal(list.begin(), list.end(), types_.begin() + long(at))) return std::uint16_t(kTypesStart + at);
        const std::uint16_t at = std::uint16_t(kTypesStart + typesUsed_);
        for (std::uint8_t b : list) types_.at(typesUsed_++) = b;
        return at;
    }
    static std::uint16_t namesStart() { return kNamesStart; }
    // A constant image in the names block, as the writer lays one out: the
    // size in words and the kind word (array bit 30, element type in bits
    // 17-20, the length below), then the data; its offset names it.
    std::uint16_t constant(std::uint32_t kind, const std::vector<std::uint8_t>& data) {
        while ((namesStart() + names_.size()) % 4 != 0) names_.push_back(0);
        const std::uint16_t at = std::uint16_t(namesStart() + names_.size());
        const std::size_t padded = (data.size() + 3) & ~std::size_t(3);
        for (const std::uint32_t word : {std::uint32_t((8 + padded) / 4), kind})
            for (int i = 0; i < 4; ++i) names_.push_back(std::uint8_t(word >> (8 * i)));
        names_.insert(names_.end(), data.begin(), data.end());
        names_.resize(names_.size() + padded - data.size(), 0);
        return at;
    }

    // Appends a method to class `cls` (0 virtual, 1 other instance, 2 static
    // list); answers its code offset.
    std::uint16_t method(std::uint8_t cls, int list, const MethodDraft& m) {
        const std::size_t mapAt = code_.size();
        const std::size_t headerSize = m.longForm ? 14 : 9;
        const std::uint16_t first = std::uint16_t(mapAt + m.typeMap.size() * 4 + headerSize);
        for (const auto& [pc, l] : m.typeMap) {
            put16(std::uint16_t(first + pc));
            put16(l.empty() ? 0xFFFF : types(l));
        }
        const std::uint16_t nameAt = name(m.name), params = types(m.params), ret = types(m.returns);
        if (m.longForm) {
            put16(nameAt), put16(params), put16(ret), put16(std::uint16_t(m.code.size())), put16(m.flags);
            code_.push_back(std::uint8_t(m.typeMap.size()));
            code_.push_back(std::uint8_t(m.locals)), code_.push_back(std::uint8_t(m.paramWords));
            code_.push_back(std::uint8_t(m.maxStack));
        } else {
            put16(ret), put16(params);
            code_.push_back(std::uint8_t(m.code.size() + 2));
            code_.push_back(std::uint8_t(m.flags));
            put16(nameAt);
            code_.push_back(std::uint8_t(m.maxStack | m.paramWords << 2 | m.locals << 4 | m.typeMap.size() << 6));
        }
        code_.insert(code_.end(), m.code.begin(), m.code.end());
        if (m.flags & 64) {
            for (const auto& h : m.handlers) {
                put16(std::uint16_t(first + h[0])), put16(std::uint16_t(first + h[1]));
                put16(std::uint16_t(first + h[2])), put16(h[3]);
            }
            put16(0xFFFF);
        }
        lastMethod = first;
        auto& c = classes.at(cls);
        (list == 0 ? c.virtualMethods : list == 1 ? c.instanceMethods : c.staticMethods).push_back(first);
        return first;
    }

    std::vector<std::uint8_t> codeRecord() const {
        std::vector<std::uint8_t> r(44, 0);
        auto at16 = [&](std::size_t o, std::uint16_t v) { r[o] = std::uint8_t(v), r[o + 1] = std::uint8_t(v >> 8); };
        auto at32 = [&](std::size_t o, std::uint32_t v) { at16(o, std::uint16_t(v)), at16(o + 2, std::uint16_t(v >> 16)); };
        at32(0, 0xFFFFC0DE), at32(12, 0x40000000), at16(24, maxSlots), at16(26, 0xFFFF);
        at32(28, 0xFFFFFFFF), at32(32, 0xFFFFFFFF), at16(36, version), at16(38, std::uint16_t(code_.size()));
        at16(40, std::uint16_t(dataSection().size()));
        r.insert(r.end(), code_.begin(), code_.end());
        r.insert(r.end(), 16, 0); // whatever follows the code in the record
        if (patchCode) patchCode(r);
        return r;
    }

    std::vector<std::uint8_t> dataSection() const {
        std::vector<std::uint8_t> d(kNamesStart, 0);
        auto at16 = [&](std::size_t o, std::uint16_t v) { d[o] = std::uint8_t(v), d[o + 1] = std::uint8_t(v >> 8); };
        d[1] = layout;
        d[4] = 1, d[5] = kClassCount;
        at16(6, std::uint16_t(52 + 2 * kClassCount + 4));
        at16(52 + 2 * kClassCount, importName), at16(54 + 2 * kClassCount, importVersion);
        for (unsigned i = 0; i < 2; ++i)
            for (unsigned w = 0; w < 3; ++w) at16(40 + 6 * i + 2 * w, entryPoints[i][w]);
        std::vector<std::uint8_t> block(names_);
        const std::size_t staticsBytes = staticValues.size() * 6;
        if (block.size() + staticsBytes > kNamesBlock) throw std::length_error("names and statics overflow their block");
        block.resize(kNamesBlock - staticsBytes, 0);
        for (const auto& [slot, value] : staticValues) {
            block.push_back(std::uint8_t(slot)), block.push_back(std::uint8_t(slot >> 8));
            for (int shift = 0; shift < 32; shift += 8) block.push_back(std::uint8_t(value >> shift));
        }
        d.insert(d.end(), block.begin(), block.end());
        d.insert(d.end(), types_.begin(), types_.end());
        for (const auto& ref : classRefs)
            for (std::uint16_t word : ref) d.push_back(std::uint8_t(word)), d.push_back(std::uint8_t(word >> 8));
        const std::uint16_t end = std::uint16_t(d.size());
        at16(8, kNamesStart), at16(10, std::uint16_t(kTypesStart - staticsBytes)), at16(12, kTypesStart);
        at16(14, kTypesStart), at16(16, kClassRefsStart), at16(18, kClassRefsStart);
        for (std::size_t w = 20; w <= 36; w += 2) at16(w, end);
        if (layout != 0) at16(28, at16Value(d, 6)); // the alias list: empty
        at16(38, std::uint16_t(statics + kReservedStatics));
        if (patchData) patchData(d);
        return d;
    }
    static std::uint16_t at16Value(const std::vector<std::uint8_t>& d, std::size_t o) {
        return std::uint16_t(d[o] | d[o + 1] << 8);
    }

    std::vector<VerifierClass> classes;
    std::uint16_t version = 78;
    std::uint8_t layout = 5;
    std::uint16_t maxSlots = 16;
    std::uint16_t statics = 8; // slots of the declared statics
    std::uint16_t lastMethod = 0;
    std::array<std::array<std::uint16_t, 4>, kClassRefCount> classRefs; // {module slot, package, name, LocalClassRef}
    std::uint16_t importName = 0, importVersion = 0;
    std::array<std::array<std::uint16_t, 3>, 2> entryPoints{};         // {class reference, name, type list}
    std::vector<std::pair<std::uint16_t, std::uint32_t>> staticValues;  // {static slot, value}
    std::function<void(std::vector<std::uint8_t>&)> patchCode, patchData;

private:
    void put16(std::uint16_t v) { code_.push_back(std::uint8_t(v)), code_.push_back(std::uint8_t(v >> 8)); }
    std::vector<std::uint8_t> code_;
    std::vector<std::uint8_t> names_;
    std::vector<std::uint8_t> types_ = std::vector<std::uint8_t>(kTypesSize, 0);
    std::size_t typesUsed_ = 0;
};

// The module as the verifier sees it.
class TestModule : public VerifierModule {
public:
    TestModule(std::vector<std::uint8_t> code, std::vector<std::uint8_t> data, std::vector<VerifierClass> classes)
        : classes_(std::move(classes)) {
        codeBytes_ = std::move(code);
        dataBytes_.assign(8, 0xDA);
        dataBytes_.insert(dataBytes_.end(), data.begin(), data.end());
        place(VerifierBlock::Code);
        place(VerifierBlock::Data);
    }
    explicit TestModule(const ModuleBuilder& b) : TestModule(b.codeRecord(), b.dataSection(), describe(b)) {}

    // The classes with their reserved static pairs behind the declared
    // statics, and descriptors whose list offsets fit their lists (unless a
    // case set them).
    static std::vector<VerifierClass> describe(const ModuleBuilder& b) {
        std::vector<VerifierClass> classes = b.classes;
        for (std::size_t i = 0; i < classes.size(); ++i) {
            VerifierClass& c = classes[i];
            c.staticBase = std::uint16_t(b.statics + 2 * i);
            if (c.descriptor == 0) c.descriptor = 56;
            if (c.tables[0] != 0) continue;
            const std::size_t sizes[] = {2 * c.virtualMethods.size(), 2 * c.instanceMethods.size(),
                                         2 * c.staticMethods.size(), 4 * c.instanceFields.size(),
                                         6 * c.staticFields.size(), 2 * c.interfaces.size(), c.instanceFields.size()};
            c.tables[0] = 40;
            for (std::size_t t = 1; t < c.tables.size(); ++t)
                c.tables[t] = std::uint16_t(c.tables[t - 1] + sizes[t - 1]);
        }
        return classes;
    }

    std::span<const std::uint8_t> refetch(VerifierBlock which) override {
        if (moveBlocks) place(which);
        return which == VerifierBlock::Code ? std::span<const std::uint8_t>(code_.get(), codeBytes_.size())
                                            : std::span<const std::uint8_t>(data_.get(), dataBytes_.size());
    }
    bool allocationFails() override { return ++allocations == failAllocation; }
    std::uint16_t moduleIndex() override { return kOwnModule; }
    unsigned classCount() override { return unsigned(classes_.size()); }
    const VerifierClass* classAt(VerifierClassRef ref) override {
        if (ref >> 16 != kOwnModule || (ref & 0xFFFF) >= classes_.size()) return nullptr;
        return &classes_[ref & 0xFFFF];
    }
    bool hasGeneralSignature() override { return signedModule; }
    int resolveLocalClass(std::uint16_t, std::uint16_t ref, VerifierClassRef& out) override {
        const std::uint8_t slot = ref & 0xFF, cls = std::uint8_t(ref >> 8);
        out = kVerifierNoClass;
        if (slot == 255) return 0;
        if (slot > 0) return 508;
        out = VerifierClassRef(kOwnModule) << 16 | cls;
        return 0;
    }
    int selectModule(std::uint8_t slot, std::uint16_t& module) override {
        if (slot > 0) return 944;
        module = kOwnModule;
        return 0;
    }
    std::span<const std::uint8_t> moduleCode(std::uint16_t) override { return {}; }
    std::span<const std::uint8_t> moduleData(std::uint16_t) override { return {}; }
    VerifierClassRef wellKnownClass(VerifierWellKnown which) override {
        if (which == missingWellKnown) return kVerifierNoClass;
        return VerifierClassRef(kOwnModule) << 16 | static_cast<unsigned>(which);
    }
    bool isSibling(std::uint16_t) override { return false; }
    int virtualMethod(VerifierClassRef cls, unsigned index, VerifierMethodRef& out) override {
        if (index >= vtable.size()) {
            // An abstract class finds a method by its slot numbers: none here.
            const VerifierClass* c = classAt(cls);
            return c && (c->flags & 16) ? 2434 : 2432;
        }
        out = vtable[index];
        return 0;
    }

    bool moveBlocks = false;
    bool signedModule = false;
    int failAllocation = -1;
    int allocations = 0;
    std::optional<VerifierWellKnown> missingWellKnown;
    std::vector<VerifierMethodRef> vtable;

private:
    // Gives a block fresh memory, so a pointer kept across an allocation
    // points at freed bytes.
    void place(VerifierBlock which) {
        auto& bytes = which == VerifierBlock::Code ? codeBytes_ : dataBytes_;
        auto& block = which == VerifierBlock::Code ? code_ : data_;
        block = std::make_unique<std::uint8_t[]>(bytes.size() + 1);
        if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> codeBytes_, dataBytes_;
    std::unique_ptr<std::uint8_t[]> code_, data_;
    std::vector<VerifierClass> classes_;
};

// ---- helpers the verifier's tests share -------------------------------------------------

struct Outcome {
    int number;
    std::uint16_t pc;
    bool outOfMemory;
};

// A module-level fault: what `build` changes in a module, and the number of
// the file check and of the link check.
struct StructuralRow {
    const char* fault;
    std::function<void(ModuleBuilder&)> build;
    int fileNumber; // 0 = passes
    int linkNumber;
};

// The numbers the verifier's fault rows expect, gathered from every row
// table before the tests run. Each row's test asserts that its module gives
// its number, so a number here is one that some module reaches.
inline std::set<int>& rowNumbers() {
    static std::set<int> numbers;
    return numbers;
}
// Adds the numbers `numbersOf` gives for each row of `rows` (0, a module
// that passes, is no error number).
template <class Row, std::size_t N, class NumbersOf>
bool gatherRowNumbers(const Row (&rows)[N], NumbersOf numbersOf) {
    for (const Row& row : rows)
        for (const int number : numbersOf(row))
            if (number != 0) rowNumbers().insert(number);
    return true;
}
inline std::array<int, 2> structuralNumbers(const StructuralRow& row) { return {row.fileNumber, row.linkNumber}; }

// Runs the file check (`link` false) or the link check over `module`.
inline Outcome verifyModule(TestModule& module, bool link) {
    VerifierContext context;
    vmVerifierInit(context, module, link);
    const int number = vmVerifyModule(context);
    const Outcome outcome{number, vmVerifierFailingPc(context), vmVerifierOutOfMemory(context)};
    vmVerifierRelease(context);
    vmVerifierRelease(context); // safe twice
    return outcome;
}

// Runs a check over the module `b` builds; its blocks move at every
// allocation when `move`, and `setup` adjusts it before the run.
inline Outcome verify(const ModuleBuilder& b, bool link, const std::function<void(TestModule&)>& setup = {},
                      bool move = false) {
    TestModule module(b);
    module.moveBlocks = move;
    if (setup) setup(module);
    return verifyModule(module, link);
}

inline void patch16(std::vector<std::uint8_t>& r, std::size_t at, std::uint16_t v) {
    r[at] = std::uint8_t(v), r[at + 1] = std::uint8_t(v >> 8);
}

// The root class's constructor comes first, at code offset 9.
inline constexpr std::uint8_t kRootConstructor = 9;

inline ModuleBuilder withRootConstructor() {
    ModuleBuilder b;
    MethodDraft init;
    init.name = "<init>";
    init.flags = 0x81;
    init.params = {0x37, 0x00, kObject};
    init.paramWords = 1, init.locals = 1;
    if (b.method(kObject, 1, init) != kRootConstructor) throw std::logic_error("root constructor moved");
    return b;
}

inline MethodDraft longBody(std::vector<std::uint8_t> code, std::uint16_t locals = 0, std::uint16_t stack = 2) {
    MethodDraft m;
    m.longForm = true;
    m.code = std::move(code);
    m.locals = locals;
    m.maxStack = stack;
    return m;
}

// A static method of parameters `params` (`words` of them) and result `ret`.
inline MethodDraft returning(MethodDraft m, std::vector<std::uint8_t> params, std::uint16_t words,
                             std::vector<std::uint8_t> ret) {
    m.params = std::move(params);
    m.paramWords = words;
    m.returns = std::move(ret);
    return m;
}

// A static method whose one parameter is an object of class `cls`.
inline MethodDraft taking(std::uint8_t cls, MethodDraft m) {
    return returning(std::move(m), {0x37, 0x00, cls}, 1, {0x1A});
}

// A constructor of class `cls`: receiver `cls`, void.
inline MethodDraft constructorOf(std::uint8_t cls, std::vector<std::uint8_t> code) {
    MethodDraft m = longBody(std::move(code), 1, 2);
    m.name = "<init>";
    m.flags = 0x81;
    m.params = {0x37, 0x00, cls};
    m.paramWords = 1;
    return m;
}

// A constructor of Test.
inline MethodDraft constructor(std::vector<std::uint8_t> code) { return constructorOf(kTest, std::move(code)); }

inline MethodDraft withHandler(MethodDraft m, std::array<std::uint16_t, 4> h) {
    m.flags |= 64;
    m.handlers.push_back(h);
    return m;
}

inline MethodDraft withTypeMap(MethodDraft m, std::uint16_t pc, std::vector<std::uint8_t> list) {
    m.typeMap.emplace_back(pc, std::move(list));
    return m;
}

// A text array (opcode 282) of one constant of the given kind word, which
// `withConstant` places in the names block.
inline std::uint16_t gTextConstant = 0;
inline std::function<void(ModuleBuilder&)> withConstant(std::uint32_t kind, std::vector<std::uint8_t> data) {
    return [kind, data](ModuleBuilder& b) { gTextConstant = b.constant(kind, data); };
}
inline MethodDraft textArray() {
    return longBody({14, 216, 26, 1, 0, std::uint8_t(gTextConstant), std::uint8_t(gTextConstant >> 8), 205, 31}, 0, 1);
}
inline constexpr std::uint32_t kArrayKind = 1u << 30, kByteString = kArrayKind | 1u << 28 | 1u << 27 | 2u << 17;

} // namespace tarnel::jvm::test
