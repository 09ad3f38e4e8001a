/*
 * Counts what the VM's memory and handle table hold, and turns those counts, type names and
 * process names into trace lines and a screen page. vmGatherMemoryStats refills the one
 * MemoryStats record inside the VmInstance, and the memory trace and the page format their figures
 * from it right after. The name routines write into caller buffers and cut long text, so the
 * traces can work with fixed stack buffers. The status hook joins the parts: when memory runs out
 * it prints the memory trace, then the largest processes.
 */
#include "jvm/core/MemoryStats.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kPollInterval = 4096;

std::uint32_t freeFlashBytes(const VmInstance* vm) { return vm->host->freeSpace ? vm->host->freeSpace() : 0; }

// An entry with bit 0 set has no object behind it, and neither has the reserved marker; the walks
// below must test this before they ask for an object header.
bool holdsStorage(std::uint32_t entry) { return (entry & 1u) == 0 && entry != kHandleReserved; }

std::string sizeText(std::uint32_t n) {
    char text[24];
    vmSizeText(n, text, sizeof text);
    return text;
}

// Cuts the text to size - 1 bytes and terminates it, so an 8-byte buffer gets at most 7
// characters; a size of 0 writes nothing.
void copyText(const std::string& text, char* buffer, std::size_t size) {
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Package and class names are found through 16-bit offsets into the module's data section, each
// read to at most 128 bytes. The result is empty when the module, the descriptor or the data
// section is absent, and has no leading dot when the package name is empty.
std::string classNameText(const VmInstance* vm, ClassRef cls) {
    const VmModule* m = vmClassRefModule(vm, cls);
    const std::uint8_t* d = vmClassRefDescriptor(vm, cls);
    if (!m || !d || !m->dataSectionHeader) return {};
    const std::uint8_t* ds = vmModuleDataSection(m);
    const auto* package = reinterpret_cast<const char*>(ds + rdU16(d + cdesc::kPackageName));
    const auto* name = reinterpret_cast<const char*>(ds + rdU16(d + cdesc::kClassName));
    std::string out(package, strnlen(package, 128));
    if (!out.empty()) out += ".";
    return out + std::string(name, strnlen(name, 128));
}

// The letter starts each of the three keys: 'R' gives "RA=", "RS=" and "RN=".
std::string groupLine(char letter, const MemoryStatsGroup& g) {
    return std::string(1, letter) + "A=" + sizeText(g.allocated) + "," + letter + "S=" + sizeText(g.objectBytes) + "," +
           letter + "N=" + sizeText(g.count);
}

} // namespace

// The result refers to the record inside the VM, so the next call overwrites what an earlier
// caller still holds. The walk starts at handle 1 and first polls the host at handle 4096.
const MemoryStats& vmGatherMemoryStats(VmInstance* vm) {
    MemoryStats& st = vm->memoryStats;
    st = MemoryStats{};
    for (std::uint32_t h = 1; h < vm->handles.count; ++h) {
        if (h % kPollInterval == 0) vmPollHook(vm);
        const std::uint32_t e = vm->handles.entries[h];
        // A reserved handle counts as allocated but has no object to size, so it adds to
        // h.allocated and to nothing else.
        if (!holdsStorage(e) && e != kHandleReserved) continue;
        st.h.allocated += 1;
        if (e == kHandleReserved) continue;
        const std::uint8_t kind = vm->handles.states[h] & hstate::kKindMask;
        // Constants are only counted; their bytes enter neither c.objectBytes nor h.objectBytes,
        // which sums the RAM and flash chunk objects alone.
        if (kind == hstate::kKindModuleConstant) {
            st.c.count += 1;
        } else if (kind == hstate::kKindRam || kind == hstate::kKindFlashChunk) {
            const std::uint32_t bytes = vmHeaderBlockBytes(vmHandleObjectHeader(e, vm, 0));
            MemoryStatsGroup& g = kind == hstate::kKindRam ? st.r : st.t;
            g.count += 1;
            g.objectBytes += bytes;
            st.h.objectBytes += bytes;
        }
    }
    st.h.count = vm->handles.count;
    // Chunk space is summed by capacity, not by what its objects fill, so T's allocated and object
    // bytes can differ.
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m))
        if (vmModuleFlag(m, modflag::kFlashChunk) && !vmModuleIsListed(m)) st.t.allocated += m->capacity;
    st.r.allocated = vm->transient.used;
    st.r.freeBytes = vm->transient.size - vm->transient.used;
    // Flash is one pool: the three groups show the same free figure, which must not be added up.
    st.t.freeBytes = st.p.freeBytes = st.c.freeBytes = freeFlashBytes(vm);
    st.h.freeBytes = st.h.count - st.h.allocated;
    return st;
}

