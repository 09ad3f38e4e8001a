/*
 * Computes two sets of handles from a VM instance, which it only reads: those the roots lead to,
 * and those whose table entry counts as an object. reachableHandles seeds a Walk with the roots
 * and then drains its queue; follow reads one object and passes the references it finds back to
 * add, which marks the handle and queues a reference the first time it appears. Intern chain nodes
 * go straight into the result without being queued, so their fields are read only if something
 * else reaches them.
 */
#include "jvm/core/test/ReachabilityChecker.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"

#include <deque>

namespace tarnel::jvm::test {

namespace {

struct Walk {
    const VmInstance* vm;
    std::set<std::uint32_t> seen;    // handles
    // Kept apart from seen because two members of a group can share a handle and differ only in
    // offset; checking handles alone would skip the second member's fields.
    std::set<std::uint32_t> followed;  // references (group members are named by head and offset)
    std::deque<std::uint32_t> queue;

    bool holdsObject(std::uint32_t handle) const {
        if (handle == 0 || handle >= vm->handles.count) return false;
        const std::uint32_t e = vm->handles.entries[handle];
        return (e & 1u) == 0 && e != kHandleReserved;
    }
    // A reference is a handle above a 14-bit offset: 0x14008 is handle 5, offset 8. Null gives
    // handle 0, which holdsObject refuses, so callers pass fields unchecked.
    void add(std::uint32_t ref) {
        const std::uint32_t handle = ref >> 14;
        if (!holdsObject(handle) || ((ref & 0x3FFF) != 0 && !vmIsValidRef(vm, ref))) return;
        seen.insert(handle);
        if (followed.insert(ref).second) queue.push_back(ref);
    }
    void addIfReference(std::uint32_t word) {
        if (word > 0x3FFF && vmIsValidRef(vm, word)) add(word);
    }
    const std::uint8_t* header(std::uint32_t handle) const { return vmRefToHeader(vm, handle << 14); }

    void follow(std::uint32_t ref) {
        const std::uint8_t* h = vmRefToHeader(vm, ref);
        if (vmObjectInReadOnlyGroup(h)) {  // the group's record lives through its first object, the head
            const std::uint8_t* record = vmChunkAddress(vm, vmHandleChunkId(vm->handles.entries[ref >> 14]));
            add(vmHeaderHandle(record + 8) << 14);
        }
        const std::uint32_t w1 = vmHeaderWord1(h);
        const std::uint8_t* data = h + 8;
        if (w1 & (hdr::kArray | hdr::kPiece)) {
            // The word at data + 4 counts the pieces and their references start at data + 12.
            // Elements are traced later, when each piece is followed.
            if (!(w1 & hdr::kContiguous)) {
                for (std::uint32_t i = 0; i < rdU32(data + 4); ++i) add(rdU32(data + 12 + 4 * i));
                return;
            }
            if (w1 & hdr::kCompactString) return;
            const std::uint32_t type = (w1 >> 17) & 15, length = w1 & 0x1FFFF;
            if (type == jtype::kObject || type == jtype::kArray) {
                for (std::uint32_t i = 0; i < length; ++i) add(rdU32(data + 4 * i));
            } else if ((w1 & hdr::kUntraced) && vmTypeSizeShift(type) > 1) {
                // These words may be plain numbers, so each must pass the validity test. Three
                // 8-byte elements (shift 3) make 24 bytes, hence six words.
                for (std::uint32_t i = 0; i < (length << vmTypeSizeShift(type)) / 4; ++i) addIfReference(rdU32(data + 4 * i));
            }
            return;
        }
        if ((w1 & 0x60100000u) == 0x00100000u) return;  // weak reference: its referent is not followed
        const ClassRef cls = vmClassTableLookup(vm, w1 & 0xFFFF);
        if (cls == kNoClass) return;
        const VmModule* m = vm->moduleTable[cls >> 16];
        if (!m || !m->referenceMaps) return;
        // The map starts with 16-bit offsets indexed by class; each leads to a list of word
        // indexes ending at 255. An entry of 2 means the reference at data + 8.
        for (const std::uint8_t* f = m->referenceMaps + rdU16(m->referenceMaps + 2 * (cls & 0xFF)); *f != 255; ++f)
            add(rdU32(data + 4 * *f));
    }

    void statics(std::uint32_t array) {
        if (!vmIsValidRef(vm, array)) return;
        add(array);
        const std::uint8_t* h = header(array >> 14);
        const std::uint8_t* data = h + 8;
        const std::uint32_t length = vmHeaderWord1(h) & 0x1FFFF;
        for (std::uint32_t i = 0; i < length; ++i) {
            if (vmObjectIsContiguous(h)) {
                addIfReference(rdU32(data + 4 * i));
            } else {
                // Finds the piece that holds word i. With a shift of 8 and a mask of 255, word 70
                // is byte 280: piece 1, offset 24.
                const std::uint32_t byte = 4 * i, shift = rdU16(data + 10), mask = rdU16(data + 8);
                const std::uint32_t piece = rdU32(data + 12 + 4 * (byte >> shift));
                addIfReference(rdU32(vmRefToAddress(vm, piece) + (byte & mask)));
            }
        }
    }
};

} // namespace

std::set<std::uint32_t> reachableHandles(const VmInstance* vm) {
    Walk w{vm, {}, {}, {}};
    w.add(vm->collector.storeRoot);
    w.add(vm->registeredRoot);
    w.add(vm->persistenceLock);
    w.add(vm->emptyString);
    for (ObjectRef r : vm->exceptionCache) w.add(r);
    for (std::uint32_t i = 0; i < vm->keepAliveCount; ++i) w.add(vm->keepAlive[i]);
    for (std::uint32_t i = 1; i < kFirstChunkModule; ++i) {
        const VmModule* m = vm->moduleTable[i];
        if (!m || (m->flags & modflag::kMarkedForRemoval)) continue;
        for (ObjectRef s : m->statics) w.statics(s);
    }
    for (const VmProcess& p : vm->processTable) w.add(p.processObject);
    for (const VmThread* t : vm->threadTable) {
        if (!t) continue;
        for (ObjectRef r : {t->key, t->pendingException, t->waitingOn, t->blockedOn}) w.add(r);
        for (const std::uint32_t* s = t->stackBase; s && s < t->stackTop; ++s) w.addIfReference(*s);
        // A frame with pc 0 ends the chain: its lock object is still added, but its caller is not
        // read.
        for (const VmFrame* f = t->topFrame; f; f = f->pc == 0 ? nullptr : f->caller) w.add(f->lockObject);
    }
    // Chain nodes stay; the strings they name are not kept by them.
    for (ObjectRef node : vm->internTable)
        for (; node != 0 && w.holdsObject(node >> 14); node = rdU32(vmRefToAddress(vm, node) + 4)) w.seen.insert(node >> 14);
    while (!w.queue.empty()) {
        // A full reference with its offset, not a bare handle.
        const std::uint32_t h = w.queue.front();
        w.queue.pop_front();
        w.follow(h);
    }
    return w.seen;
}

// Applies the same entry test as Walk::holdsObject, so on an unchanged instance reachableHandles
// is a subset of this; the difference is garbage.
std::set<std::uint32_t> liveHandles(const VmInstance* vm) {
    std::set<std::uint32_t> out;
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        const std::uint32_t e = vm->handles.entries[h];
        if ((e & 1u) == 0 && e != kHandleReserved) out.insert(h);
    }
    return out;
}

} // namespace tarnel::jvm::test
