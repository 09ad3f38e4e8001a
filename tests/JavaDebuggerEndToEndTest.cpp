// A Java debugger attached to the VM of the real tarnel program, on an X
// server of the test's own (JavaAppSession): the test listens on a port of
// its own choice, tarnel starts with JvmDebuggerPort naming it, and the VM's
// start-up connects its command and interrupt connections there. The client
// finds the program's method by stepping, sets a breakpoint in it, reads a
// local and a field there, steps over, resumes, stops the waiting VM with
// an interrupt byte and detaches; the program prints what it prints without
// a debugger and ends as it does.
#include <gtest/gtest.h>

#include "jvm/linker/test/DebuggerClient.h"

// After the test library: the X headers define macros that clash with its names.
#include "JavaAppSession.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

using jvm::test::DebuggerClient;
using jvm::test::Reply;
using jvm::test::u32;

constexpr std::uint32_t kBreakpointEvent = 133, kStepEvent = 134, kBreakEvent = 138, kOutputEvent = 141;

// What TallyKeys prints, a key (Enter, key code 10) pressed once it waits.
const std::vector<std::string> kExpectedLines = {"step 1 total 10", "step 2 total 30", "step 3 total 60",
                                                 "waiting for a key", "key 10"};

JavaAppSession::Options optionsWith(std::vector<std::string> more = {}) {
    JavaAppSession::Options options;
    options.jvmOptions = {"JvmDebugModeOff"};
    options.jvmOptions.insert(options.jvmOptions.end(), more.begin(), more.end());
    return options;
}

// Presses Enter once the program waits, and checks that the run ends
// normally with the expected lines and that the simulator exits with 0.
void pressTheKeyAndCheckTheEnd(JavaAppSession& app) {
    ASSERT_TRUE(app.waitForLine("waiting for a key")) << app.errors();
    ASSERT_TRUE(app.remote("KeyDownEvent(ENTER)"));
    ASSERT_TRUE(app.waitForRunEnd()) << app.errors();
    EXPECT_EQ(app.programLines(), kExpectedLines) << app.errors();
    EXPECT_EQ(app.exit(0), 0) << app.errors() << "failure file:\n" << app.failures();
}

// The debugger's side: commands answered by one word, and the next event
// other than printed text (whose pieces it fetches before it resumes).
class Debugger {
public:
    explicit Debugger(platform::LoopbackLink link) : client_(std::move(link)) {}

    std::uint32_t word(std::uint8_t code, std::initializer_list<jvm::test::Field> fields = {}) {
        std::optional<Reply> r = client_.call(code, fields);
        if (!r || r->size() != 4) {
            ADD_FAILURE() << "command " << int(code) << " has no one-word reply";
            return 0;
        }
        return r->u32();
    }
    // A command whose reply is empty; false when the session ended.
    bool command(std::uint8_t code, std::initializer_list<jvm::test::Field> fields = {}) {
        std::optional<Reply> r = client_.call(code, fields);
        return r && r->size() == 0;
    }
    std::optional<Reply> call(std::uint8_t code, std::initializer_list<jvm::test::Field> fields = {}) {
        return client_.call(code, fields);
    }
    std::uint32_t event() {
        for (;;) {
            const std::uint32_t e = client_.event();
            if (e != kOutputEvent) return e;
            printed_ += text();
            if (!command(6)) return 0;  // resume, the stepping state unchanged
        }
    }
    // The pending output text, all its pieces.
    std::string text() {
        std::string all;
        for (;;) {
            std::optional<Reply> r = client_.call(64);
            if (!r) return all;
            const std::string piece = r->text();
            if (piece.empty()) return all;
            all += piece;
        }
    }
    // Serves the output events (the VM stops at each line it prints) until
    // the text has come; false when another event arrives or the session ends.
    bool untilPrinted(const std::string& wanted) {
        while (printed_.find(wanted) == std::string::npos) {
            if (client_.event() != kOutputEvent) return false;
            printed_ += text();
            if (!command(6)) return false;
        }
        return true;
    }
    // Resumes (or steps) and answers the event that stops the VM next.
    std::uint32_t go(std::uint8_t code) { return command(code) ? event() : 0; }
    const std::string& printed() const { return printed_; }
    void close() { client_.close(); }

private:
    DebuggerClient client_;
    std::string printed_;
};

