/*
 * Runs the library's PagerMain on a thread of the test process and answers the platform calls it
 * makes from fakes whose state sits in one shared ExportHarness. A test sets up the device, calls
 * start, posts messages, and waits until the run has ended or has emptied its queue. resetDevice
 * clears what a device would keep between runs, start clears what belongs to a single run. The
 * mutex guards the message queue and the waiting, ended and stopping flags. The fakes touch other
 * fields without it, so a test reads or changes those while the run is idle or over.
 */
#include "jvm/host/test/ExportHarness.h"

#include "platform/DeviceArena.h"
#include "platform/DynamicLibrary.h"
#include "tarnel/api/records/LcdRecords.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarnel::jvm::test {

namespace {

// One run at a time: assigning to a thread that is still joinable ends the process, so stop must
// come before the next successful start.
std::thread gRun;
platform::DynamicLibrary gLibrary;
// -1 means standard error is not redirected. stop relies on this to restore it once only.
int gSavedStderr = -1;
std::string gStderrPath;

// Keeps the low 32 bits, so hostPointer gives the same pointer back only for memory below 4 GiB.
// Anything whose address goes into the point table has to lie there.
std::uint32_t deviceAddress(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
void* hostPointer(std::uint32_t a) { return reinterpret_cast<void*>(std::uintptr_t{a}); }

} // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Built on first use. C++ makes that first call thread-safe, which matters because both the test
// thread and the run thread come through here.
ExportHarness& ExportHarness::instance() {
    static ExportHarness harness;
    return harness;
}

ExportHarness::ExportHarness() {
    auto& arena = platform::DeviceArena::global();
    // These four blocks are handed out as 32-bit addresses or filled with them, so they come from
    // the arena instead of the ordinary heap. They are allocated once, and resetDevice only
    // refills them.
    flash = static_cast<std::uint8_t*>(arena.allocate(kFlashBytes, 4096));
    pointTable = static_cast<std::uint32_t*>(arena.allocate(kMaxHandles * 4, 16));
    edition = static_cast<std::uint32_t*>(arena.allocate(16, 16));
    ram = static_cast<std::uint8_t*>(arena.allocate(kRamBytes, 4096));
    resetDevice();
}

// Leaves lcd, utcMs, batteryStatus and batteryLevel as they are, so values set by one test carry
// over to the next.
void ExportHarness::resetDevice() {
    // 0xFF is the erased state that DbAndRec needs, since it can only clear bits. A zero in the
    // point table marks a free handle.
    std::memset(flash, 0xFF, kFlashBytes);
    std::memset(pointTable, 0, kMaxHandles * 4);
    *edition = 1;
    // Flash is handed out upwards from offset 0, and this is the first unused byte.
    flashUsed = 0;
    records.clear();
    databaseHandles.clear();
    databaseRecords.clear();
    nextDatabase = kFirstDatabase;
    ticks = 0;
    // A status other than zero makes DbAddRec or DbReplaceRec fail with exactly that value, which
    // lets a test force the error paths.
    newRecordStatus = replaceStatus = 0;
    maxNewRecordSlack = 0;
    scrubFills.clear();
    secureCalls = cleanCalls = 0;
    lastDeleteRange = {};
    appStore.assign(kAppStoreBytes, 0xFF);
    appStoreWrites = 0;
    appStoreRefuses = false;
    branding.assign(kBrandingBytes, 0xFF);
    std::memset(deviceInfo, 0, sizeof deviceInfo);
    metrics.clear();
    bootromMetrics.clear();
    deviceRandom = {};
    signalLevel = 0;
    authenticationSeeds.clear();
    serialInput.clear();
    serialOutput.clear();
    serialRead = 0;
    serialDtr = true;
    serialOpen = false;
    serialRate = serialOpens = 0;
    notifyPatterns.clear();
    capabilities.clear();
    radioRegistrations = 0;
    radioOnOff.clear();
    radioSetups.clear();
    std::memset(radioDetail, 0, sizeof radioDetail);
    passwordFailures = 0;
    hasPassword = false;
    passwordHash = {};
    passwordResets = 0;
    resetInitiated = false;
    backlightTypes = 1;
    // Type 1 has five levels. KovGetBacklightConfig answers zero levels for a type that has no
    // entry here.
    backlightLevels = {{1, 5}};
    backlightOn = 0;
    backlightCalls.clear();
    ledCalls.clear();
    idleTime = 0;
    idleResets = 0;
}

// The range check comes first, so status codes such as 0xFFF2 passed in as handles give null
// instead of reading past the table.
std::uint8_t* ExportHarness::recordBytes(std::uint16_t record) const {
    return record < kMaxHandles && pointTable[record] ? static_cast<std::uint8_t*>(hostPointer(pointTable[record]))
                                                      : nullptr;
}

// Handles come in list order, the order DbFirstRec and DbNextRec walk. An unknown database and one
// without records both give an empty list.
std::vector<std::uint16_t> ExportHarness::recordsOf(const std::string& database) const {
    const auto db = databaseHandles.find(database);
    if (db == databaseHandles.end()) return {};
    const auto list = databaseRecords.find(db->second);
    return list == databaseRecords.end() ? std::vector<std::uint16_t>{} : list->second;
}

// Places the record at the end of the used flash and gives it the lowest free handle, starting
// from 1 so that 0 is never a handle. Failures come back in the same return value: 0xFFF2 for size
// zero or no room, 0xFFF1 when no handle is free.
std::uint16_t ExportHarness::newRecord(std::uint16_t database, std::uint32_t size) {
    // Rounds up to whole words to keep each record aligned: size 5 takes 8 bytes. The records map
    // keeps the real size, 5.
    const std::uint32_t rounded = (size + 3) & ~3u;
    if (size == 0 || rounded > kFlashBytes - flashUsed) return 0xFFF2;
    std::uint16_t handle = 1;
    while (handle < kMaxHandles && pointTable[handle] != 0) ++handle;
    if (handle == kMaxHandles) return 0xFFF1;
    pointTable[handle] = deviceAddress(flash + flashUsed);
    flashUsed += rounded;
    records[handle] = {database, size};
    databaseRecords[database].push_back(handle);
    return handle;
}

// Frees the handle for reuse but not the flash: the old bytes stay and flashUsed does not move.
// Only DbDelete gives space back. An unknown handle is ignored.
void ExportHarness::dropRecord(std::uint16_t record) {
    auto r = records.find(record);
    if (r == records.end()) return;
    auto& list = databaseRecords[r->second.database];
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
    pointTable[record] = 0;
    // Erased last, because the lines above still read the database through this iterator.
    records.erase(r);
}

std::string ExportHarness::start(const std::vector<std::string>& parameters) { return start(parameters, JVM_LIBRARY); }

// Returns an empty string when the run has started, otherwise the reason it has not. In the
// failing cases ended is set, so a later wait returns at once.
std::string ExportHarness::start(const std::vector<std::string>& parameters, const std::string& library) {
    standardError.clear();
    screenTexts.clear();
    pictures.clear();
    misalignedLcdConfig = false;
    openedDatabases.clear();
    timersStarted.clear();
    storageModeRequested = false;
    catastrophicFailure.clear();
    hourglassEnables.clear();
    messages.clear();
    waiting = ended = stopping = false;
    parameterTexts = parameters;
    parameterPointers.clear();
    // The pointers are taken from the stored copies once that vector is complete, since growing it
    // could move the strings. KovGetAppParameters hands this array to the library, so neither
    // vector may change during a run.
    for (const std::string& p : parameterTexts) parameterPointers.push_back(p.c_str());

    gLibrary = platform::DynamicLibrary::open(library);
    auto entry = gLibrary.function<void (*)()>("PagerMain");
    if (!entry) {
        ended = true;  // nothing runs: waits for the run end at once
        return gLibrary ? "no PagerMain" : gLibrary.error();
    }
    // The library's host debugger output is standard error: kept for the test.
    std::fflush(stderr);
    // A file of its own in the temporary folder, never the working folder.
    gStderrPath = (std::filesystem::temp_directory_path() / "harness-stderr-XXXXXX").string();
    // mkstemp replaces the XXXXXX inside the string itself, so gStderrPath then holds the real
    // name that stop reads and removes.
    const int file = ::mkstemp(gStderrPath.data());
    if (file < 0) {
        gLibrary.close();
        ended = true;
        return "no file for standard error";
    }
    // Descriptor 2 belongs to the whole process, so what the test itself writes to standard error
    // also lands in the file until stop puts the saved descriptor back.
    gSavedStderr = dup(2);
    dup2(file, 2);
    ::close(file);
    // Nothing here catches HarnessStop, which KovGetMessage throws to end a run. PagerMain has to
    // stop it, because an exception leaving a thread's function ends the process.
    gRun = std::thread([this, entry] {
        entry();
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    return {};
}

// Returns true when the run is over, with the thread joined and standardError filled, and false
// when it sits idle and can take more messages.
bool ExportHarness::waitUntilEndedOrIdle() {
    std::unique_lock lock(mutex);
    // Waiting alone is not enough: just after post the run is still marked as waiting although a
    // message is queued. It counts as idle only when it has taken that message and come back for
    // another.
    changed.wait(lock, [this] { return ended || (waiting && messages.empty()); });
    if (!ended) return false;
    // stop locks the same mutex, so it has to be released first.
    lock.unlock();
    stop();
    return true;
}

// May be called again, or without a run: each step checks whether there is something to undo. The
// join returns only once the library asks for a message on an empty queue or leaves PagerMain by
// itself.
void ExportHarness::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
    }
    if (gRun.joinable()) gRun.join();
    // Pushes buffered text into the file while descriptor 2 still points there. After the dup2
    // below it would go to the real standard error.
    std::fflush(stderr);
    if (gSavedStderr >= 0) {
        dup2(gSavedStderr, 2);
        ::close(gSavedStderr);
        gSavedStderr = -1;
        standardError = readWholeFile(gStderrPath);
        std::remove(gStderrPath.c_str());
    }
    // Comes after the join, because the run thread executes code from this library.
    gLibrary.close();
}

// Seven words make the 28 bytes that KovGetMessage copies out.
void ExportHarness::post(const std::uint32_t (&message)[7]) {
    std::lock_guard lock(mutex);
    std::array<std::uint32_t, 7> m;
    std::copy(std::begin(message), std::end(message), m.begin());
    messages.push_back(m);
    changed.notify_all();
}

} // namespace tarnel::jvm::test

