#include "jvm/core/VmServices.h"

#include "jvm/core/StatusCodes.h"
#include "jvm/core/VmInstance.h"

#include <cstdio>

namespace tarnel::jvm {

namespace {

VmStatusBlock gStatus;  // zero until the first initialisation

} // namespace

const char* vmErrorText(std::int64_t code) {
    // The table's texts are literals, so each view ends at its terminating zero.
    const StatusCode* c = vmStatusCode(code);
    return c ? c->text.data() : kUnknownStatusText.data();
}

const char* vmErrorTextWithDetail(std::int64_t code) {
    VmInstance* vm = vmGlobalInstance();
    if ((code == 7 || code == 61) && vm && vm->textBuffer[0] != 0) return vm->textBuffer;
    return vmErrorText(code);
}

VmStatusBlock& vmStatusBlock() { return gStatus; }

void vmStatusBlockInit() {
    if (gStatus.magic != kStatusBlockMagic) {
        gStatus = VmStatusBlock{};
        gStatus.nativeRow = -1;
        gStatus.snapshotNativeRow = -1;
        gStatus.magic = kStatusBlockMagic;
    }
    gStatus.snapshotActivity = gStatus.activity;
    gStatus.snapshotIdle = gStatus.idle;
    gStatus.snapshotCollecting = gStatus.collecting;
    gStatus.snapshotNativeRow = gStatus.nativeRow;
}

void vmNativeNameText(std::int32_t row, char* buffer, std::size_t size) {
    if (row == -1)
        std::snprintf(buffer, size, "NONE");
    else
        std::snprintf(buffer, size, "NAME(%d)", row);
}

void vmStatusLine(char* buffer, std::size_t size) {
    char native[128];
    vmNativeNameText(gStatus.snapshotNativeRow, native, sizeof native);
    std::snprintf(buffer, size, "VM: %u gc=%u idle=%u native=%s", gStatus.snapshotActivity,
                  unsigned{gStatus.snapshotCollecting}, unsigned{gStatus.snapshotIdle}, native);
}

} // namespace tarnel::jvm
