#include "jvm/core/StringIntern.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"

#include <algorithm>

namespace tarnel::jvm {

namespace {

bool isCompactString(const VmInstance* vm, ObjectRef s) {
    return vmRefHandle(s) != 0 && vmObjectIsString(vmRefToHeader(vm, s));
}

// The elements first..first+count-1 of a string or array of one- or
// two-byte elements, in the runs that lie contiguously in one block (the
// whole array, or one piece of a pieced one), so that a loop over them
// resolves the array once per run rather than once per element. The range
// lies inside the array.
class Run {
public:
    Run(VmInstance* vm, ObjectRef array, std::uint32_t first, std::uint32_t count)
        : vm_(vm), array_(array), shift_(vmElementSizeShift(vmRefToHeader(vm, array))), next_(first), left_(count) {}

    // Steps to the next run; false when none is left.
    bool next() {
        if (left_ == 0) return false;
        std::uint32_t bytes = 0;
        at_ = vmArrayElementRange(vm_, array_, next_ << shift_, &bytes);
        elements = std::min(left_, bytes >> shift_);
        if (elements == 0) return false;
        next_ += elements;
        left_ -= elements;
        return true;
    }
    // Element i of the run.
    std::uint32_t at(std::uint32_t i) const { return shift_ ? rdU16(at_ + 2 * i) : at_[i]; }

    std::uint32_t elements = 0;  // in the run

private:
    VmInstance* vm_;
    ObjectRef array_;
    std::uint32_t shift_, next_, left_;
    const std::uint8_t* at_ = nullptr;
};

bool sameText(VmInstance* vm, ObjectRef a, ObjectRef b) {
    const std::uint32_t n = vmStringLength(vm, a);
    return vmStringLength(vm, b) == n && vmArrayRangesEqual(vm, a, 0, b, 0, n);
}

} // namespace

std::uint32_t vmStringLength(const VmInstance* vm, ObjectRef s) { return vmObjectLength(vmRefToHeader(vm, s)); }

std::uint32_t vmStringElement(VmInstance* vm, ObjectRef s, std::uint32_t i) {
    const std::uint32_t shift = vmElementSizeShift(vmRefToHeader(vm, s));
    const std::uint8_t* e = vmArrayElementPtr(vm, s, i << shift);
    return shift ? rdU16(e) : *e;
}

std::uint32_t vmStringHash(VmInstance* vm, ObjectRef s) { return vmArrayRangeHash(vm, s, 0, vmStringLength(vm, s)); }

std::uint32_t vmArrayRangeHash(VmInstance* vm, ObjectRef array, std::uint32_t first, std::uint32_t count) {
    const std::uint32_t length = vmStringLength(vm, array);
    Run run(vm, array, first, first < length ? std::min(count, length - first) : 0);
    std::uint32_t hash = 0;
    while (run.next())
        for (std::uint32_t i = 0; i < run.elements; ++i) hash = hash * 31 + run.at(i);
    return hash;
}

bool vmArrayRangesEqual(VmInstance* vm, ObjectRef a, std::uint32_t aFirst, ObjectRef b, std::uint32_t bFirst,
                        std::uint32_t count) {
    const auto fits = [&](ObjectRef array, std::uint32_t first) {
        const std::uint32_t length = vmStringLength(vm, array);
        return first <= length && count <= length - first;
    };
    if (!fits(a, aFirst) || !fits(b, bFirst)) return false;
    Run ra(vm, a, aFirst, count), rb(vm, b, bFirst, count);
    std::uint32_t i = 0, j = 0;  // the next element of each run
    for (std::uint32_t done = 0; done < count;) {
        if (i == ra.elements) {
            if (!ra.next()) return false;
            i = 0;
        }
        if (j == rb.elements) {
            if (!rb.next()) return false;
            j = 0;
        }
        const std::uint32_t n = std::min(ra.elements - i, rb.elements - j);
        for (std::uint32_t k = 0; k < n; ++k)
            if (ra.at(i + k) != rb.at(j + k)) return false;
        i += n;
        j += n;
        done += n;
    }
    return true;
}

ObjectRef vmInternString(VmThread* t, ObjectRef s) {
    VmInstance* vm = t->vm;
    if (!isCompactString(vm, s)) return s;
    if (vmStringLength(vm, s) == 0) {
        if (vm->emptyString == 0) vm->emptyString = s;
        return vm->emptyString;
    }
    ObjectRef& head = vm->internTable[vmStringHash(vm, s) & 0xFF];
    for (ObjectRef node = head; node != 0;) {
        const std::uint8_t* words = vmRefToAddress(vm, node);
        const ObjectRef other = rdU32(words);
        if (other == s || sameText(vm, other, s)) return other;
        node = rdU32(words + 4);
    }
    const ClassRef nodeClass = vmWellKnownClass(vm, WellKnownClass::kInternNode);
    if (nodeClass == kNoClass) return 0;
    VmPin pin(vm, s);
    const ObjectRef node = vmAllocObject(t, vm, nodeClass, false);
    if (!node) return 0;
    std::uint8_t* words = vmMakeWritable(vm, node);
    if (!words) return 0;
    // For strings header bit 21 marks an interned one; constants in flash carry it already.
    if (!vmHeaderBit(vmRefToHeader(vm, s), hdr::kNoGroup)) {
        std::uint8_t* data = vmMakeWritable(vm, s);
        if (!data) return 0;
        vmSetHeaderBit(data - 8, hdr::kNoGroup);
    }
    wrU32(words, s);
    wrU32(words + 4, head);
    vm->internedCount += 1;
    head = node;
    return s;
}

ObjectRef vmEmptyString(VmThread* t) {
    VmInstance* vm = t->vm;
    if (vm->emptyString == 0) {
        const ObjectRef s = vmMakeStringFromText(t, vm, "", 0, false);
        if (s == 0) return 0;
        vm->emptyString = s;
    }
    return vm->emptyString;
}

ObjectRef vmNewFlashObject(VmThread* t, VmModule* m, std::uint32_t offset, bool asString) {
    VmInstance* vm = t->vm;
    const ObjectRef ref = vmNewHandle(vm, t);
    if (!ref) return 0;
    // The image's header lies at the data offset; the data section starts 8
    // bytes into the module's data record and the entry locates the object's data.
    const std::uint32_t h = vmRefHandle(ref);
    vm->handles.entries[h] = vmMakeHandleEntry(m->dataRecordHandle, 8 + offset + 8);
    vm->handles.states[h] = static_cast<std::uint8_t>((vm->handles.states[h] & ~hstate::kKindMask) | hstate::kKindModuleConstant);
    if (!asString) return ref;
    if (vmObjectLength(vmRefToHeader(vm, ref)) == 0) {
        if (vm->emptyString == 0) vm->emptyString = ref;
        return vm->emptyString;
    }
    return vmByteArrayToString(t, vm, ref, true);
}

} // namespace tarnel::jvm