// --- the fake exports ---------------------------------------------------------------------

using tarnel::jvm::test::ExportHarness;
using tarnel::jvm::test::FakeRecord;
using tarnel::jvm::test::FakeLcd;

namespace {
ExportHarness& H() { return ExportHarness::instance(); }
// Marks the end of a record list, as opposed to 0xFFF3 for a record that does not exist.
constexpr std::uint16_t kEnd = 0xFFFE;
} // namespace

extern "C" {

// Messages and tasks.
uint8_t KovGetMessage(void* out) {
    ExportHarness& h = H();
    std::unique_lock lock(h.mutex);
    h.waiting = true;
    // Wakes waitUntilEndedOrIdle, which may now find the run idle.
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return h.stopping || !h.messages.empty(); });
    h.waiting = false;
    // Reached with an empty queue only when stopping is set. Messages still queued at that point
    // are delivered first, then the exception unwinds the library's message loop.
    if (h.messages.empty()) throw tarnel::jvm::test::HarnessStop{};
    std::memcpy(out, h.messages.front().data(), 28);
    h.messages.pop_front();
    return 1;
}
uint32_t KovPriorityMessageCount(void) { return 0; }
uint32_t KovPeekMessage(void) {
    std::lock_guard lock(H().mutex);
    return H().messages.empty() ? 0 : 1;
}
uint32_t KovPostMessage(uint8_t task, void* message) {
    // 19 is the task KovGetCurrentTaskID reports, so the library can post to itself. A message to
    // another task is refused.
    if (task != 19) return 0;
    std::uint32_t m[7];
    std::memcpy(m, message, sizeof m);
    H().post(m);
    return 1;
}
uint8_t KovGetCurrentTaskID(void) { return 19; }
void KovTaskYield(void) {}
void KeypadSetSendKeyUp(uint32_t) {}

