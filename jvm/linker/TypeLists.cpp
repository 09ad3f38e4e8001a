/*
 * Measures, builds and compares encoded type lists. A comparison takes both lengths, steps over
 * the header byte and, where wanted, the receiver, then walks the two lists entry by entry and
 * resolves each class reference in its own module, so that different local numbers can still
 * match. Text signatures are converted by looking up their class names and packing the result into
 * one static buffer, which two conversions must not use at the same time.
 */
#include "jvm/linker/TypeLists.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"

#include <array>
#include <cstring>

namespace tarnel::jvm {

// The first byte selects the form. 0x35 has no header and a length of 3; 0x8A is a header for 10
// bytes; 0xC6 followed by 0x45 gives 6 * 16 + 4 = 100. Zero in bits 4-6 counts as length 1, which
// covers the empty list's single 0 byte.
std::optional<std::uint32_t> vmTypeListLengthIn(TypeBytes list) {
    if (list.empty()) return std::nullopt;
    const std::uint8_t b0 = list[0];
    std::uint32_t length = 0;
    if (!(b0 & 0x80)) {
        const std::uint32_t n = (b0 >> 4) & 7;
        length = n ? n : 1;
    } else if (!(b0 & 0x40)) {
        length = b0 & 0x3F;
    } else {
        if (list.size() < 2) return std::nullopt;
        length = (std::uint32_t{b0 & 0x3Fu} << 4) | (list[1] >> 4);
    }
    // A header byte needs a type byte behind it.
    if (length <= vmTypeListFirstTypeByte(b0) || length > list.size()) return std::nullopt;
    return length;
}

// The zeros that end package and class names are stepped over here. A plain search for the first
// zero would stop in the middle of a class entry.
const std::uint8_t* vmSignatureEnd(const std::uint8_t* text) {
    while (*text) {
        const std::uint8_t code = *text++;
        if (vmIsClassTypeCode(code)) {
            text += std::strlen(reinterpret_cast<const char*>(text)) + 1;  // package
            text += std::strlen(reinterpret_cast<const char*>(text)) + 1;  // class
        } else if (code == typecode::kArray) {
            if (!*text++) return text - 1;  // a cut entry ends the list
        }
    }
    return text;
}

namespace {

std::uint32_t classInModule(const VmInstance* vm, const VmModule* m, std::string_view package, std::string_view name) {
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    if (ds.size() == 0) return 0xFFFFFFFF;
    const std::uint32_t classes = ds.classCount();
    for (std::uint32_t i = 0; i < classes && ds.ok(); ++i) {
        const std::uint32_t d = ds.classDescriptor(i);
        if (!ds.ok()) break;
        // A name that cannot be read gives an empty optional, which equals no text, so such a
        // class is passed over.
        if (ds.name(ds.u16(d + descfield::kName)) == name && ds.name(ds.u16(d + descfield::kPackage)) == package)
            return i;
    }
    return 0xFFFFFFFF;
}

std::string_view cText(const std::uint8_t* text) {
    return {reinterpret_cast<const char*>(text), std::strlen(reinterpret_cast<const char*>(text))};
}

// One entry: its code, and for class entries the ClassRef they resolve to.
struct EntryWalk {
    const VmModule* module;
    TypeBytes bytes;
    std::uint32_t at = 0;