TEST(JavaDebuggerEndToEnd, WithoutADebuggerTheProgramPrintsItsLinesAndEnds) {
    JavaAppSession app;
    ASSERT_TRUE(app.start(TALLY_KEYS_APP, optionsWith()));
    pressTheKeyAndCheckTheEnd(app);
}

TEST(JavaDebuggerEndToEnd, ADebuggerStopsStepsAndReadsTheProgramAndLeavesItsOutputUnchanged) {
    platform::LoopbackListener listener;
    ASSERT_TRUE(listener.isOpen());
    JavaAppSession app;
    ASSERT_TRUE(app.start(TALLY_KEYS_APP, optionsWith({"JvmDebuggerPort:" + std::to_string(listener.port())})));
    // The start-up connects for commands, then for interrupts, and stops
    // the VM before main's first instruction.
    Debugger debugger(listener.accept());
    platform::LoopbackLink interrupts = listener.accept();
    {
        std::optional<Reply> r = debugger.call(83);
        ASSERT_TRUE(r) << app.errors();
        EXPECT_EQ(r->u32(), 0u) << "asking whether a password is set is no failed attempt";
        EXPECT_EQ(r->u32(), 2u);
        EXPECT_EQ(r->u32(), 0u) << "the simulator asks for no password";
    }
    // The start-up attaches before main's frame is made: a step into stops
    // at main's first instruction.
    EXPECT_EQ(debugger.word(12), 0u);
    EXPECT_NE(debugger.word(10), 0u) << "main's thread is selected";

    // Steps into main until the thread stands in add with its locals laid
    // out: two frames, and add's three locals (this, amount, before).
    std::uint32_t module = 0, pc = 0;
    for (int step = 0; step < 1000 && module == 0; ++step) {
        ASSERT_EQ(debugger.go(3), kStepEvent) << app.errors();
        if (debugger.word(12) == 2 && debugger.word(17, {u32(0)}) == 3) {
            module = debugger.word(15, {u32(0)});
            pc = debugger.word(16, {u32(0)});
        }
    }
    ASSERT_NE(module, 0u) << "add was never entered";
    ASSERT_EQ(debugger.word(18, {u32(0), u32(1)}), 10u) << "the first call adds 10";

    // A breakpoint there stops the second call.
    ASSERT_TRUE(debugger.command(33, {u32(module), u32(pc)}));
    ASSERT_EQ(debugger.go(2), kBreakpointEvent) << app.errors();
    EXPECT_EQ(debugger.word(16, {u32(0)}), pc);
    EXPECT_EQ(debugger.word(18, {u32(0), u32(1)}), 20u) << "amount of the second call";
    const std::uint32_t tally = debugger.word(18, {u32(0), u32(0)});
    {
        std::optional<Reply> field = debugger.call(27, {u32(tally), u32(0)});
        ASSERT_TRUE(field);
        EXPECT_EQ(field->u8(), 7u);
        EXPECT_EQ(field->u32(), 10u) << "the tally's total after the first call";
        EXPECT_TRUE(field->consumed());
    }

    // A step over stops at the next instruction of add.
    ASSERT_EQ(debugger.go(4), kStepEvent) << app.errors();
    EXPECT_EQ(debugger.word(12), 2u);
    EXPECT_EQ(debugger.word(15, {u32(0)}), module);
    EXPECT_GT(debugger.word(16, {u32(0)}), pc);

    // Disarmed, the breakpoint lets the third call pass; the program runs
    // until it waits for a key, each line it prints handed to the debugger
    // as well.
    ASSERT_TRUE(debugger.command(34, {u32(module), u32(pc)}));
    ASSERT_TRUE(debugger.command(2));
    ASSERT_TRUE(debugger.untilPrinted("waiting for a key")) << app.errors();
    EXPECT_NE(debugger.printed().find("step 3 total 60"), std::string::npos) << debugger.printed();
    ASSERT_TRUE(app.waitForLine("waiting for a key")) << app.errors();

    // An interrupt byte stops the waiting VM.
    ASSERT_EQ(interrupts.send("\x01", 1), 1);
    ASSERT_EQ(debugger.event(), kBreakEvent) << app.errors();
    EXPECT_NE(debugger.word(10), 0u) << "a thread is selected";

    // Detach: the debugger goes away and the VM runs on.
    debugger.close();
    interrupts.close();
    pressTheKeyAndCheckTheEnd(app);
}

} // namespace
} // namespace tarnel::test
