/*
 * Checks the VM's small services: error texts, the status block and its snapshot of the previous
 * run, element and array sizes, and device address windows. The services keep process-wide state,
 * so a test that needs a known start sets it first, with vmForgetInstance, vmStatusBlockInit or
 * vmSetOuterDeviceWindow. The status tests write the live block and then call vmStatusBlockInit
 * again, because the values become readable only through the snapshot that call takes.
 */
#include "jvm/core/DeviceAddress.h"
#include "jvm/core/VmServices.h"
#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::jvm {
namespace {

TEST(VmErrorText, TableEdgesAndUnknownCodes) {
    struct Case {
        std::int64_t code;
        const char* text;
    } cases[] = {{0, "OK"}, {7, "Unsatisfied Link"}, {17, "Filesystem corrupt"},
                 {35, ""}, {43, "Incompatible Java filesystem installed"}, {46, ""}, {50, ""},
                 {52, "OutOfMemoryError"}, {77, "NoClassDefFoundError"}, {78, "Unknown Error"}, {-1, "Unknown Error"}};
    // Code 77 still has a text of its own, while 78 and -1 lie outside the table and share one
    // answer. The streamed code tells which row failed.
    for (const Case& c : cases) EXPECT_STREQ(vmErrorText(c.code), c.text) << c.code;
}

TEST(VmErrorText, DetailWithoutAVmIsTheTableText) {
    vmForgetInstance();
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Unsatisfied Link");
    EXPECT_STREQ(vmErrorTextWithDetail(61), "VerifyError");
}

TEST(VmStatusBlock, SnapshotOfThePreviousRunSurvivesInitialisation) {
    vmStatusBlockInit();
    VmStatusBlock& b = vmStatusBlock();
    EXPECT_EQ(b.magic, kStatusBlockMagic);
    b.activity = 100045;
    b.collecting = 1;
    b.nativeRow = -1;
    vmStatusBlockInit();  // the next start: the block is kept, the snapshot taken
    char line[128];
    vmStatusLine(line, sizeof line);
    EXPECT_STREQ(line, "VM: 100045 gc=1 idle=0 native=NONE");
    // b still refers to the live block after the second start, so this value shows up in the line
    // only once the next vmStatusBlockInit has copied it.
    b.nativeRow = 12;
    vmStatusBlockInit();
    vmStatusLine(line, sizeof line);
    EXPECT_EQ(std::string(line).substr(std::string(line).find("native=")), "native=NAME(12)");
}

TEST(VmStatusBlock, SnapshotFieldsReadBack) {
    vmStatusBlockInit();
    VmStatusBlock& b = vmStatusBlock();
    b.activity = 300001;
    b.collecting = 0;
    b.idle = 1;
    b.nativeRow = 1109;
    vmStatusBlockInit();
    EXPECT_EQ(vmStatusSnapshotActivity(), 300001u);
    EXPECT_FALSE(vmStatusSnapshotCollecting());
    EXPECT_TRUE(vmStatusSnapshotIdle());
    char name[16];
    vmStatusSnapshotNative(name, sizeof name);
    EXPECT_STREQ(name, "NAME(1109)");
    // The block outlives the test, so it is left with no native running and not idle.
    b.nativeRow = -1;
    b.idle = 0;
}

TEST(SmallServices, SizesOfElementsAndArrays) {
    struct Case {
        std::uint32_t type, count;
        std::uint32_t element;
        // The size is 8 bytes of header plus the elements, rounded up to a multiple of 4: five
        // 1-byte elements give 13, so 16. The last row needs 64-bit arithmetic: 0xFFFFFFFF * 8 + 8
        // is 0x800000000.
        std::uint64_t bytes;
    } cases[] = {{2, 5, 1, 16}, {6, 3, 8, 32}, {1, 0, 1, 8},  {3, 3, 2, 16}, {5, 1, 4, 12}, {12, 2, 8, 24},
                 {11, 2, 4, 16}, {9, 1, 4, 12}, {10, 7, 0, 8}, {13, 7, 0, 8}, {6, 0xFFFFFFFF, 8, 0x800000000ull}};
    for (const Case& c : cases) {
        EXPECT_EQ(vmElementSize(c.type), c.element) << c.type;
        EXPECT_EQ(vmArraySizeBytes(c.type, c.count), c.bytes) << c.type << "x" << c.count;
    }
}

TEST(SmallServices, ByteCutAndIdentityHash) {
    // Only the low byte counts, read as signed: 0xFF is -1 and 0x7F is 127.
    EXPECT_EQ(vmToByte(0x1FF), -1);
    EXPECT_EQ(vmToByte(0x17F), 127);
    const ObjectRef a = vmMakeRef(3, 0), sameObject = vmMakeRef(3, 0);
    EXPECT_EQ(vmIdentityHash(nullptr, a), vmIdentityHash(nullptr, sameObject));
    // The hash is the handle times a constant, modulo 2^32, so it needs no VM and stays the same
    // for equal references.
    EXPECT_EQ(vmIdentityHash(nullptr, a), 3u * 0xDEADBEEFu);
    EXPECT_NE(vmIdentityHash(nullptr, vmMakeRef(4, 0)), vmIdentityHash(nullptr, a));
}

TEST(SmallServices, WithoutAVmTheyAnswerNothing) {
    vmForgetInstance();
    EXPECT_EQ(vmConstant42(), 0u);
    EXPECT_EQ(vmCurrentThread(), nullptr);
    EXPECT_EQ(vmSvcFrameAreaUsed(), 0u);
    EXPECT_EQ(vmGetOption("JvmNoVMOutput"), nullptr);
    vmSetDebugMode(true);  // nothing to tell
}

TEST(DeviceWindows, OnlyRegisteredWindowsConvert) {
    const DeviceWindow none{};
    vmSetOuterDeviceWindow(none);
    // A host block above 4 GiB has no device window at all.
    EXPECT_EQ(vmDeviceWindowOf(reinterpret_cast<void*>(std::uintptr_t{1} << 40), 16).size, 0u);
    const DeviceAddr fake = 0x7000;  // outside every window
    EXPECT_THROW(devPtr(fake), platform::PlatformError);
    EXPECT_EQ(devPtr(0), nullptr);
    // The window covers 0x7000 to 0x70FF, so 0x7100 is the first address past its end.
    const DeviceWindow w{0x7000, 0x100};
    vmSetOuterDeviceWindow(w);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(devPtr(fake)), 0x7000u);
    EXPECT_THROW(devPtr(0x7100), platform::PlatformError);
    vmSetOuterDeviceWindow(none);
}

} // namespace
} // namespace tarnel::jvm