    bool done() const { return at >= bytes.size(); }
    // Reads the next entry; false when it is cut.
    bool next(std::uint8_t& code, std::uint32_t& operand) {
        if (at >= bytes.size()) return false;
        // The high nibble is dropped: it carries length bits in a list's first type byte and a
        // repeat count later, and neither may make two entries differ.
        code = bytes[at] & 0x0F;
        operand = 0;
        if (vmIsClassTypeCode(code)) {
            if (bytes.size() - at < 3) return false;
            operand = vmResolveLocalClassRefValue(module, LocalClassRef{bytes[at + 1], bytes[at + 2]});
            at += 3;
        } else if (code == typecode::kArray) {
            if (bytes.size() - at < 2) return false;
            operand = bytes[at + 1];  // dimensions; the element type is the next entry
            at += 2;
        } else {
            at += 1;
        }
        return true;
    }
};

} // namespace

ClassRef vmFindClassByPackedNames(const VmInstance* vm, const VmModule* m, const std::uint8_t* package,
                                  const std::uint8_t* name) {
    const std::string_view p = cText(package), n = cText(name);
    const std::uint32_t own = classInModule(vm, m, p, n);
    if (own != 0xFFFFFFFF) return vmMakeClassRef(m->moduleIndex, own);
    // An own class wins over an imported one of the same names, and among the imports the lowest
    // slot wins.
    for (std::uint32_t slot = 0; slot < m->slotCount; ++slot) {
        const std::uint32_t index = m->slotIndexes[slot];
        const VmModule* other = vmModuleTableGet(vm, index);
        if (!other || other == m) continue;
        const std::uint32_t found = classInModule(vm, other, p, n);
        if (found != 0xFFFFFFFF) return vmMakeClassRef(index, found);
    }
    return kNoClass;
}

std::optional<TypeBytes> vmEncodeTextSignature(VmInstance* vm, VmModule* m, const std::uint8_t* text) {
    // One byte in front for a header; the 10-bit form carries its low
    // length bits in the first type byte.
    static std::array<std::uint8_t, kMaxTypeListLength + 1> scratch;
    std::uint8_t* const types = scratch.data() + 1;
    // One byte is kept back for the header: 1022 type bytes and the header make 1023, the largest
    // ten-bit length.
    const std::uint32_t room = kMaxTypeListLength - 1;
    std::uint32_t n = 0;
    auto put = [&](std::uint8_t byte) {
        if (n >= room) return false;
        types[n++] = byte;
        return true;
    };
    while (*text) {
        const std::uint8_t code = *text++;
        if (!put(code)) return std::nullopt;
        if (code == typecode::kArray) {
            if (!*text || !put(*text++)) return std::nullopt;
        } else if (vmIsClassTypeCode(code)) {
            const std::uint8_t* package = text;
            text += std::strlen(reinterpret_cast<const char*>(text)) + 1;
            const std::uint8_t* name = text;
            text += std::strlen(reinterpret_cast<const char*>(text)) + 1;
            const ClassRef c = vmFindClassByPackedNames(vm, m, package, name);
            if (c == kNoClass) return std::nullopt;
            const LocalClassRef local = vmLocalClassRefOf(vm, m, c);
            if (!put(local.slot) || !put(local.classIndex)) return std::nullopt;
        }
    }
    if (n == 0) {
        types[0] = 0;
        return TypeBytes(types, 1);
    }
    if (n < 8) {
        // A count of 1 to 7 fits bits 4-6. The OR relies on the first code having a clear high
        // nibble.
        types[0] = static_cast<std::uint8_t>(types[0] | (n << 4));
        return TypeBytes(types, n);
    }
    // The header counts itself. With 99 type bytes the length is 100, the header becomes 0xC6 and
    // the first type byte gets the high nibble 4. With 62 type bytes the length is 63 and still
    // fits the six-bit form.
    const std::uint32_t length = n + 1;
    if (length <= 63) {
        scratch[0] = static_cast<std::uint8_t>(0x80 | length);
    } else {
        scratch[0] = static_cast<std::uint8_t>(0xC0 | (length >> 4));
        types[0] = static_cast<std::uint8_t>((types[0] & 0x0F) | ((length & 0x0F) << 4));
    }
    return TypeBytes(scratch.data(), length);
}

bool vmTypeEntriesEqual(const VmModule* moduleA, TypeBytes a, const VmModule* moduleB, TypeBytes b) {
    EntryWalk left{moduleA, a}, right{moduleB, b};
    // The loop ends with the left list, so entries left over on the right go unnoticed here. The
    // callers below compare the lengths first.
    while (!left.done()) {
        std::uint8_t codeA = 0, codeB = 0;
        std::uint32_t operandA = 0, operandB = 0;
        if (!left.next(codeA, operandA) || !right.next(codeB, operandB)) return false;
        if (codeA != codeB || operandA != operandB) return false;
    }
    return true;
}

bool vmTypesEqual(TypeBytes listA, const VmModule* moduleA, const VmModule* moduleB, TypeBytes listB) {
    const auto lengthA = vmTypeListLengthIn(listA), lengthB = vmTypeListLengthIn(listB);
    if (!lengthA || !lengthB || *lengthA != *lengthB) return false;
    const std::uint32_t firstA = vmTypeListFirstTypeByte(listA[0]), firstB = vmTypeListFirstTypeByte(listB[0]);
    return vmTypeEntriesEqual(moduleA, listA.subspan(firstA, *lengthA - firstA), moduleB,
                              listB.subspan(firstB, *lengthB - firstB));
}

bool vmSignaturesEqualSkipReceiver(TypeBytes listA, const VmModule* moduleA, const VmModule* moduleB,
                                   TypeBytes listB) {
    const auto lengthA = vmTypeListLengthIn(listA), lengthB = vmTypeListLengthIn(listB);
    if (!lengthA || !lengthB || *lengthA != *lengthB) return false;
    // The receiver takes 3 bytes, its code and a LocalClassRef, so two lists that differ only
    // there compare equal.
    const std::uint32_t restA = vmTypeListFirstTypeByte(listA[0]) + 3, restB = vmTypeListFirstTypeByte(listB[0]) + 3;
    if (restA > *lengthA || restB > *lengthB) return false;
    return vmTypeEntriesEqual(moduleA, listA.subspan(restA, *lengthA - restA), moduleB,
                              listB.subspan(restB, *lengthB - restB));
}

bool vmSignatureRestEquals(TypeBytes signatureA, const VmModule* moduleA, const VmModule* moduleB, TypeBytes listB) {
    const auto lengthA = vmTypeListLengthIn(signatureA), lengthB = vmTypeListLengthIn(listB);
    if (!lengthA || !lengthB) return false;
    const std::uint32_t p = vmTypeListFirstTypeByte(signatureA[0]) + 3;
    if (p > *lengthA) return false;
    if (p == *lengthA) return *lengthB == 1 && listB[0] == 0;
    // For A = 47 01 02 05 the rest is the one byte 05. B = 15 also has length 1, and its high
    // nibble is masked off, so the two match.
    if (*lengthA - p != *lengthB) return false;
    // The rest of A, from its first entry (operands included), against B's
    // entries from its first type byte.
    return vmTypeEntriesEqual(moduleA, signatureA.subspan(p, *lengthA - p), moduleB, listB.first(*lengthB));
}

} // namespace tarnel::jvm
