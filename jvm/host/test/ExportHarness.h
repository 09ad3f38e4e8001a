// ExportHarness: a stand-in for the simulator around the real VM library.
//
// The harness program defines, as fakes, every export the library imports
// (an in-memory record file system with its free pool, AND-writes, point
// table and edition word in device memory; messages; clocks; an LCD text
// recorder; application parameters) and loads the built library with
// RTLD_NOW, running PagerMain on a thread as the simulator's VM task does.
// It holds no simulator code. One harness exists per process.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::jvm::test {

// The whole contents of a file (empty when it cannot be read).
std::string readWholeFile(const std::string& path);

// Thrown by the fake message wait when the test ends a run: the library's
// entry lets nothing out, so its run ends there.
struct HarnessStop {};

// The LCD the library sees: its configuration, an RGB565 frame buffer of
// width x height pixels and a log of the screen calls, one text a call
// ("bitblt x,y,w,h", "update", "colour x,y,w,h", "contrast n" and the
// overlay calls) and a switch that makes CreateOverlay fail.
struct FakeLcd {
    std::uint16_t type = 0;
    std::uint16_t maxContrast = 0;
    std::uint16_t width = 160;
    std::uint16_t height = 160;
    std::uint16_t depth = 0;
    std::uint32_t physicalWidth = 0, physicalHeight = 0;
    std::vector<std::uint16_t> frame;
    std::vector<std::string> calls;
    bool createOverlayFails = false;
    std::uint16_t overlaysMade = 0;

    // A panel of this type and depth, its frame buffer all white, no calls.
    void configure(std::uint16_t lcdType, std::uint16_t bitsPerPixel, std::uint16_t w, std::uint16_t h) {
        type = lcdType;
        depth = bitsPerPixel;
        width = w;
        height = h;
        frame.assign(std::size_t{w} * h, 0xFFFF);
        calls.clear();
        overlaysMade = 0;
    }
};

struct FakeRecord {
    std::uint16_t database = 0;  // 0xFFD0: the free pool
    std::uint32_t size = 0;
};

class ExportHarness {
public:
    static constexpr std::uint32_t kMaxHandles = 4096;
    static constexpr std::uint32_t kFlashBytes = 4u << 20;
    static constexpr std::uint32_t kRamBytes = 8u << 20;
    static constexpr std::uint16_t kFreePool = 0xFFD0;
    static constexpr std::uint16_t kFirstDatabase = 0xF000;

    static ExportHarness& instance();

    // Empties the flash and forgets everything of earlier runs.
    void resetDevice();
    // Starts PagerMain over the built library with these parameters; the
    // library's error text when it cannot be loaded.
    std::string start(const std::vector<std::string>& parameters);
    // The same with the library loaded from `library` (a link to it in a
    // folder of the test's own, say).
    std::string start(const std::vector<std::string>& parameters, const std::string& library);
    // Waits until the run ended (true) or the library waits for a message
    // with nothing queued (false).
    bool waitUntilEndedOrIdle();
    // Ends a run that waits for messages; joins it.
    void stop();
    void post(const std::uint32_t (&message)[7]);

    // What the library did in the last run.
    std::string standardError;  // its host debugger output
    std::vector<std::string> screenTexts;
    // Copied pictures, one row a line ('#' set, '.' clear).
    std::vector<std::string> pictures;
    bool misalignedLcdConfig = false;  // LcdGetConfig got a place unfit for the record
    FakeLcd lcd;
    std::vector<std::string> openedDatabases;  // DbGetHandle names, in order
    std::vector<std::uint32_t> timersStarted;
    bool storageModeRequested = false;
    std::string catastrophicFailure;
    std::vector<std::uint32_t> hourglassEnables;  // LcdEnableHourglass arguments
    std::uint32_t batteryStatus = 1, batteryLevel = 100;
    // Failure injection of the record file system: a status that every new
    // record and every replacement gets instead (0: none), and bytes that
    // DbMaxNewRecSize reports beyond what a new record can take.
    std::uint16_t newRecordStatus = 0, replaceStatus = 0;
    std::uint32_t maxNewRecordSlack = 0;
    // What the secure entry did: fill bytes of "__scrub" writes in order of
    // passes with their byte counts, DbSecure and DbCleanOneSector calls.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> scrubFills;
    int secureCalls = 0, cleanCalls = 0;
    std::array<std::uint16_t, 3> lastDeleteRange = {};

