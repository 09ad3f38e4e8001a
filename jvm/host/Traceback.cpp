// The traceback lines of a recorded exception trace: the exception's class,
// its message, then four lines per frame (module, class, method, offset).
#include "jvm/host/NativeSupport.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kTraceHead = 4;

// A zero-terminated name of the data section, read no further than its end
// and expanded from the packed form the module keeps it in.
std::string sectionText(const VmModule* m, std::uint32_t offset) {
    const std::uint8_t* ds = vmModuleDataSection(m);
    const std::uint32_t size = m->recordAddress ? vmModuleDataSize(m) : 0xFFFF;
    if (offset >= size) return {};
    const auto* text = reinterpret_cast<const char*>(ds + offset);
    const std::string packed(text, strnlen(text, size - offset));
    char expanded[256];
    vmUnpackName(reinterpret_cast<const std::uint8_t*>(packed.c_str()), expanded, sizeof expanded);
    return expanded;
}

// The class index and method header whose code range holds `offset`: the
// classes in order, each class's method list in order, the first match.
bool methodAt(const VmInstance* vm, const VmModule* m, std::uint32_t offset, const std::uint8_t** descriptor,
              MethodHeader* method) {
    const std::uint8_t* ds = vmModuleDataSection(m);
    const std::uint32_t codeSize = m->recordAddress ? vmModuleCodeSize(m) : 0;
    for (std::uint32_t c = 0; c < vmDataSectionClassCount(ds); ++c) {
        const std::uint8_t* d = vmDataSectionClassDescriptor(ds, c);
        const std::uint8_t* list = vmClassList(d, cdesc::kMethods);
        for (std::uint32_t i = 0; i < vmClassMethodCount(d); ++i) {
            const std::uint32_t start = rdU16(list + 2 * i);
            // A method's header sits in front of its code (at least 9 bytes).
            if (start < 9 || start >= codeSize) continue;
            const MethodHeader h = vmMethodHeaderAt(vm, m, start);
            if (offset >= start && offset < start + vmMethodCodeLength(h)) {
                *descriptor = d;
                *method = h;
                return true;
            }
        }
    }
    return false;
}

void put(char* buffer, std::uint32_t size, const std::string& text) {
    if (size == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

bool vmBuildTraceback(const VmInstance* vm, const std::uint8_t* trace, std::uint32_t length, std::uint32_t line,
                      char* buffer, std::uint32_t size) {
    if (length < kTraceHead) return false;
    const std::uint32_t frames = trace[2];
    const std::uint32_t entriesEnd = kTraceHead + 4 * frames;
    if (entriesEnd > length || line >= 4 * frames + 2) return false;
    if (line == 0) {
        const std::uint32_t moduleIndex = rdU16(trace);
        const VmModule* m = moduleIndex == 0xFFFF || !vm ? nullptr : vmModuleByIndex(vm, moduleIndex);
        const std::uint8_t* d =
            m && m->dataSectionHeader ? vmDataSectionClassDescriptor(vmModuleDataSection(m), trace[3]) : nullptr;
        const std::string name = d ? sectionText(m, rdU16(d + cdesc::kClassName)) : std::string();
        put(buffer, size, name.empty() ? "Traceback:" : name);
        return true;
    }
    if (line == 1) {
        const auto* text = reinterpret_cast<const char*>(trace + entriesEnd);
        const std::string message(text, strnlen(text, length - entriesEnd));
        put(buffer, size, message.empty() ? "No detail message" : message);
        return true;
    }
    const std::uint8_t* entry = trace + kTraceHead + 4 * ((line - 2) >> 2);
    const std::uint32_t moduleIndex = std::uint32_t{entry[0]} << 8 | entry[1];
    const std::uint32_t offset = std::uint32_t{entry[2]} << 8 | entry[3];
    const VmModule* m = vm ? vmModuleByIndex(vm, moduleIndex) : nullptr;
    if (!m || !vmModuleIsListed(m) || !m->dataSectionHeader) return false;
    if ((line & 3) == 2) {
        put(buffer, size, vmModuleDisplayName(m));
        return true;
    }
    if ((line & 3) == 1) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " 0x%X", offset);
        put(buffer, size, hex);
        return true;
    }
    const std::uint8_t* d = nullptr;
    MethodHeader h;
    if (!methodAt(vm, m, offset, &d, &h)) {
        put(buffer, size, " <unknown>");
        return true;
    }
    if ((line & 3) == 3) {
        put(buffer, size, " " + sectionText(m, rdU16(d + cdesc::kClassName)));
    } else {
        const std::string name = sectionText(m, vmMethodNameOffset(h));
        put(buffer, size, name.empty() ? " <private>" : " " + name);
    }
    return true;
}

} // namespace tarnel::jvm