void vmClassRefFullName(const VmInstance* vm, ClassRef cls, char* buffer, std::size_t size) {
    copyText(classNameText(vm, cls), buffer, size);
}

// The order of the tests matters: the reference must be known valid before its header is read, and
// pieces and strings are named before the plain array test. An array without a type descriptor is
// shown as "<primitive-type>[]".
void vmTypeNameOf(VmInstance* vm, ObjectRef ref, char* buffer, std::size_t size) {
    if (ref == 0) return copyText("<null>", buffer, size);
    if (!vmIsValidRef(vm, ref)) return copyText("<void>", buffer, size);
    const std::uint8_t* h = vmRefToHeader(vm, ref);
    if (vmObjectIsArrayPiece(h)) return copyText("<array-piece>", buffer, size);
    if (vmObjectIsString(h)) return copyText(classNameText(vm, vmWellKnownClass(vm, WellKnownClass::kString)), buffer, size);
    if (!vmHeaderBit(h, hdr::kArray)) return copyText(classNameText(vm, vmObjectClassRef(h, vm)), buffer, size);
    std::string element = "<primitive-type>";
    std::uint32_t dims = 1;
    if (const std::uint8_t* word = vmArrayTypeDescriptor(vm, const_cast<std::uint8_t*>(h))) {
        const std::uint32_t w = rdU32(word);
        // A descriptor that gives 0 dimensions still prints one "[]", since the object is known to
        // be an array.
        dims = std::max<std::uint32_t>(1, vmArrayTypeDimensions(w));
        if (vmArrayTypeElementType(w) == jtype::kObject) element = classNameText(vm, vmClassTableLookup(vm, vmArrayTypeClassId(w)));
    }
    for (std::uint32_t i = 0; i < dims; ++i) element += "[]";
    copyText(element, buffer, size);
}

void vmProcessNameText(VmInstance* vm, char* buffer, std::size_t size, const VmThread* thread) {
    if (size == 0) return;
    // Terminated first, so that every early return below leaves an empty name rather than old
    // bytes.
    buffer[0] = '\0';
    if (!thread) thread = vmCurrentThreadRecord(vm);
    if (!thread) return;
    const ObjectRef process = vm->processTable[thread->processIndex % kMaxProcesses].processObject;
    if (!vmIsValidRef(vm, process) || vmHeaderBit(vmRefToHeader(vm, process), hdr::kArray)) return;
    // The name reference is the second 4-byte field, so the block needs 8 header bytes plus two
    // fields, 16 in all, before the read at offset 4 is within it.
    if (vmHeaderBlockBytes(vmRefToHeader(vm, process)) < 16) return;
    const ObjectRef name = rdU32(vmRefToAddress(vm, process) + 4);
    if (!vmIsValidRef(vm, name) || !vmObjectIsString(vmRefToHeader(vm, name))) return;
    const std::uint32_t n = std::min<std::uint32_t>({vmStringLength(vm, name), 64, static_cast<std::uint32_t>(size - 1)});
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = vmStringElement(vm, name, i);
        // One character becomes one byte: 0xE9 is kept as it is, while 0x416 and 0 become '?', so
        // the name never ends early at a zero.
        buffer[i] = c < 0x100 && c != 0 ? static_cast<char>(c) : '?';
    }
    buffer[n] = '\0';
}

