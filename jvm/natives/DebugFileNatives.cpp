// The natives of the host debug files: a Java program writes and reads
// files of its own on the host while it is being developed.
//
// Names come from Java code, so they are confined to the VM's working
// folder (the folder the simulator runs the library in): only relative
// names without ".." and without symbolic links, opened under the folder's
// descriptor. A handle is an index into the table of files this VM opened,
// never a descriptor of the process, so a program reaches no other file; an
// unknown handle reads -1 and writes nothing. Each open file holds an
// exclusive lock: a file another opener holds cannot be opened.
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/RecordServices.h"
#include "platform/ConfinedFile.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr std::int32_t kInvalidHandle = -1;
constexpr std::uint32_t kMaxNameBytes = 1024;
constexpr char kWorkingFolder[] = ".";

struct DebugFile {
    int fd = -1;
    const VmInstance* owner = nullptr;
};
// The VM library runs one VM on one host thread: the table needs no lock.
std::array<DebugFile, 16> debugFiles;

DebugFile* fileOf(const VmInstance* vm, std::int32_t handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= debugFiles.size()) return nullptr;
    DebugFile& f = debugFiles[static_cast<std::size_t>(handle)];
    return f.fd >= 0 && f.owner == vm ? &f : nullptr;
}

// A read or write: handle, byte array, offset and count in cells 0-3.
struct Transfer {
    DebugFile* file;  // null for a handle this VM did not open
    ObjectRef array;
    std::uint32_t offset, count;
};
// 53 null array, 60 not a byte array, 55 a range outside the array.
VmStatus transferOf(VmThread* thread, Transfer* t) {
    const ObjectRef array = natRefArg(thread, 1);
    const std::int32_t offset = natIntArg(thread, 2), count = natIntArg(thread, 3);
    if (vmRefHandle(array) == 0) return status::kNullPointer;
    if (!vmIsByteArray(thread, array)) return status::kIllegalArgument;
    if (offset < 0 || count < 0 || offset + std::int64_t{count} > vmArrayLength(thread, array)) return status::kArrayIndex;
    *t = {fileOf(natServiceVm(thread), natIntArg(thread, 0)), array, static_cast<std::uint32_t>(offset),
          static_cast<std::uint32_t>(count)};
    return status::kOk;
}

} // namespace

VmStatus natAppendToHostFile(VmThread* thread) {
    return vmAppendToHostFile(thread, natRefArg(thread, 0), natRefArg(thread, 1));
}

VmStatus natHostFileOpen(VmThread* thread) {
    std::string name;
    if (const VmStatus s = vmByteArrayText(thread, natRefArg(thread, 0), kMaxNameBytes, &name)) return s;
    const bool write = natIntArg(thread, 1) != 0;
    const VmInstance* vm = natServiceVm(thread);
    std::int32_t handle = kInvalidHandle;
    const auto free = std::find_if(debugFiles.begin(), debugFiles.end(), [](const DebugFile& f) { return f.fd < 0; });
    if (free != debugFiles.end()) {
        const int fd = platform::openConfinedFile(kWorkingFolder, name, write);
        if (fd >= 0) {
            *free = DebugFile{fd, vm};
            handle = static_cast<std::int32_t>(free - debugFiles.begin());
        }
    }
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(handle));
    return status::kOk;
}

VmStatus natHostFileWrite(VmThread* thread) {
    Transfer t{};
    if (const VmStatus s = transferOf(thread, &t)) return s;
    if (!t.file || t.count == 0) return status::kOk;
    std::vector<std::uint8_t> bytes(t.count);
    ArrayWindow w(thread, t.array, false);
    for (std::uint32_t i = 0; i < t.count; ++i) bytes[i] = static_cast<std::uint8_t>(w.get(t.offset + i));
    platform::writeConfinedFile(t.file->fd, bytes.data(), bytes.size());
    return status::kOk;
}

VmStatus natHostFileRead(VmThread* thread) {
    Transfer t{};
    if (const VmStatus s = transferOf(thread, &t)) return s;
    long got = -1;
    if (t.file && t.count > 0) {
        std::vector<std::uint8_t> bytes(t.count);
        got = platform::readConfinedFile(t.file->fd, bytes.data(), bytes.size());
        if (got > 0) {
            ArrayWindow w(thread, t.array, false);
            if (const VmStatus s = w.write(bytes.data(), t.offset, static_cast<std::uint32_t>(got))) return s;
        }
    }
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(got > 0 ? static_cast<std::int32_t>(got) : -1));
    return status::kOk;
}

VmStatus natHostFileClose(VmThread* thread) {
    if (DebugFile* f = fileOf(natServiceVm(thread), natIntArg(thread, 0))) {
        platform::closeConfinedFile(f->fd);
        *f = DebugFile{};
    }
    return status::kOk;
}

} // namespace tarnel::jvm