// Clocks and timers.
uint32_t KovGetNativeTicks(void) { return H().ticks; }
// Makes one tick a millisecond. Nothing here advances ticks, so time stands still until a test
// moves it.
uint32_t KovGetNativeTicksPerSecond(void) { return 1000; }
uint64_t KovGetUTCTime(void) { return H().utcMs; }
uint32_t KovSetUTCTime(uint32_t low, uint32_t high) {
    // Widened before the shift, so the high word is not lost: high 1 and low 5 give 4294967301.
    H().utcMs = std::uint64_t{high} << 32 | low;
    return 1;
}
// Only the id is noted and the timer never fires. A test that wants the timer message posts it
// itself.
uint32_t KovSetNativeTimer(uint32_t timerId, uint32_t, uint32_t) {
    H().timersStarted.push_back(timerId);
    return 1;
}
void KovKillTimer(uint32_t) {}
uint32_t KovGetIdleTime(void) { return H().idleTime; }
void KovResetIdleTime(void) {
    ++H().idleResets;
    H().idleTime = 0;
}

// Device, power and passwords.
uint32_t KovGetFreeMemory(uint32_t* out) {
    *out = static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(H().ram));
    // The size is the return value, while the start of the block goes out through the pointer as a
    // 32-bit address.
    return ExportHarness::kRamBytes;
}
void KovGetDeviceInfo(void* deviceInfo) { std::memcpy(deviceInfo, H().deviceInfo, 64); }
// The serial port: reads take what the desktop's bytes still hold (nothing
// when the port is closed), sends append.
uint32_t CommOpenPort(uint32_t rate, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    ExportHarness& h = H();
    h.serialOpen = true;
    h.serialRate = rate;
    ++h.serialOpens;
    return 1;
}
void CommClosePort(void) { H().serialOpen = false; }
void CommSettings(uint32_t rate, uint32_t, uint32_t, uint32_t) { H().serialRate = rate; }
uint32_t CommGetDtr(void) { return H().serialDtr ? 1 : 0; }
uint32_t CommReadBuffer(void* buffer, uint32_t length) {
    ExportHarness& h = H();
    // A closed port answers 0xFFFFFFFF, which a caller can tell from 0, an open port with nothing
    // left to read.
    if (!h.serialOpen) return static_cast<uint32_t>(-1);
    if (!buffer) return 0;
    // serialRead marks how far the input has been consumed. With 10 bytes of input, 7 already read
    // and 8 asked for, 3 are copied. A test can append more input without disturbing this
    // position.
    const std::size_t n = std::min<std::size_t>(length, h.serialInput.size() - h.serialRead);
    std::memcpy(buffer, h.serialInput.data() + h.serialRead, n);
    h.serialRead += n;
    return static_cast<uint32_t>(n);
}
uint32_t CommSendBuffer(void* buffer, uint32_t length) {
    ExportHarness& h = H();
    if (!h.serialOpen) return static_cast<uint32_t>(-1);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    h.serialOutput.insert(h.serialOutput.end(), bytes, bytes + length);
    return length;
}
uint32_t CommRegisterNotifyPattern(void* pattern) {
    std::uint32_t value = 0;
    std::memcpy(&value, pattern, 4);
    H().notifyPatterns.push_back(value);
    return 0;
}
void KovGetDeviceRandomNumber(void* buffer) { std::memcpy(buffer, H().deviceRandom.data(), 16); }
// Without a place the metrics calls answer only their size.
uint32_t KovGetMetricsBinary(void* buffer) {
    const auto& m = H().metrics;
    if (buffer && !m.empty()) std::memcpy(buffer, m.data(), m.size());
    return static_cast<uint32_t>(m.size());
}
uint32_t KovGetBootromMetricsBinary(void* buffer) {
    const auto& m = H().bootromMetrics;
    if (buffer && !m.empty()) std::memcpy(buffer, m.data(), m.size());
    return static_cast<uint32_t>(m.size());
}
uint32_t KovIsDeviceCapable(uint32_t value) {
    const auto& c = H().capabilities;
    return std::find(c.begin(), c.end(), value) != c.end() ? 1 : 0;
}
void KovInitiateReset(void) { H().resetInitiated = true; }
uint32_t KovGetAppParameters(void** pointer) {
    *pointer = H().parameterPointers.data();
    return static_cast<uint32_t>(H().parameterPointers.size());
}
uint32_t KovRequestStorageMode(void) {
    H().storageModeRequested = true;
    return 0;
}
void KovCatastrophicFailure(const char* text) { H().catastrophicFailure = text; }
const char* KovGetSessionName(void) { return "harness"; }
uint16_t KovHolsterStatus(void) { return 0; }
uint32_t KovGetBatteryStatus(void) { return H().batteryStatus; }
uint32_t KovGetBatteryLevel(void) { return H().batteryLevel; }
// Without a password set, a check without a password succeeds; with one,
// a check with its hash does, and a check with another one counts a failure.
uint32_t KovVerifyPassword(void* password) {
    ExportHarness& h = H();
    // An empty string counts as no password, just like null.
    const bool none = !password || !*static_cast<const char*>(password);
    // Offering a password while none is set fails, but does not raise the failure count.
    if (!h.hasPassword) return none ? 1 : 0;
    if (none) return 0;
    if (std::memcmp(password, h.passwordHash.data(), h.passwordHash.size()) == 0) return 1;
    ++h.passwordFailures;
    return 0;
}
uint32_t KovGetPasswordFailureCount(void) { return H().passwordFailures; }
// Answers success without storing anything, so later checks still go by hasPassword and
// passwordHash as they were.
uint32_t KovSetPassword(void*, void*) { return 1; }
uint32_t KovResetPassword(void) {
    ++H().passwordResets;
    H().hasPassword = false;
    H().passwordFailures = 0;
    return 1;
}

