// VmServices: the small VM services the host layer calls before and around
// the VM's run: the texts of the status codes and the status block that
// survives a restart of the VM within the process.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;

// The text of a status code (0-77); "Unknown Error" for any other code.
const char* vmErrorText(std::int64_t code);
// For 7 and 61 the VM's text buffer when a VM exists and the buffer is not
// empty (the failing module, class or member); otherwise vmErrorText.
const char* vmErrorTextWithDetail(std::int64_t code);

// What the VM is doing at every moment; kept in the library's static data
// so that the next start can report what the previous run was doing.
inline constexpr std::uint32_t kStatusBlockMagic = 0x5983D6EB;
struct VmStatusBlock {
    std::uint32_t flagHandles[6];  // persistent-flag marker records
    std::int32_t nativeRow;        // the native method running, -1 none
    std::uint8_t idle;
    std::uint32_t activity;  // the host layer's current activity code
    std::uint32_t snapshotActivity;
    std::uint32_t magic;
    std::uint8_t snapshotIdle;
    std::uint8_t snapshotCollecting;
    std::int32_t snapshotNativeRow;
    std::uint8_t collecting;
    // The script engine's fast path: runs entered and instructions it took.
    std::uint32_t engineRuns;
    std::uint32_t engineInstructions;
};
VmStatusBlock& vmStatusBlock();
// Initialises the block when it was never initialised, then takes the
// snapshot of the previous run.
void vmStatusBlockInit();

// "VM: <activity> gc=<collecting> idle=<idle> native=<name>" of the snapshot.
void vmStatusLine(char* buffer, std::size_t size);
// The name text of a native-table row: "NONE" for -1, "NAME(<row>)" else.
void vmNativeNameText(std::int32_t row, char* buffer, std::size_t size);

// Milliseconds to ticks at `ticksPerSecond`, without overflow for any
// millisecond count a 64-bit tick count can hold.
std::int64_t vmMillisToTicks(std::int64_t millis, std::int64_t ticksPerSecond);

// The VM instance services use; null before vmInit and after vmForgetInstance.
void vmForgetInstance();

// The snapshot of the previous run (vmStatusBlockInit): its activity code,
// collector and idle flags, and the name text of the native then running.
std::uint32_t vmStatusSnapshotActivity();
bool vmStatusSnapshotCollecting();
bool vmStatusSnapshotIdle();
void vmStatusSnapshotNative(char* buffer, std::size_t size);

// --- small services ----------------------------------------------------------------------
// Services without a VM answer 0 (null, false) unless said otherwise.
struct VmThread;

// The argument cut to 8 bits, sign-extended.
std::int32_t vmToByte(std::int32_t value);
// Element bytes of a type code (1, 2, 4 or 8; 0 for codes without elements).
std::uint32_t vmElementSize(std::uint32_t typeCode);
// count x element size rounded up to a multiple of 4, plus the 8-byte header;
// computed in 64 bits.
std::uint64_t vmArraySizeBytes(std::uint32_t typeCode, std::uint32_t count);
// The object's handle number times 0xDEADBEEF (32-bit wrap).
std::uint32_t vmIdentityHash(VmThread* thread, ObjectRef object);
std::uint32_t vmConstant42();
// The Java thread the interpreter runs now.
VmThread* vmCurrentThread();
// Bytes in use of the VM's frame area.
std::uint32_t vmSvcFrameAreaUsed();
// Takes the thread out of the runnable ring and the timed-wait list; 1.
VmStatus vmUnscheduleThread(VmThread* thread);
// The storage exchange: b is made writable and marked a string (header bit
// 27), then the two objects exchange their storage, so that every reference
// to a sees b's former data and every reference to b a's. a is made writable
// too, because each block's header is rewritten to name its new handle.
// 53 when either is null, 52 when either cannot be made writable.
VmStatus vmBecome(VmThread* thread, ObjectRef a, ObjectRef b);
// The host's option of that name; null without a VM or option.
const char* vmGetOption(const char* name);
void vmSetDebugMode(bool on);

} // namespace tarnel::jvm