void vmTraceRef(VmInstance* vm, const char* tag, ObjectRef ref) {
    char type[160];
    vmTypeNameOf(vm, ref, type, sizeof type);
    char line[224];
    // The type name takes at most 159 characters and the reference 8 hex digits; with the fixed
    // text that leaves 47 characters of the line for the tag.
    std::snprintf(line, sizeof line, "VM:%sr=%x,t=%s\n", tag, ref, type);
    vmWriteAndLog(vm, line);
}

void vmTraceNumber(VmInstance* vm, const char* tag, std::int64_t value) {
    // The host's formatter may lack 64-bit conversions: the number is
    // written here.
    vmPrintf(vm, "VM:%sv=%s\n", tag, std::to_string(value).c_str());
}

void vmTraceText(VmInstance* vm, const char* tag, const char* text) {
    vmPrintf(vm, "VM:%ss=%.64s\n", tag, text ? text : "");
}

// With a null thread the number is 0, but the name is that of the current thread's process,
// because vmProcessNameText falls back to it.
void vmTraceProcess(VmInstance* vm, const char* tag, const VmThread* thread) {
    char name[72];
    vmProcessNameText(vm, name, sizeof name, thread);
    char line[160];
    std::snprintf(line, sizeof line, "VM:%sv=%u,p=%s\n", tag, thread ? unsigned{thread->index} : 0u, name);
    vmWriteAndLog(vm, line);
}

void vmTraceClassSize(VmInstance* vm, const char* tag, ClassRef cls, std::uint32_t size) {
    char name[160] = "array[]";
    if (cls != kNoClass) vmClassRefFullName(vm, cls, name, sizeof name);
    char line[224];
    std::snprintf(line, sizeof line, "VM:%s%s %s\n", tag, sizeText(size).c_str(), name);
    vmWriteAndLog(vm, line);
}

namespace {
// The product is formed in 64 bits because 32 would overflow from 42949673 ticks on. At 1000 ticks
// per second, 250 ticks give 25; a rate of 0 counts as 1 to avoid dividing by zero.
std::uint32_t centiseconds(const VmInstance* vm, std::uint32_t ticks) {
    return static_cast<std::uint32_t>(std::uint64_t{ticks} * 100 / (vm->ticksPerSecond ? vm->ticksPerSecond : 1));
}
} // namespace

void vmTraceTimed(VmInstance* vm, const char* prefix, const VmThread* thread) {
    if (!vmOptionFlag(vm, vmoption::kTimeSlices)) return;
    std::string line = std::string(prefix) + "t=" + std::to_string(centiseconds(vm, vmHostTicks(vm))) +
                       ",s=" + std::to_string(vm->sliceCount);
    vm->sliceCount = 0;
    if (thread) {
        char name[72];
        vmProcessNameText(vm, name, sizeof name, thread);
        line += std::string(",p=") + name;
    }
    vmOutput(vm, (line + "\n").c_str());
}

void vmLongSliceCheck(VmInstance* vm, const VmThread* thread) {
    if (!vmOptionFlag(vm, vmoption::kTimeSlices) || !thread) return;
    vm->longSliceCount += 1;
    const std::uint32_t now = vmHostTicks(vm);
    if (now - vm->sliceStartTick < vm->ticksPerSecond) return;
    vmOutput(vm, "VM:+LONG\n");
    char name[72];
    vmProcessNameText(vm, name, sizeof name, thread);
    vmOutput(vm, (std::string(name) + "\n").c_str());
    // Writes two lines, the module's name and then its index and offset in hex; a null module
    // gives an empty name and index 0.
    auto position = [vm](const VmModule* m, std::uint32_t pc) {
        char line[48];
        std::snprintf(line, sizeof line, " %x:%x\n", m ? unsigned{m->moduleIndex} : 0u, pc);
        vmOutput(vm, (std::string(m ? vmModuleDisplayName(m) : "") + "\n").c_str());
        vmOutput(vm, line);
    };
    position(thread->module, thread->pc);
    // The thread's own position is already written, so this adds the callers, innermost first, and
    // stops at the first frame whose offset is 0.
    for (const VmFrame* f = thread->topFrame; f && f->pc != 0; f = f->caller) position(f->module, f->pc);
    vm->sliceStartTick = now;
}