// The application store and the branding sector.
void* AppStoreGetDataPtr(void) { return H().appStore.data(); }
uint32_t AppStoreGetMaxDataSize(void) { return ExportHarness::kAppStoreBytes; }
uint32_t AppStoreWrite(void* data, uint32_t length) {
    ExportHarness& h = H();
    if (h.appStoreRefuses || length > ExportHarness::kAppStoreBytes) return 0;
    // The source may lie inside the store, whose address AppStoreGetDataPtr gives out, and the
    // refill below would wipe it. Bytes past the new data end up as 0xFF.
    std::vector<std::uint8_t> copy(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + length);
    h.appStore.assign(ExportHarness::kAppStoreBytes, 0xFF);
    std::copy(copy.begin(), copy.end(), h.appStore.begin());
    ++h.appStoreWrites;
    return static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(h.appStore.data()));
}
void* KovGetBrandingPtr(void) { return H().branding.data(); }
uint32_t KovGetBrandingMaxDataSize(void) { return ExportHarness::kBrandingBytes; }

// The radio.
void RadioRegister(void) { ++H().radioRegistrations; }
uint32_t RadioOnOff(uint32_t mode) {
    H().radioOnOff.push_back(mode);
    return 0;
}
// The simulated radio answers -1 to every configuration word.
uint32_t RadioSetup(uint32_t word, uint32_t argument) {
    H().radioSetups.emplace_back(word, argument);
    return 0xFFFFFFFFu;
}
uint32_t RadioGetSignalLevel(void) { return H().signalLevel; }
void KovSetAuthenticationSeed(uint32_t value) { H().authenticationSeeds.push_back(value); }
void RadioGetDetailedInfo(void* record) {
    // The whole 128-byte record is written, zeros around the detail at offset 18, so nothing of
    // the caller's old contents remains.
    std::uint8_t bytes[128] = {};
    std::memcpy(bytes + 18, H().radioDetail, sizeof H().radioDetail);
    std::memcpy(record, bytes, sizeof bytes);
}

