/*
 * Keeps a sum over the installed code so that a start can tell cheaply whether the modules still
 * match what was last recorded. The set-up takes the stored sum as the running sum; additions and
 * removals then move it, while loading builds a second sum from zero. Validation compares the two,
 * turns to hashes and a verification pass when they differ, and stores the sum it accepts. All of
 * this works on one shared state, and the set-up must come first because the module checksums
 * include its base.
 */
#include "jvm/host/CodeChecksum.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/ModuleVerifier.h"
#include "jvm/linker/RelinkCheck.h"
#include "jvm/natives/NvStore.h"

#include <TarnelExports.h>

#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

constexpr const char* kPrefix = "CMM: ";
CodeChecksumState gSums;

// Gives 0 for handle 0 or a record without bytes, so an absent record leaves a sum unchanged.
std::uint32_t recordCrc(std::uint32_t handle) {
    std::uint32_t size = 0;
    const std::uint8_t* bytes = handle ? cmmRecordBytes(handle, &size) : nullptr;
    return bytes ? crc32Update(0xFFFFFFFF, bytes, static_cast<std::int32_t>(size)) : 0;
}

// The module of the code record `handle` when the VM has loaded and linked
// it; null otherwise.
VmModule* linkedModule(std::uint32_t handle) {
    // Number 0 stands for a module that is not loaded. Null sends cmmVerifyHashes to the stored
    // records directly, as they need no unlinking.
    const VmInstance* vm = vmGlobalInstance();
    const std::uint32_t index = cmmLoadedModuleNumber(handle);
    VmModule* m = vm && index ? vm->moduleTable[index] : nullptr;
    return m && m->vtableRecordHandle != 0 ? m : nullptr;
}

void say(const char* text) { JvmPrintf(false, "%s%s\n", kPrefix, text); }

void failed(const char* what, std::uint32_t handle) {
    char name[128] = "";
    cmmModuleName(handle, name, sizeof name);
    JvmPrintf(true, "%s%s failed for %s(%d)\n", kPrefix, what, name, static_cast<int>(handle));
}

} // namespace

std::uint32_t vmVerifyAllModules() { return vmVerifyAllModulesPass(vmGlobalInstance()); }

const CodeChecksumState& cmmChecksumState() { return gSums; }

void cmmForgetChecksum() { gSums = CodeChecksumState{}; }

void cmmChecksumStart() {
    std::uint8_t random[16] = {};
    KovGetDeviceRandomNumber(random);
    gSums = CodeChecksumState{};
    // The first byte is the highest: 0x12, 0x34, 0x56, 0x78 give the base 0x12345678.
    gSums.base = std::uint32_t{random[0]} << 24 | std::uint32_t{random[1]} << 16 | std::uint32_t{random[2]} << 8 | random[3];
    // The device's fixed value stays out of memory once its part is taken.
    volatile std::uint8_t* wipe = random;
    for (std::size_t i = 0; i < sizeof random; ++i) wipe[i] = 0;
    std::uint32_t stored = 0;
    // A missing item reads as 0, which cmmValidateCode treats as having no sum as long as the
    // running sum has not moved.
    gSums.stored = nvsReadInt(kNvItemCodeChecksum, &stored) ? stored : 0;
    gSums.running = gSums.stored;
}

std::uint32_t cmmModuleChecksum(std::uint32_t handle) {
    const std::uint32_t info = cmmRecordWord(handle, 32);
    // Word 28 of the code record is the handle of the data record. The additions wrap modulo 2^32,
    // so neither the order of records nor that of modules changes the result.
    std::uint32_t sum = gSums.base + recordCrc(handle) + recordCrc(cmmRecordWord(handle, 28));
    if (info != 0) sum += recordCrc(cmmRecordWord(info, 8)) + recordCrc(cmmRecordWord(info, 12));
    return sum;
}

namespace {

// Moves one sum and its count by the module's checksum.
std::uint32_t count(std::uint32_t handle, std::uint32_t* sum, std::uint32_t* modules, bool add) {
    // Computed from the records as they are now, so a removal must be counted while they still
    // exist and are unchanged; otherwise it would not cancel the earlier addition.
    const std::uint32_t checksum = cmmModuleChecksum(handle);
    *sum = add ? *sum + checksum : *sum - checksum;
    // Counts moves, not installed modules: one addition and one removal make 2.
    ++*modules;
    return checksum;
}

} // namespace