    // The application store (its data block), the branding sector and the
    // device's answers about itself.
    static constexpr std::uint32_t kAppStoreBytes = 2048, kBrandingBytes = 1024;
    std::vector<std::uint8_t> appStore = std::vector<std::uint8_t>(kAppStoreBytes, 0xFF);
    int appStoreWrites = 0;
    bool appStoreRefuses = false;
    std::vector<std::uint8_t> branding = std::vector<std::uint8_t>(kBrandingBytes, 0xFF);
    std::uint8_t deviceInfo[64] = {};
    // The binary device metrics and boot ROM metrics the device reports.
    std::vector<std::uint8_t> metrics, bootromMetrics;
    // The serial port: the desktop's bytes the library reads, the bytes it
    // sent, the DTR line, the port's state and rate, registered patterns.
    std::vector<std::uint8_t> serialInput, serialOutput;
    std::size_t serialRead = 0;
    bool serialDtr = true, serialOpen = false;
    std::uint32_t serialRate = 0, serialOpens = 0;
    std::vector<std::uint32_t> notifyPatterns;
    // The device's fixed 16-byte random value.
    std::array<std::uint8_t, 16> deviceRandom = {};
    std::vector<std::uint32_t> capabilities;  // KovIsDeviceCapable answers non-zero for these
    int radioRegistrations = 0;
    std::vector<std::uint32_t> radioOnOff;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> radioSetups;  // RadioSetup (word, argument) calls
    std::uint16_t radioDetail[3] = {};  // the words at offsets 18, 20 and 22 of RadioGetDetailedInfo
    std::uint32_t signalLevel = 0;
    std::vector<std::uint32_t> authenticationSeeds;  // KovSetAuthenticationSeed's values, in order
    // Passwords and reset.
    std::uint32_t passwordFailures = 0;
    bool hasPassword = false;
    // With a password set, the 20-byte hash that KovVerifyPassword accepts;
    // any other check counts a failure.
    std::array<std::uint8_t, 20> passwordHash = {};
    int passwordResets = 0;
    bool resetInitiated = false;
    // The backlight and LEDs: what the library set, in order.
    std::uint32_t backlightTypes = 1;
    std::map<std::uint32_t, std::uint32_t> backlightLevels = {{1, 5}};
    std::uint32_t backlightOn = 0;  // KovGetBacklight's answer
    std::vector<std::string> backlightCalls;  // "on:<mask>,<value>", "level:<type>,<level>"
    std::vector<std::string> ledCalls;
    std::uint32_t idleTime = 0;
    int idleResets = 0;

    // --- the fakes' state (used by the exports) ---------------------------------------
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::array<std::uint32_t, 7>> messages;
    bool waiting = false, ended = false, stopping = false;
    std::vector<std::string> parameterTexts;
    std::vector<const char*> parameterPointers;
    std::uint64_t utcMs = 1'700'000'000'000ull;
    std::uint32_t ticks = 0;
    std::uint8_t* flash = nullptr;
    std::uint32_t flashUsed = 0;
    std::uint32_t* pointTable = nullptr;
    std::uint32_t* edition = nullptr;
    std::uint8_t* ram = nullptr;
    std::map<std::uint16_t, FakeRecord> records;
    std::map<std::string, std::uint16_t> databaseHandles;
    std::map<std::uint16_t, std::vector<std::uint16_t>> databaseRecords;  // in order
    std::uint16_t nextDatabase = kFirstDatabase;

    // Record helpers for tests and fakes.
    std::uint8_t* recordBytes(std::uint16_t record) const;
    std::vector<std::uint16_t> recordsOf(const std::string& database) const;
    std::uint16_t newRecord(std::uint16_t database, std::uint32_t size);
    void dropRecord(std::uint16_t record);

private:
    ExportHarness();
};

// The program's harness, as the tests reach it.
inline ExportHarness& harness() { return ExportHarness::instance(); }

} // namespace tarnel::jvm::test