// The backlight and LEDs.
uint32_t KovGetBacklightTypesSupported(void) { return H().backlightTypes; }
uint32_t KovGetBacklightConfig(uint32_t type, void* record) {
    const auto found = H().backlightLevels.find(type);
    const std::uint32_t levels = found == H().backlightLevels.end() ? 0 : found->second;
    std::memcpy(record, &levels, 4);
    return 1;
}
uint32_t KovGetBacklight(uint32_t) { return H().backlightOn; }
void KovSetBacklight(uint32_t mask, uint32_t value) {
    H().backlightCalls.push_back("on:" + std::to_string(mask) + "," + std::to_string(value));
    // The mask is only logged. One value stands for every type, and KovGetBacklight ignores its
    // argument to match.
    H().backlightOn = value;
}
void KovSetBacklightBrightness(uint32_t type, uint32_t value) {
    H().backlightCalls.push_back("level:" + std::to_string(type) + "," + std::to_string(value));
}
void KovConfigureLEDs(uint32_t on, uint32_t off, uint32_t pattern) {
    H().ledCalls.push_back("configure:" + std::to_string(on) + "," + std::to_string(off) + "," + std::to_string(pattern));
}
void KovSetLed(uint32_t led, uint32_t state) {
    H().ledCalls.push_back("led:" + std::to_string(led) + "," + std::to_string(state));
}

// Formatting and the simulator's log.
int32_t KovVsprintf(char* buffer, int32_t size, const char* format, va_list arguments) {
    // Returns the length the full text needs, not what was stored: size 4 and the text "hello"
    // store "hel" and return 5.
    return std::vsnprintf(buffer, static_cast<std::size_t>(size), format, arguments);
}
int32_t KovSprintf(char* buffer, int32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, static_cast<std::size_t>(size), format, args);
    va_end(args);
    return n;
}
void KovDebugPrintf(const char*, ...) {}

