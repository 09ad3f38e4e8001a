// The JVM error screen (also the engineering screen) and the code screen of
// failed start-up loads, drawn with the simulator's LCD exports.
#include "jvm/host/HostLayer.h"
#include "jvm/host/JvmDebuggerLink.h"
#include "jvm/host/JvmEvents.h"
#include "jvm/host/SerialLoader.h"
#include "jvm/host/VmSystem.h"

#include "jvm/core/MemoryStats.h"
#include "jvm/core/ThreadDiagnostics.h"
#include "jvm/core/VmServices.h"
#include "platform/DebuggerPresence.h"
#include "tarnel/api/records/LcdRecords.h"

#include <TarnelExports.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnel::jvm {

namespace {

// The position of a name is the command number that runCommand switches on, so inserting or
// reordering entries means renumbering its cases too. Keypad selection takes the first name that
// starts with the typed letter, so "D" lands on "Debug Messages" (5) and the later D entries need
// the wheel.
constexpr const char* kCommands[28] = {"Continue", "Reset", "Attach Debugger", "Breakpoint", "Catfail",
                                       "Debug Messages", "Debug Mode", "Delete Event Log", "Delete Fixups",
                                       "Delete Modules", "Delete Persistent Objects", "Delete Persistent Store",
                                       "Dump Logged Stack Traces", "IRAM Stats", "Log Stack Traces", "MEM Stats",
                                       "Original Message", "RAM Stats", "Reset Uptime", "Show VMPreserve",
                                       "Secure App Mode", "Secure Device Mode", "Secure Old Objects",
                                       "Track Time Slices", "Uptime", "VM Stats", "VM Times", "VM internal test"};
// Must equal the length of kCommands: the letter search runs up to it and the wheel wraps the
// selection by it.
constexpr int kCommandCount = 28;
// The wheel's click, and its two directions as the selection moves: up on a
// roll down, down on a roll up.
constexpr std::uint32_t kRollClick = KEYPAD_THUMBWHEEL_DOWN, kSelectionUp = KEYPAD_ROLL_DOWN,
                        kSelectionDown = KEYPAD_ROLL_UP;

// The LCD configuration is read as bytes, low byte first: 0xF0 followed by 0x00 gives a width of
// 240.
int screenWidth() { return jvmHost().lcdConfig[4] | jvmHost().lcdConfig[5] << 8; }
int screenHeight() { return jvmHost().lcdConfig[6] | jvmHost().lcdConfig[7] << 8; }

// The code screen's 55 x 55 one-bit picture: a framed warning sign, drawn
// by code into the LCD code's monochrome bitmap record (column-major, each
// column 7 bytes, bit 0 of a column's first byte the top row).
struct CodePicture {
    // Rounded up to whole bytes: (55 + 7) / 8 = 7, which leaves one unused bit at the end of each
    // column.
    static constexpr int kSide = 55, kColumnBytes = (kSide + 7) / 8;
    std::uint8_t columns[kSide][kColumnBytes] = {};
    LcdBitmap bitmap{LCD_BITMAP_MONOCHROME, kSide, kSide, columns};
    CodePicture() {
        // Row 46, for example, is bit 6 of byte 5 in its column.
        auto set = [this](int x, int y) { columns[x][y / 8] |= static_cast<std::uint8_t>(1u << (y % 8)); };
        for (int i = 0; i < kSide; ++i) set(i, 0), set(i, kSide - 1), set(0, i), set(kSide - 1, i);
        for (int y = 8; y <= 46; ++y) {  // a triangle with a bar and a dot inside
            // The half width grows from 0 at row 8 to 22 at row 46, so the sides end at columns 5
            // and 49, where the base line starts and stops.
            const int half = (y - 8) * 22 / 38;
            set(27 - half, y), set(27 + half, y);
        }
        for (int x = 5; x <= 49; ++x) set(x, 46);
        for (int y = 20; y <= 36; ++y) set(26, y), set(27, y), set(28, y);
        for (int y = 40; y <= 42; ++y) set(26, y), set(27, y), set(28, y);
    }
    // The bitmap record is built with the address of this object's own columns, so a copy would
    // still refer to the columns of the original.
    CodePicture(const CodePicture&) = delete;
    CodePicture& operator=(const CodePicture&) = delete;
};

// The title and detail keep the original error for the whole life of the screen, while text and
// shownDetail hold what is displayed now and are replaced by each command's result. That split
// lets "Original Message" bring the error back.
struct Screen {
    bool continuable = false;
    std::string title, detail, text, shownDetail;
    int selected = 0;
};

void showScreen(const Screen& s) {
    std::string full = s.text;
    if (!s.shownDetail.empty()) full += "\n" + s.shownDetail;
    full += "\n\nScroll for available commands.";
    // The cut is made at the end, so a long result loses the scroll hint first.
    if (full.size() > 511) full.resize(511);
    JvmScreenText(full.c_str(), kCommands[s.selected], true);
}

std::string onOff(const char* name, bool on) { return std::string(name) + (on ? " On" : " Off"); }

// Ends the run from a screen that cannot continue.
[[noreturn]] void resetFromScreen(const Screen& s) {
    // In debug mode the host exit is tried first. The throw at the end unwinds the run if the
    // calls before it return, which the noreturn promise depends on.
    if (jvmHost().debugMode) JvmHostExit("JvmError");
    KovCatastrophicFailure(s.title.c_str());
    throw JvmExitUnwind{};
}

// Runs one command; true when the screen is left.
bool runCommand(Screen& s) {
    const int command = s.selected;
    // Starting from the current text lets a command without a result of its own leave it standing.
    // The detail starts empty, so it disappears after such a command until "Original Message" is
    // chosen.
    std::string result = s.text;
    std::string detail;
    switch (command) {
    case 0:
        // Leaving with true while continuable is set makes JvmErrorScreen return to its caller;
        // otherwise the refusal is shown and the screen stays.
        if (s.continuable) return true;
        result = "Cannot continue; must reset device";
        break;
    case 1:
        // Clearing the flag turns the exit into a reset, even on a screen that could have
        // continued.
        s.continuable = false;
        return true;
    case 2:
        if (JvmDebuggerAttach()) {
            // A successful attach makes even a fatal error continuable, so that the run goes on
            // under the debugger.
            s.continuable = true;
            return true;
        }
        result = "Debugger Attach Failed";
        break;
    case 3:
        if (platform::breakIntoDebugger()) {
            s.continuable = true;
            return true;
        }
        result = "No debugger attached";
        break;
    case 4:
        KovCatastrophicFailure("Kablooey!");
        throw JvmExitUnwind{};
    case 5: {
        JvmHostState& h = jvmHost();
        h.debugMessages = !h.debugMessages;
        // The persistent flag follows the host state. It is looked up before clearing, so an
        // absent flag is left alone.
        if (h.debugMessages)
            vmSetPersistentFlag(kFlagDebugMessages);
        else if (vmFindPersistentFlag(kFlagDebugMessages))
            vmClearPersistentFlag(kFlagDebugMessages);
        result = onOff(kCommands[5], h.debugMessages);
        break;
    }
    case 6:
        JvmSetDebugMode(!jvmHost().debugMode);
        result = onOff(kCommands[6], jvmHost().debugMode);
        break;
    case 7:
        vmEventLogClear();
        result = "Event log cleared";
        break;
    case 8:
        vmDeleteFixups();
        // Once stored data has been deleted the run may not resume: from here "Continue" is
        // refused and the default selection becomes "Reset". The module and persistent data
        // deletions below follow the same rule.
        s.continuable = false;
        result = "Fixups cleared";
        break;
    case 9:
        LcdDisplayHourglass(1);
        vmDeleteFixups();
        vmDeleteAllModules();
        // The instance is dropped after its modules are gone, so later commands that ask for the
        // global instance must cope with null, as the cases below do.
        vmForgetInstance();
        LcdDisplayHourglass(0);
        s.continuable = false;
        result = "Code modules deleted";
        break;
    case 10:
    case 11:
        LcdDisplayHourglass(1);
        vmDeletePersistentObjects();
        LcdDisplayHourglass(0);
        vmForgetInstance();
        s.continuable = false;
        result = "All persistent data cleared";
        break;
    case 12:
        vmDumpExceptionTraces();
        result = "Logged stacks dumped";
        break;
    case 14:
        if (VmInstance* vm = vmGlobalInstance()) vmDumpThreads(vm);
        result = "VM stacks logged";
        break;
    case 15: {
        VmInstance* vm = vmGlobalInstance();
        // The preset text is what appears when there is no instance to fill the page.
        char page[512] = "No Java VM present";
        if (vm) vmMemStatsPage(vm, 0, page, sizeof page);
        result = page;
        break;
    }
    case 16:
        result = s.title;
        detail = s.detail;
        break;
    case 19: {
        char line[512];
        vmStatusLine(line, sizeof line);
        result = line;
        break;
    }
    case 20:
        jvmHost().secureAppSetting = !jvmHost().secureAppSetting;
        // The label reports the combined mode, not the setting just toggled: with secure device
        // mode on, switching the app setting off still shows "On".
        result = onOff(kCommands[20], JvmSecureModeOn());
        break;
    case 21:
        jvmHost().secureDeviceSetting = !jvmHost().secureDeviceSetting;
        result = onOff(kCommands[21], JvmSecureDeviceMode());
        break;
    case 22: {
        const bool on = !vmFindPersistentFlag(kFlagSecureOldObjects);
        if (on)
            vmSetPersistentFlag(kFlagSecureOldObjects);
        else
            vmClearPersistentFlag(kFlagSecureOldObjects);
        result = onOff(kCommands[22], on);
        break;
    }
    case 23: {
        VmInstance* vm = vmGlobalInstance();
        // Without an instance the current state counts as off, so the command turns tracking on.
        const bool on = !(vm && vmOptionFlag(vm, vmoption::kTimeSlices));
        vmSetTrackTimeSlices(on);
        result = onOff(kCommands[23], on);
        break;
    }
    default:
        break;  // the pages and deletions not available in this library show the text again
    }
    s.text = result;
    s.shownDetail = detail;
    return false;
}

// Clears the error screen and posts a message to the current task before JvmErrorScreen returns.
// The hourglass comes back if an instance exists and the start-up link flag is set.
void leaveContinuable() {
    LcdClearDisplay();
    std::uint32_t closed[7] = {129, 3, 0, 0, 0, 0, 0};
    KovPostMessage(KovGetCurrentTaskID(), closed);
    if (vmGlobalInstance() && vmFindPersistentFlag(kFlagStartupLink)) LcdDisplayHourglass(1);
}

} // namespace

