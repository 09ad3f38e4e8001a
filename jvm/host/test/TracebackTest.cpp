// Traceback lines of recorded exception traces: an uncaught exception of an
// assembled program logs its trace, and the lines name the module, class,
// method and code offset of every frame.
#include "jvm/host/NativeSupport.h"

#include "jvm/core/Exceptions.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmProgram;

struct LoggedTrace {
    std::vector<std::uint8_t> bytes;
    std::uint8_t level;
};
// The writers in kCapture are lambdas without captures, so they can reach only globals; SetUp
// empties both lists before each test.
std::vector<LoggedTrace> gTraces;
std::vector<std::string> gLines;
const VmEventLogWriters kCapture = {
    [](VmInstance*, const char* line) { gLines.emplace_back(line); },
    [](VmInstance*, const std::uint8_t* bytes, std::uint32_t length, std::uint8_t level) {
        gTraces.push_back({std::vector<std::uint8_t>(bytes, bytes + length), level});
    }};

// T.top calls T.deep, which throws a new Mine. Neither method has a handler, so the exception
// leaves both frames, and nothing stores a message in it.
const char* kProgram = R"(module tracer
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Mine extends Throwable
end
class T
  method deep static stack 2
    new_object %Mine
    throw
    return_void
  end
  method top static stack 2
    invoke_static 0 @T.deep
    return_void
  end
end
)";

class TracebackProgram : public ::testing::Test {
protected:
    void SetUp() override {
        gTraces.clear();
        gLines.clear();
        vmSetEventLogWriters(&kCapture);
        p.load(kProgram);
        const auto& names = p.assembled().classNames;
        // Forms a class reference from module index 1 and the position of the name in the
        // assembler's class list; the name has to be in that list.
        auto cls = [&](const char* n) {
            return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), n) - names.begin()));
        };
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
    }
    void TearDown() override { vmSetEventLogWriters(nullptr); }
    // Asks for line numbers 0 to 63, enough for two head lines and 15 frames of four lines. A
    // number without a line becomes "-"; these are dropped at the end but stay between two lines,
    // so a gap shows up in the comparison.
    std::vector<std::string> lines(const std::vector<std::uint8_t>& trace, std::uint32_t size = 256) {
        std::vector<std::string> out;
        std::vector<char> buffer(size);
        for (std::uint32_t a = 0; a < 64; ++a)
            if (vmBuildTraceback(p.vm, trace.data(), static_cast<std::uint32_t>(trace.size()), a, buffer.data(), size))
                out.emplace_back(buffer.data());
            else
                out.emplace_back("-");
        while (!out.empty() && out.back() == "-") out.pop_back();
        return out;
    }
    VmProgram p;
};

// Matches the offset line of a frame: a leading space, capital digits and no padding, so 26 gives
// " 0x1A".
std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, " 0x%X", v);
    return text;
}

TEST_F(TracebackProgram, AnUncaughtExceptionLogsItsTraceWithFrameLines) {
    ASSERT_EQ(p.call("T.top", {}, nullptr), kRunUncaught);
    ASSERT_EQ(gTraces.size(), 1u);
    EXPECT_EQ(gTraces[0].level, 1);
    const std::vector<std::string> got = lines(gTraces[0].bytes);
    // Class and message, then module, class, method and offset for each of the two frames.
    ASSERT_EQ(got.size(), 2u + 4u * 2u);
    EXPECT_EQ(got[0], "Mine");
    EXPECT_EQ(got[1], "No detail message");
    // The throw inside deep, then the call inside top.
    const std::vector<std::string> frames(got.begin() + 2, got.end());
    EXPECT_EQ(frames[0], "tracer");
    EXPECT_EQ(frames[1], " T");
    EXPECT_EQ(frames[2], " deep");
    EXPECT_EQ(frames[4], "tracer");
    EXPECT_EQ(frames[6], " top");
    // Frame entries follow the four-byte head and take four bytes each, the last two being the
    // code offset, high byte first. Bytes 0x01 0x2C would give " 0x12C".
    const std::uint8_t* e = gTraces[0].bytes.data() + 4;
    EXPECT_EQ(frames[3], hex(std::uint32_t{e[2]} << 8 | e[3]));
    EXPECT_EQ(frames[7], hex(std::uint32_t{e[6]} << 8 | e[7]));
}

TEST_F(TracebackProgram, LinesOfHandBuiltTraces) {
    // The case inside deep uses the byte after its start, so the method has to be found from an
    // offset within it. The trace and the expected line both add 1 to the low byte without a
    // carry.
    const std::uint32_t deep = p.method("T.deep");
    // In these traces 0xFF 0xFF stands for no class and the third byte counts the frame entries,
    // which start at byte 4; the message follows them.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> trace;
        std::vector<std::string> lines;
    } cases[] = {
        {"no class, a message", {0xFF, 0xFF, 0, 0xFF, 'b', 'o', 'o', 'm', 0}, {"Traceback:", "boom"}},
        {"an unterminated message ends at the data",
         {0xFF, 0xFF, 0, 0xFF, 'a', 'b'}, {"Traceback:", "ab"}},
        {"an offset in no method",
         {0xFF, 0xFF, 1, 0xFF, 0, 1, 0, 1, 0}, {"Traceback:", "No detail message", "tracer", " <unknown>", " <unknown>", " 0x1"}},
        {"a frame of a module that does not exist is left out",
         {0xFF, 0xFF, 1, 0xFF, 0, 9, 0, 20, 0}, {"Traceback:", "No detail message"}},
        {"an offset inside deep",
         {0xFF, 0xFF, 1, 0xFF, 0, 1, static_cast<std::uint8_t>(deep >> 8), static_cast<std::uint8_t>(deep + 1), 0},
         {"Traceback:", "No detail message", "tracer", " T", " deep", hex((deep & 0xFF00) | ((deep + 1) & 0xFF))}},
        {"frame entries longer than the data", {0xFF, 0xFF, 3, 0xFF, 0, 1}, {}},
        {"shorter than a head", {0xFF, 0xFF}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines(c.trace), c.lines) << c.name;
    // Lines are cut to the buffer.
    const std::vector<std::uint8_t> message = {0xFF, 0xFF, 0, 0xFF, 'l', 'o', 'n', 'g', 'e', 'r', 0};
    // Four bytes hold three characters and the terminating zero.
    EXPECT_EQ(lines(message, 4), (std::vector<std::string>{"Tra", "lon"}));
}

TEST_F(TracebackProgram, LoggedTracesAndTraceLines) {
    vmTraceValue(p.vm, "TEST", 5);
    vmTraceTwoValues(p.vm, "PAIR", 1, -2);
    EXPECT_EQ(gLines, (std::vector<std::string>{"VM:TESTv=5", "VM:PAIRv=1,w=-2"}));
    // The line also goes to the host's output, where it ends in a line feed.
    EXPECT_NE(VmProgram::host().output.find("VM:TESTv=5\n"), std::string::npos);
}

} // namespace
} // namespace tarnel::jvm