// The screen: texts are recorded.
// The configuration is stored as the simulator stores it: a whole record,
// which needs its alignment.
void LcdGetConfig(void* config) {
    // A misaligned record is only flagged and left unwritten, since assigning the struct through
    // such a pointer is undefined. The test sees the flag instead of a crash.
    if (reinterpret_cast<std::uintptr_t>(config) % alignof(LcdConfig) != 0) {
        H().misalignedLcdConfig = true;
        return;
    }
    const FakeLcd& lcd = H().lcd;
    LcdConfig record{};
    record.type = lcd.type;
    record.maxContrast = lcd.maxContrast;
    record.width = lcd.width;
    record.height = lcd.height;
    record.depth = lcd.depth;
    // The library draws straight into lcd.frame through this pointer, so the vector must not be
    // resized while a run may still use it.
    record.frameBuffer = lcd.frame.empty() ? nullptr : const_cast<std::uint16_t*>(lcd.frame.data());
    record.physicalWidth = lcd.physicalWidth;
    record.physicalHeight = lcd.physicalHeight;
    *static_cast<LcdConfig*>(config) = record;
}
void LcdClearDisplay(void) {}
// The 16-bit raster operations, pixel by pixel; a copy runs backwards when
// its source starts below its destination.
void RasterFillC16(uint16_t* dst, uint32_t stride, uint32_t offset, uint32_t width, uint32_t height, uint32_t colour) {
    for (uint32_t i = 0; i < height; ++i)
        std::fill_n(dst + offset + std::size_t(i) * stride, width, static_cast<uint16_t>(colour));
}
void RasterInvertC16(uint16_t* dst, uint32_t stride, uint32_t offset, uint32_t width, uint32_t height) {
    for (uint32_t i = 0; i < height; ++i)
        for (uint16_t* p = dst + offset + std::size_t(i) * stride; p != dst + offset + std::size_t(i) * stride + width; ++p)
            *p = static_cast<uint16_t>(~*p);
}
void RasterCopyC16(const uint16_t* src, uint32_t srcStride, uint32_t srcOffset, uint16_t* dst, uint32_t dstStride,
                   uint32_t dstOffset, uint32_t width, uint32_t height) {
    const bool backwards = src + srcOffset < dst + dstOffset;
    for (uint32_t k = 0; k < height; ++k) {
        // Moving three rows down by one goes 2, 1, 0. Going forwards, row 0 would overwrite row 1
        // before it was copied. Overlap within a row is left to memmove.
        const uint32_t i = backwards ? height - 1 - k : k;
        std::memmove(dst + dstOffset + std::size_t(i) * dstStride, src + srcOffset + std::size_t(i) * srcStride,
                     std::size_t(width) * 2);
    }
}
// Overlays: each call logged ("create x,y,w,h,transparent", "delete id",
// "state id,on", "position id,x,y"); made overlays get ids from 1 up.
uint32_t CreateOverlay(uint16_t* word, void* record, uint32_t) {
    FakeLcd& lcd = H().lcd;
    const auto* p = static_cast<const OverlayParams*>(record);
    lcd.calls.push_back("create " + std::to_string(p->x) + "," + std::to_string(p->y) + "," + std::to_string(p->width) +
                        "," + std::to_string(p->height) + "," + std::to_string(p->transparentColour));
    // The call is already logged, so a refused creation shows up too, but it uses up no id.
    if (lcd.createOverlayFails || !word) return 0;
    *word = ++lcd.overlaysMade;
    return 1;
}
uint32_t DeleteOverlay(uint16_t id) {
    H().lcd.calls.push_back("delete " + std::to_string(id));
    return 1;
}
uint32_t SetOverlayState(uint16_t id, uint32_t on) {
    H().lcd.calls.push_back("state " + std::to_string(id) + "," + std::to_string(on));
    return 1;
}
uint32_t SetOverlayPosition(uint16_t id, uint16_t x, uint16_t y) {
    H().lcd.calls.push_back("position " + std::to_string(id) + "," + std::to_string(x) + "," + std::to_string(y));
    return 1;
}
// Column-major 1-bit (lowest bit on top) into row-major 1-bit rows.
void RasterMonochromeTranspose(const uint8_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride, uint32_t width,
                               uint32_t height) {
    // Cleared first, because the loop only sets bits.
    std::memset(dst, 0, std::size_t{dstStride} * height);
    // Column 10, row 3 is bit 3 of the first byte of source column 10, and becomes bit 2 of the
    // second byte of destination row 3. The lowest bit is therefore the leftmost pixel.
    for (uint32_t column = 0; column < width; ++column)
        for (uint32_t row = 0; row < height; ++row)
            if (src[std::size_t{column} * srcStride + row / 8] >> (row % 8) & 1)
                dst[std::size_t{row} * dstStride + column / 8] |= static_cast<uint8_t>(1u << (column % 8));
}
void LcdUpdate(void) { H().lcd.calls.emplace_back("update"); }
void LcdSetContrast(uint32_t value) { H().lcd.calls.push_back("contrast " + std::to_string(value)); }
void LcdUpdateColour(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    H().lcd.calls.push_back("colour " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) +
                            "," + std::to_string(height));
}
void LcdPutStringXY(int32_t, int32_t, const char* text, int32_t, uint8_t) { H().screenTexts.emplace_back(text); }
// Pictures are read through the LCD code's bitmap record, as the simulator
// reads them; a record it could not draw is recorded as its fields.
void LcdBitBltToLcdBuffer(void* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, int32_t toX, int32_t toY,
                          uint32_t) {
    const auto* record = static_cast<const LcdBitmap*>(bitmap);
    FakeLcd& lcd = H().lcd;
    lcd.calls.push_back("bitblt " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) + "," +
                        std::to_string(height));
    // Monochrome pictures land in the frame buffer too, source (x, y) at
    // (toX, toY): set bits black.
    if (record->type == LCD_BITMAP_MONOCHROME && record->data != nullptr && !lcd.frame.empty())
        for (int row = std::max(y, 0); row < y + height && row < record->height; ++row)
            for (int column = std::max(x, 0); column < x + width && column < record->width; ++column) {
                // Clipped rows and columns keep their place: with y at -2 the loop starts at row
                // 0, which lands at toY + 2. Pixels outside the screen are skipped.
                const int atX = toX + column - x, atY = toY + row - y;
                if (atX < 0 || atY < 0 || atX >= lcd.width || atY >= lcd.height) continue;
                const auto* bits = static_cast<const std::uint8_t*>(record->data);
                // Each column takes whole bytes. At height 12 that is two, so column 3, row 9 is
                // bit 1 of byte 7.
                const bool set = (bits[column * ((record->height + 7) / 8) + row / 8] >> (row % 8) & 1) != 0;
                lcd.frame[std::size_t(atY) * lcd.width + atX] = set ? 0x0000 : 0xFFFF;
            }
    // Stricter than the drawing above: a rectangle reaching past the picture is drawn clipped, yet
    // recorded only by its fields. Each call adds one entry to pictures either way.
    if (record->type != LCD_BITMAP_MONOCHROME || record->data == nullptr || x < 0 || y < 0 || width <= 0 ||
        height <= 0 || x + width > record->width || y + height > record->height) {
        H().pictures.push_back("bitmap type " + std::to_string(record->type) + ", " + std::to_string(record->width) +
                               " x " + std::to_string(record->height));
        return;
    }
    const auto* columns = static_cast<const std::uint8_t*>(record->data);
    const int columnBytes = (record->height + 7) / 8;
    std::string rows;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column)
            rows += (columns[column * columnBytes + row / 8] >> (row % 8) & 1) != 0 ? '#' : '.';
        rows += '\n';
    }
    H().pictures.push_back(rows);
}
void LcdDisplayHourglass(uint32_t) {}
void LcdEnableHourglass(uint32_t value) { H().hourglassEnables.push_back(value); }