// Splits the text into at most 57 lines, then draws them as a centred block with the optional
// command name beneath. Text beyond the last line is dropped.
void JvmScreenText(const char* text, const char* commandName, bool highlight) {
    // Lines of at most 30 characters, broken at a newline, else at the last
    // space within them, else after the 30th character.
    std::string lines[57];
    int count = 0;
    const std::size_t n = std::strlen(text);
    std::size_t at = 0;
    while (at < n && count < 57) {
        std::size_t end = at, next = at;
        const std::size_t limit = std::min(n, at + 30);
        const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', limit - at));
        if (nl) {
            end = static_cast<std::size_t>(nl - text);
            next = end + 1;
        } else if (n - at > 30) {
            // The search starts at the character just after the 30th, so a full 30-character word
            // group followed by a space stays whole. "Cannot continue; must reset device" breaks
            // at the space at index 27, and the next line starts at index 28 with "device".
            std::size_t space = limit;
            while (space > at && text[space] != ' ') --space;
            end = space > at ? space : limit;
            next = space > at ? space + 1 : limit;
        } else {
            end = next = n;
        }
        lines[count++].assign(text + at, end - at);
        at = next;
    }
    // Empty text gives no lines, and the guard keeps the count of breaks from going negative.
    const int breaks = count > 0 ? count - 1 : 0;
    LcdClearDisplay();
    // Rows are 10 pixels apart. Three lines on a 160-pixel display start at 80 - 5 - 10 = 65, or
    // 55 with a command name, which makes room for it.
    int y = screenHeight() / 2 - 5 - 10 * (breaks / 2);
    if (commandName) y -= 10;
    if (breaks == 0) y -= 10;
    const int x = screenWidth() / 2;
    for (int i = 0; i < count; ++i, y += 10) LcdPutStringXY(x, y, lines[i].c_str(), -1, 3);
    // The loop leaves y one row past the last line, so this puts the command one blank row lower:
    // lines at 55, 65 and 75 put it at 95.
    if (commandName) LcdPutStringXY(x, y - 10 + 20, commandName, -1, highlight ? 11 : 3);
    LcdUpdate();
}