std::uint32_t cmmCodeCrcAdd(std::uint32_t handle) { return count(handle, &gSums.running, &gSums.runningCount, true); }
std::uint32_t cmmCodeCrcRemove(std::uint32_t handle) { return count(handle, &gSums.running, &gSums.runningCount, false); }
std::uint32_t cmmCodeCrcAccumulate(std::uint32_t handle) {
    return count(handle, &gSums.accumulated, &gSums.accumulatedCount, true);
}

std::uint32_t cmmCodeCrcStore() {
    if (gSums.running != gSums.stored) {
        say("set CRC");
        // After a failed write the stored value stays behind, so a later call still sees the
        // difference and tries again.
        if (nvsWriteInt(kNvItemCodeChecksum, gSums.running)) gSums.stored = gSums.running;
        gSums.runningCount = 0;
    }
    return gSums.running;
}

bool cmmVerifyHashes() {
    say("verifying hashes");
    const HostInterface& host = *JvmHostTable();
    for (std::uint32_t h = cmmFirstModule(true); h != 0; h = cmmNextModule(h, true)) {
        Sha1Digest expected;
        if (!cmmModuleHash(h, &expected)) {
            failed("getModuleInfo", h);
            return false;
        }
        // The module as installed. A module the VM has linked is patched in
        // place, so its records are first taken back to their unlinked form.
        std::vector<std::uint8_t> installed, section;
        if (VmModule* m = linkedModule(h)) {
            auto code = vmUnlinkedCodeImage(vmGlobalInstance(), m);
            if (!code || code->size() < 44) {
                failed("code unlink", h);
                continue;
            }
            auto data = vmUnlinkedDataImage(vmGlobalInstance(), m);
            // The test for 8 bytes comes before the subtraction, which would otherwise wrap around
            // on a short record.
            if (!data || data->size() < 8 || rdU16(code->data() + 40) > data->size() - 8) {
                failed("data unlink", h);
                continue;
            }
            installed = std::move(*code);
            // Skips the 8 bytes in front of the data section and leaves out the trailers behind
            // it: a size of 300 takes bytes 8 to 307. The size is read from the new owner, as the
            // code image has just been moved.
            section.assign(data->begin() + 8, data->begin() + 8 + rdU16(installed.data() + 40));
        } else {
            std::uint32_t codeSize = 0, dataSize = 0;
            const std::uint8_t* code = cmmRecordBytes(h, &codeSize);
            const std::uint8_t* data = cmmRecordBytes(cmmRecordWord(h, 28), &dataSize);
            if (!code || codeSize < 44) {
                failed("code unlink", h);
                continue;
            }
            if (!data || dataSize < 8 || rdU16(code + 40) > dataSize - 8) {
                failed("data unlink", h);
                continue;
            }
            installed.assign(code, code + codeSize);
            section.assign(data + 8, data + 8 + rdU16(code + 40));
        }
        // The store's two record words read as in the file.
        std::memset(installed.data() + 28, 0xFF, 8);
        // The order, code first and then data, is part of the hash, and the overwritten words must
        // be in place before the first update.
        Sha1State hash;
        hash.reset();
        hash.update(installed.data(), static_cast<std::uint32_t>(installed.size()));
        hash.update(section.data(), static_cast<std::uint32_t>(section.size()));
        Sha1Digest digest;
        hash.digest(digest.data(), true);
        if (digest != expected) {
            failed("verifyHash", h);
            return false;
        }
        host.yield();
    }
    say("hashes verified");
    return true;
}

bool cmmValidateCode(VmThread*) {
    // Equal counts are handled like a missing sum: with 5 moves counted and 5 modules accumulated,
    // the accumulated sum is adopted without a comparison.
    if (gSums.running == 0 || gSums.runningCount == gSums.accumulatedCount) {
        say("no CRC");
        gSums.running = gSums.accumulated;
    } else if (gSums.running == gSums.accumulated) {
        say("good CRC");
    } else {
        say("bad CRC");
        // Either failure returns before cmmCodeCrcStore, so the old stored sum remains and the
        // next set-up starts from it again.
        if (!cmmVerifyHashes()) {
            say("module hash failure");
            return false;
        }
        say("validate code");
        if (const std::uint32_t code = vmVerifyAllModules(); code != 0) {
            JvmPrintf(false, "%svalidate code: %d\n", kPrefix, static_cast<int>(code));
            say("validate failure");
            return false;
        }
        gSums.running = gSums.accumulated;
    }
    cmmCodeCrcStore();
    return true;
}

} // namespace tarnel::jvm