// The record file system.
uint16_t DbGetHandle(const char* text) {
    ExportHarness& h = H();
    // Every request is logged, including repeats. An unknown name is not an error: it creates the
    // database with the next handle.
    h.openedDatabases.emplace_back(text);
    auto found = h.databaseHandles.find(text);
    if (found != h.databaseHandles.end()) return found->second;
    const std::uint16_t db = h.nextDatabase++;
    h.databaseHandles[text] = db;
    return db;
}
uint16_t DbDelete(const char* text) {
    ExportHarness& h = H();
    auto found = h.databaseHandles.find(text);
    if (found == h.databaseHandles.end()) return 0xFFF3;
    // Walks a copy, because dropRecord removes entries from the list itself.
    for (std::uint16_t r : std::vector<std::uint16_t>(h.databaseRecords[found->second])) h.dropRecord(r);
    h.databaseRecords.erase(found->second);
    h.databaseHandles.erase(found);
    // Space above the last live record is erased and free again.
    std::uint32_t top = 0;
    // Finds the end of the highest live record. With records at offset 0 (size 5) and 16 (size 8)
    // the top is 24, so with 40 bytes used, 24 to 39 are erased. The gap from 8 to 15 stays used.
    for (const auto& [record, r] : h.records)
        top = std::max<std::uint32_t>(top, h.pointTable[record] - static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(h.flash)) + ((r.size + 3) & ~3u));
    if (top < h.flashUsed) {
        std::memset(h.flash + top, 0xFF, h.flashUsed - top);
        h.flashUsed = top;
    }
    return 0;
}
uint16_t DbDeleteAllOrphans(void) {
    for (std::uint16_t r : std::vector<std::uint16_t>(H().databaseRecords[ExportHarness::kFreePool])) H().dropRecord(r);
    return 0;
}
void DbFileSysInfo(void* record) {
    const std::uint32_t info[5] = {static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(H().flash)), 64,
                                   ExportHarness::kFlashBytes / 64, 64, ExportHarness::kFlashBytes / 64};
    std::memcpy(record, info, sizeof info);
}
void* DbPointTable(void) { return H().pointTable; }
void* DbPointTableEditionPointer(void) { return H().edition; }
uint32_t DbPointTableEdition(void) { return *H().edition; }
uint16_t DbAddRec(uint16_t database, uint32_t size, uint32_t data) {
    if (H().newRecordStatus) return H().newRecordStatus;
    const std::uint16_t r = H().newRecord(database, size);
    // Handles lie below 0xFFD0 and status codes above, so a failed record is not written to.
    // Without data the record keeps its erased 0xFF bytes, ready for DbAndRec.
    if (r < 0xFFD0 && data) std::memcpy(H().recordBytes(r), reinterpret_cast<void*>(std::uintptr_t{data}), size);
    return r;
}
uint16_t DbAndRec(uint16_t record, void* data, uint32_t length, uint32_t offset) {
    ExportHarness& h = H();
    auto r = h.records.find(record);
    if (r == h.records.end()) return 0xFFF3;
    // Compared by subtraction because offset + length could wrap: size 8, offset 4 and length
    // 0xFFFFFFFE add up to 2, but fail here.
    if (offset > r->second.size || length > r->second.size - offset) return 0xFFF0;
    const auto scrub = h.databaseHandles.find("__scrub");
    if (data && length && scrub != h.databaseHandles.end() && r->second.database == scrub->second) {
        const std::uint8_t fill = static_cast<std::uint8_t*>(data)[0];
        // Successive writes with the same fill join into one entry: 100 bytes of 0x55 twice, then
        // 100 of 0xAA, give (0x55, 200) and (0xAA, 100). Only the first byte of each write is
        // looked at.
        if (h.scrubFills.empty() || h.scrubFills.back().first != fill) h.scrubFills.emplace_back(fill, 0);
        h.scrubFills.back().second += length;
    }
    std::uint8_t* bytes = h.recordBytes(record) + offset;
    // Like programming flash, this can clear bits but not set them: 0xF0 with 0x3C gives 0x30.
    // Null data clears the range to zero.
    for (std::uint32_t i = 0; i < length; ++i) bytes[i] &= data ? static_cast<std::uint8_t*>(data)[i] : 0;
    return 0;
}
uint16_t DbAddOrphan(uint16_t database, uint16_t record) {
    ExportHarness& h = H();
    auto r = h.records.find(record);
    // Only a record in the free pool can be adopted. It keeps its handle and bytes and goes to the
    // end of the database's list.
    if (r == h.records.end() || r->second.database != ExportHarness::kFreePool) return 0xFFF3;
    auto& pool = h.databaseRecords[ExportHarness::kFreePool];
    pool.erase(std::remove(pool.begin(), pool.end(), record), pool.end());
    r->second.database = database;
    h.databaseRecords[database].push_back(record);
    return 0;
}
// As the flash file system does it: the replaced record keeps its handle
// and takes the orphan's bytes; the orphan is gone.
uint16_t DbReplaceOrphan(uint16_t record, uint16_t poolRecord) {
    ExportHarness& h = H();
    auto p = h.records.find(poolRecord);
    if (h.records.find(record) == h.records.end() || p == h.records.end()) return 0xFFF3;
    if (p->second.database != ExportHarness::kFreePool) return 0xFFF3;
    const std::vector<std::uint8_t> bytes(h.recordBytes(poolRecord), h.recordBytes(poolRecord) + p->second.size);
    const std::uint16_t s = DbReplaceRec(record, static_cast<uint32_t>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
    // The orphan goes only after the replacement succeeded, so a failure leaves both records as
    // they were. The replacement takes fresh flash, even though the orphan's bytes are already
    // there.
    if (s == 0) h.dropRecord(poolRecord);
    return s;
}
uint16_t DbReplaceRec(uint16_t record, uint32_t length, void* data) {
    ExportHarness& h = H();
    auto r = h.records.find(record);
    if (r == h.records.end()) return 0xFFF3;
    if (h.replaceStatus) return h.replaceStatus;
    const std::uint32_t rounded = (length + 3) & ~3u;
    if (rounded > ExportHarness::kFlashBytes - h.flashUsed) return 0xFFF6;
    // The new bytes go to unused flash and the old ones stay behind, so data may point into the
    // record being replaced.
    std::uint8_t* bytes = h.flash + h.flashUsed;
    h.flashUsed += rounded;
    std::memcpy(bytes, data, length);
    h.pointTable[record] = static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(bytes));
    r->second.size = length;
    // Replacing moves a record under an unchanged handle. The higher edition tells a holder of an
    // earlier address to look it up again.
    ++*h.edition;
    return 0;
}
uint16_t DbDeleteRec(uint16_t database, uint16_t record) {
    ExportHarness& h = H();
    auto r = h.records.find(record);
    if (r == h.records.end() || r->second.database != database) return 0xFFF3;
    h.dropRecord(record);
    return 0;
}
// Deletes the records behind after, up to and including last. In the list 3, 5, 8, 9 with after 3
// and last 8, that drops 5 and 8.
uint16_t DbDeleteRecRange(uint16_t database, uint16_t after, uint16_t last) {
    ExportHarness& h = H();
    h.lastDeleteRange = {database, after, last};
    std::vector<std::uint16_t> list = h.databaseRecords[database];
    // Passing the database's own handle as after means starting with its first record.
    bool deleting = after == database;
    for (std::uint16_t r : list) {
        if (deleting) h.dropRecord(r);
        // Tested before after, so nothing is deleted when both are the same record or last comes
        // earlier. If last is not in the list, deletion runs to the end.
        if (r == last) break;
        if (r == after) deleting = true;
    }
    return 0;
}
uint16_t DbFirstRec(uint16_t database) {
    const auto& list = H().databaseRecords[database];
    return list.empty() ? kEnd : list.front();
}
uint16_t DbNextRec(uint16_t record) {
    ExportHarness& h = H();
    auto r = h.records.find(record);
    if (r == h.records.end()) return 0xFFF3;
    const auto& list = h.databaseRecords[r->second.database];
    auto at = std::find(list.begin(), list.end(), record);
    return at == list.end() || at + 1 == list.end() ? kEnd : *(at + 1);
}
uint32_t DbRecSize(uint16_t record, uint32_t) {
    auto r = H().records.find(record);
    return r == H().records.end() ? 0xFFFFFFFFu : r->second.size;
}
// The slack lets a test make this answer differ from the room newRecord really has. DbFreeSpace
// leaves it out.
uint32_t DbMaxNewRecSize(uint32_t) { return ExportHarness::kFlashBytes - H().flashUsed + H().maxNewRecordSlack; }
// One less than the table size, because handle 0 is never given out.
uint32_t DbFreeRec(void) { return ExportHarness::kMaxHandles - 1 - static_cast<uint32_t>(H().records.size()); }
uint32_t DbFreeSpace(void) { return ExportHarness::kFlashBytes - H().flashUsed; }
void DbMaxHandles(uint32_t* maximum, uint32_t* second) {
    *maximum = ExportHarness::kMaxHandles;
    *second = 10;
}
// Answers the running count of calls, so the first call after a reset gives 1.
uint32_t DbCleanOneSector(void) { return static_cast<uint32_t>(++H().cleanCalls); }
void DbSecure(void) { ++H().secureCalls; }

} // extern "C"