// Does nothing without an attached debugger. Unless always is set, the environment variable must
// also exist, whatever its value. The exception traces are dumped before the break so that they
// are already written when execution stops.
void JvmBreakForHostDebugger(bool always) {
    if (!platform::debuggerAttached()) return;
    if (!always && !std::getenv("__KOV_RUNTIMEOUT")) return;
    vmDumpExceptionTraces();
    platform::breakIntoDebugger();
}

// Shows the error and handles keypad messages until a command leaves the screen. A number of 0
// leaves out the title and a null format leaves out the detail. It returns to the caller only when
// the screen ends continuable; otherwise the run is ended by an exception.
void JvmErrorScreen(bool continuable, std::uint32_t number, const char* format, ...) {
    for (int i = 0; i < 5; ++i) JvmHostTable()->displayHourglass(false);
    Screen s;
    s.continuable = continuable;
    char buffer[256];
    if (number != 0) {
        KovSprintf(buffer, 64, "JVM Error %d", static_cast<int>(number));
        // The title is copied out here because the same buffer is reused for the detail below.
        s.title = buffer;
        JvmPrintf(true, "%s\n", buffer);
    }
    if (format) {
        std::va_list args;
        va_start(args, format);
        KovVsprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        s.detail = buffer;
        JvmPrintf(true, "%s\n", buffer);
    }
    JvmBreakForHostDebugger(false);
    s.text = s.title;
    s.shownDetail = s.detail;
    s.selected = continuable ? 0 : 1;
    showScreen(s);
    for (;;) {
        std::uint32_t words[7] = {};
        KovGetMessage(words);
        HandheldMessage m;
        std::memcpy(&m, words, sizeof m);
        // Messages from other devices are taken off the queue and dropped while the screen is up.
        if (m.device != DEVICE_KEYPAD) continue;
        bool run = false;
        if (m.event == KEYPAD_KEY_DOWN && m.subMessage == 13) {
            run = true;
        } else if (m.event == KEYPAD_KEY_DOWN) {
            // The typed character sits in bits 16 to 23 of word5. The comparison is
            // case-sensitive, and a letter that matches no command leaves the selection as it was.
            const auto c = static_cast<std::int8_t>(m.word5 >> 16);
            for (int i = 0; i < kCommandCount; ++i)
                if (static_cast<std::int8_t>(kCommands[i][0]) == c) {
                    s.selected = i;
                    break;
                }
        } else if (m.event == kRollClick) {
            run = true;
        } else if (m.event == kSelectionUp) {
            // Adding the count before the modulo keeps the index from going negative: from 0 this
            // gives 27, the last command.
            s.selected = (s.selected + kCommandCount - 1) % kCommandCount;
        } else if (m.event == kSelectionDown) {
            s.selected = (s.selected + 1) % kCommandCount;
        } else {
            continue;
        }
        if (run) {
            if (runCommand(s)) {
                // A command may have changed continuable, so it is read after the command has run.
                // The reset does not return.
                if (!s.continuable) resetFromScreen(s);
                leaveContinuable();
                return;
            }
            // The default is worked out again because a deletion may just have ruled out
            // continuing.
            s.selected = s.continuable ? 0 : 1;
        }
        showScreen(s);
    }
}

void JvmCodeScreen(std::uint32_t code) {
    ActivityMark mark(100074);
    // Built on the first call and kept for later ones, so the record passed to the LCD call stays
    // valid after this function ends.
    static CodePicture picture;
    JvmHostTable()->displayHourglass(false);
    char number[16];
    // The number shown is the code plus 500, so code 3 appears as "503".
    std::snprintf(number, sizeof number, "%u", code + 500);
    const int x = (screenWidth() - 55) / 2, y = (screenHeight() - 55) / 2;
    LcdBitBltToLcdBuffer(&picture.bitmap, 0, 0, 55, 55, x, y, 0);
    // The picture is 55 rows high, so the number starts five rows below it.
    LcdPutStringXY(screenWidth() / 2, y + 60, number, -1, 3);
    LcdUpdate();
    // Takes device messages (without a thread) until a loader session has
    // run over the serial port.
    JvmClearLoaderSessionEnded();
    while (!JvmLoaderSessionEnded()) {
        VmThread* none = nullptr;
        HandheldMessage m{};
        JvmFetchDeviceMessage(&none, m);
    }
}

} // namespace tarnel::jvm