// Picks the largest process not yet taken, up to three times. Processes with no heap bytes are
// skipped, and on a tie the lower index wins: sizes 500, 900, 900 print processes 1, 2, 0.
void vmTraceTopProcesses(VmInstance* vm) {
    bool taken[kMaxProcesses] = {};
    for (int round = 0; round < 3; ++round) {
        int best = -1;
        for (std::uint32_t i = 0; i < kMaxProcesses; ++i)
            if (!taken[i] && vm->processTable[i].heapBytes && (best < 0 || vm->processTable[i].heapBytes > vm->processTable[best].heapBytes))
                best = static_cast<int>(i);
        if (best < 0) return;
        taken[best] = true;
        char name[72] = "";
        // vmProcessNameText reads only the process index of a thread it is given, so a blank
        // record with that one field set is enough to name any process.
        VmThread probe{};
        probe.processIndex = static_cast<std::uint32_t>(best);
        vmProcessNameText(vm, name, sizeof name, &probe);
        vmPrintf(vm, "VM:TOPPs=%u,p=%s\n", vm->processTable[best].heapBytes, name);
    }
}

ObjectRef vmStatusHook(VmInstance* vm, VmStatus status) {
    if (vmStateFlag(vm, vmstate::kStarted)) {
        if (status == status::kOutOfMemory) {
            vmTraceMemory(vm, "OOM ", false);
            vmTraceTopProcesses(vm);
        } else if (status == status::kVmError) {
            vmTraceValue(vm, "VMEL", vm->errorReason);
        }
    }
    // The cache holds the exceptions of statuses 50 to 77 in slots 0 to 27, so status 52 gives
    // slot 2; any other status gives 0. This lookup does not depend on the VM having started.
    return status >= 50 && status <= 77 ? vm->exceptionCache[status - 50] : 0;
}

// Uses the collector's visited list and, when that filled up, the mark bits, so it must run before
// either is reset. A full list may lack objects, hence the walk over the whole handle table,
// keeping marked handles only.
void vmReportNonPersistable(VmInstance* vm, ObjectRef offender) {
    vmTraceRef(vm, "NPOE", offender);
    const CollectorState& c = vm->collector;
    const bool overflowed = c.visitedCount >= kVisitedListSize;
    const std::uint32_t count = overflowed ? vm->handles.count : c.visitedCount;
    for (std::uint32_t i = overflowed ? 1 : 0; i < count; ++i) {
        const std::uint32_t h = overflowed ? i : c.visited[i];
        if (i % (overflowed ? 4096 : 256) == 0) vmPollHook(vm);
        if (overflowed && !(vm->handles.states[h] & hstate::kMarked)) continue;
        if (!holdsStorage(vm->handles.entries[h])) continue;
        const std::uint8_t* header = vmHandleObjectHeader(vm->handles.entries[h], vm, 0);
        const std::uint32_t words = (vmHeaderBlockBytes(header) - 8) / 4;
        for (std::uint32_t w = 0; w < words; ++w) {
            // Each body word is compared by its handle part, whatever its field's type. The first
            // match ends the search, and its position is reported from 1: a match in the first
            // word after the header prints 1.
            if (vmRefHandle(rdU32(header + 8 + 4 * w)) != vmRefHandle(offender)) continue;
            vmTraceRef(vm, "NPOR", vmMakeRef(h, 0));
            const bool inFlash = (vm->handles.states[h] & hstate::kKindMask) != hstate::kKindRam;
            vmTraceTwoValues(vm, "NPOL", w + 1, inFlash ? 1 : 0);
            return;
        }
    }
}

void vmTraceMemory(VmInstance* vm, const char* tag, bool) {
    if (!vm) return;
    const MemoryStats& st = vmGatherMemoryStats(vm);
    char process[72];
    vmProcessNameText(vm, process, sizeof process, nullptr);
    vmPrintf(vm, "VM:%s%s\n", tag, process);
    // RX here is the largest single free block less 4 bytes, not below 0: 1000 gives 996 and 3
    // gives 0. The RX of the memory page is the whole heap size instead.
    const std::uint32_t largest = vmTransientLargestFree(&vm->transient);
    const std::string memory = "RX=" + sizeText(largest > 4 ? largest - 4 : 0) + ",RF=" + sizeText(st.r.freeBytes) +
                               ",FF=" + sizeText(freeFlashBytes(vm)) +
                               ",HF=" + std::to_string(vm->host->freeRecords ? vm->host->freeRecords() : 0) +
                               ",OS=" + sizeText(st.h.objectBytes) + ",ON=" + std::to_string(st.h.allocated) +
                               ",OR=" + std::to_string(vm->quarantinedHandles) + ",FR=" + sizeText(vm->collector.groupCopiedBytes) +
                               ",HR=" + std::to_string(vm->collector.groupCopiedCount) + ",IS=" + std::to_string(vm->internedCount);
    vmPrintf(vm, "%s\n", memory.c_str());
    vmPrintf(vm, "%s\n", groupLine('R', st.r).c_str());
    vmPrintf(vm, "%s\n", groupLine('T', st.t).c_str());
    vmPrintf(vm, "%s\n", groupLine('P', st.p).c_str());
    std::string tags;
    for (unsigned t = 0; t < ttag::kCount; ++t) {
        // Tags that hold no bytes are left out, so the line can be empty but is still written.
        if (!vm->transient.bytes[t]) continue;
        if (!tags.empty()) tags += ",";
        tags += "R" + std::to_string(t) + "=" + sizeText(vm->transient.bytes[t]);
    }
    vmPrintf(vm, "%s\n", tags.c_str());
}

void vmMemStatsPage(VmInstance* vm, std::uint32_t ldBytes, char* buffer, std::size_t size) {
    const MemoryStats& st = vmGatherMemoryStats(vm);
    std::uint32_t area = 0;
    if (vm->host->memoryArea) vm->host->memoryArea(&area);
    // Whole kilobytes, rounded down: 2047 bytes show as 1.
    const auto k = [](std::uint32_t n) { return static_cast<int>(n / 1024); };
    std::snprintf(buffer, size,
                  "RX:%dK RA:%dK RF:%dK RO:%dK RN:%d\nFA:%dK FF:%dK FO:%dK FN:%d\nTA:%dK TO:%dK TN:%d\nPA:%dK PO:%dK "
                  "PN:%d\nHN:%d LD:%dK\nCA:%dK RT:%dK",
                  k(vm->transient.size), k(st.r.allocated), k(st.r.freeBytes), k(st.r.objectBytes), static_cast<int>(st.r.count),
                  k(st.t.allocated + st.p.allocated), k(st.t.freeBytes), k(st.t.objectBytes + st.p.objectBytes),
                  static_cast<int>(st.t.count + st.p.count), k(st.t.allocated), k(st.t.objectBytes), static_cast<int>(st.t.count),
                  k(st.p.allocated), k(st.p.objectBytes), static_cast<int>(st.p.count), static_cast<int>(st.h.count), k(ldBytes),
                  k(st.c.allocated), static_cast<int>(area) / 1024);
}

} // namespace tarnel::jvm
