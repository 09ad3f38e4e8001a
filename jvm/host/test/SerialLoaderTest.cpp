// The desktop loader's protocol over an in-memory line: the desktop's side is
// a script of packets, the device's answers are read back as packets. CRCs
// are checked against zlib's CRC-32 (whose final complement the protocol
// leaves out).
#include "jvm/host/SerialLoader.h"

#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/JvmEvents.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/GroupRecordFixture.h"
#include "jvm/host/test/VmOverFakes.h"

#include "jvm/core/VmServices.h"

#include "tools/modfile/ModuleFileWriter.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;

using test::harness;

// Plays the desktop against JvmRunLoaderSession: a list of Frame values is encoded by wire(),
// queued in a ScriptedLine and read by the session, whose output answers() decodes back into
// frames for comparison. The CRC here serves both directions, so script and check follow one
// packet layout. The SerialLoader fixture wraps this in run(), which makes a new line per session
// while the stores of the fake device persist between runs, so a module put in one run can be read
// in the next. Two later tests go through the fake serial port and message queue instead of a
// ScriptedLine.
std::uint32_t lineCrc(const Bytes& bytes) {
    // Inverting zlib's result undoes its last step. For no bytes zlib gives 0, so this would give
    // 0xFFFFFFFF.
    return ~static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// A packet without its length and CRC: wire() derives both, and answers() checks them before
// building a Frame. Equality covers both header bytes and the payload, so a comparison misses no
// decoded part.
struct Frame {
    std::uint8_t type = 0, second = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};
// Used by the test framework when a comparison fails. Bytes are cast to int because they would
// otherwise print as characters, and the payload stops after 12 of them. A frame of type 103
// announcing 600 bytes prints as {103,0,[0 0 2 88]}.
std::ostream& operator<<(std::ostream& os, const Frame& f) {
    os << "{" << int(f.type) << "," << int(f.second) << ",[";
    for (std::size_t i = 0; i < std::min<std::size_t>(f.payload.size(), 12); ++i) os << (i ? " " : "") << int(f.payload[i]);
    if (f.payload.size() > 12) os << " ... (" << f.payload.size() << " bytes)";
    return os << "]}";
}

// Packet layout: type, second byte, payload length in two bytes, payload, CRC in four bytes.
// Length and CRC go low byte first, while numbers inside payloads go high byte first through be16
// and be32. A payload of 300 bytes has the length bytes 2C 01. The CRC covers the header as well
// as the payload, so it is taken before its own bytes are appended.
Bytes wire(const Frame& f) {
    Bytes b{f.type, f.second, static_cast<std::uint8_t>(f.payload.size()), static_cast<std::uint8_t>(f.payload.size() >> 8)};
    b.insert(b.end(), f.payload.begin(), f.payload.end());
    const std::uint32_t crc = lineCrc(b);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return b;
}

// Keeps the low 16 bits and drops the rest, high byte first.
Bytes be16(std::uint32_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
// High byte first: 115200, which is 0x0001C200, becomes 00 01 C2 00.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
// Adds no closing zero, so a name payload is exactly as long as the name.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A frame without payload. With type 0 the meaning depends on the direction: from the device it is
// an error with its code in the second byte, from the desktop it asks for the last packet again.
Frame status(std::uint8_t type, std::uint8_t second = 0) { return {type, second, {}}; }
const Frame kOk = status(loader::kOk);
const Frame kHello = status(loader::kHello);
const Frame kWelcome = status(loader::kPasswordAccepted);

// The desktop's side: the bytes it sends, the bytes the device sent back.
class ScriptedLine final : public LoaderChannel {
public:
    explicit ScriptedLine(const std::vector<Frame>& script) {
        for (const Frame& f : script) add(wire(f));
    }
    // Takes raw bytes, so a test can queue packets that wire() would not build, such as one with a
    // wrong CRC or a cut header.
    void add(const Bytes& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }

    bool connect() override { return dtr; }
    bool send(const std::uint8_t* bytes, std::uint32_t length) override {
        output_.insert(output_.end(), bytes, bytes + length);
        return true;
    }
    // All or nothing: when fewer bytes remain than asked for, it fails and consumes none, which
    // stands for the end of the line. at_ never passes the input's size, so the subtraction cannot
    // wrap.
    bool receive(std::uint8_t* bytes, std::uint32_t length) override {
        if (length > input_.size() - at_) return false;
        std::memcpy(bytes, input_.data() + at_, length);
        at_ += length;
        return true;
    }
    // Counts the call and keeps the queued input, so that allRead() can still tell whether the
    // session read on after an error.
    void flushInput() override { ++flushes; }
    // Stores how much had been sent at the moment of the switch, which lets a test place the
    // switch between two answers.
    void setRate(std::uint32_t rate) override { rates.push_back({rate, output_.size()}); }

    // The device's packets; a packet with a wrong CRC fails the test.
    std::vector<Frame> answers() const {
        std::vector<Frame> out;
        std::size_t at = 0;
        // Eight bytes are the smallest packet: four of header and four of CRC around an empty
        // payload. A partial packet ends the loop, and the check after it then reports the
        // leftover bytes.
        while (at + 8 <= output_.size()) {
            const std::size_t length = output_[at + 2] | output_[at + 3] << 8;
            if (at + 8 + length > output_.size()) break;
            const Bytes packet(output_.begin() + static_cast<std::ptrdiff_t>(at),
                               output_.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
            std::uint32_t crc = 0;
            // Copied in the machine's own byte order, which matches the low-byte-first CRC on a
            // little-endian machine.
            std::memcpy(&crc, output_.data() + at + 4 + length, 4);
            EXPECT_EQ(crc, lineCrc(packet)) << "packet at " << at;
            out.push_back({packet[0], packet[1], Bytes(packet.begin() + 4, packet.end())});
            at += 8 + length;
        }
        EXPECT_EQ(at, output_.size()) << "bytes after the last whole packet";
        return out;
    }
    bool allRead() const { return at_ == input_.size(); }
    std::size_t outputSize() const { return output_.size(); }

    bool dtr = true;
    int flushes = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> rates;  // rate, output bytes before the switch

private:
    Bytes input_, output_;
    std::size_t at_ = 0;
};

// The code is a run of one fill byte, so its size is the part that varies between tests. The fixed
// version 2.1 reappears in the module information that one test expects.
Bytes codeModule(const std::string& name, std::size_t codeBytes = 4, const Bytes& trailer = {}) {
    tools::CodeModuleSpec spec;
    spec.name = name;
    spec.version = "2.1";
    spec.code.assign(codeBytes, 0x5A);
    spec.trailer = trailer;
    return tools::writeCodeModule(spec);
}

// A put-module request of the whole module in chunks of at most `chunk` bytes.
std::vector<Frame> putModule(const Bytes& module, std::size_t chunk = kLoaderPayloadBytes) {
    // Request 103 announces the total, then the chunks follow in order. A module of 2300 bytes in
    // chunks of 1000 gives four frames: the announcement, then 1000, 1000 and 300 bytes.
    std::vector<Frame> script{{103, 0, be32(static_cast<std::uint32_t>(module.size()))}};
    for (std::size_t at = 0; at < module.size(); at += chunk) {
        const std::size_t n = std::min(chunk, module.size() - at);
        script.push_back({loader::kChunk, 0, Bytes(module.begin() + static_cast<std::ptrdiff_t>(at),
                                                   module.begin() + static_cast<std::ptrdiff_t>(at + n))});
    }
    return script;
}

class SerialLoader : public ::testing::Test {
protected:
    // Some tests also call this directly between their cases, so it must be able to run repeatedly
    // within one test. Pending modules and groups are dropped in addition to the device reset.
    void SetUp() override {
        harness().resetDevice();
        cmmForgetPending();
        cmgForgetPending();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "ModuleGroups"}) DbGetHandle(db);
    }
    void TearDown() override {
        cmmForgetPending();
        cmgForgetPending();
        // One test here creates a VM; forgetting it keeps that instance from reaching the next
        // test.
        vmForgetInstance();
        harness().resetDevice();
    }
    // Runs a session over the script (a handshake without password first
    // unless `withHello` is false); the device's answers after the welcome.
    std::vector<Frame> run(const std::vector<Frame>& requests, bool withHello = true) {
        // line_, outcome_ and printed_ describe the latest run; a second call replaces them, so
        // check them before running again. A test that expects the session to throw calls it
        // directly, because the stderr capture would otherwise stay open.
        std::vector<Frame> script;
        if (withHello) script.push_back(kHello);
        script.insert(script.end(), requests.begin(), requests.end());
        line_ = std::make_unique<ScriptedLine>(script);
        ::testing::internal::CaptureStderr();
        outcome_ = JvmRunLoaderSession(*line_, nullptr);
        printed_ = ::testing::internal::GetCapturedStderr();
        std::vector<Frame> answers = line_->answers();
        // Drops one welcome, and just when it comes first. After a failed handshake nothing is
        // dropped, so the difference still shows in the comparison.
        if (withHello && !answers.empty() && answers.front() == kWelcome) answers.erase(answers.begin());
        return answers;
    }
    // Gives the module's handle, or 0 when the store has no module of that name.
    std::uint32_t installed(const std::string& name) { return cmmFindModuleByName(name.c_str(), true); }

    std::unique_ptr<ScriptedLine> line_;
    LoaderOutcome outcome_;
    std::string printed_;
};

TEST_F(SerialLoader, MalformedPacketsAreAnsweredWithTheirErrorAndEndTheSession) {
    const Bytes good = wire(status(114));
    Bytes badCrc = good;
    // Flips a single bit in the packet's last byte, which belongs to the CRC, so header and
    // payload stay correct.
    badCrc.back() ^= 0x40;
    Bytes tooLong = {114, 0, 0xF9, 0x07};  // 2041 payload bytes announced
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<Frame> answers;
    } cases[] = {
        {"a wrong CRC", badCrc, {status(0, loader::kErrorCrc)}},
        {"a length beyond the buffer", tooLong, {status(0, loader::kErrorLength)}},
        {"a header cut short", Bytes(good.begin(), good.begin() + 3), {}},
        {"a CRC cut short", Bytes(good.begin(), good.end() - 1), {}},
    };
    for (const Case& c : cases) {
        // The hello is well formed, so the faulty bytes arrive after a completed handshake and the
        // welcome comes first in the expected answers.
        ScriptedLine line({kHello});
        line.add(c.bytes);
        // A cut packet is the line's end; behind an error a ping is never read.
        if (!c.answers.empty()) line.add(wire(status(114)));
        JvmRunLoaderSession(line, nullptr);
        std::vector<Frame> expected{kWelcome};
        expected.insert(expected.end(), c.answers.begin(), c.answers.end());
        EXPECT_EQ(line.answers(), expected) << c.what;
        EXPECT_TRUE(c.answers.empty() || !line.allRead()) << c.what;
        EXPECT_EQ(line.flushes, c.answers.empty() ? 0 : 1) << c.what << ": an error flushes the input first";
    }
}

// A case is a session of its own: the request, then a ping that must still be answered. The resend
// case expects a welcome because that was the last packet sent; run() strips the first welcome and
// leaves the repeated one. Names of 129 bytes are refused by length before a lookup can say that
// the module is missing.
TEST_F(SerialLoader, SimpleRequestsGetTheirAnswersAndWrongLengthsGetError4) {
    const Frame lengthError = status(0, loader::kErrorLength);
    struct Case {
        const char* what;
        Frame request;
        std::vector<Frame> answers;
    } cases[] = {
        {"ping", status(114), {kOk}},
        {"resend repeats the last packet", status(0), {kWelcome}},
        {"unknown request", status(99), {status(loader::kUnknownRequest)}},
        {"57600 is no allowed rate", {102, 0, be32(57600)}, {status(loader::kRateRefused)}},
        {"delete of no module", {105, 0, be16(0x1234)}, {status(loader::kRefused)}},
        {"information on no module", {125, 0, be16(7)}, {status(loader::kNoSuchModule)}},
        {"get of no module", {126, 0, be16(7)}, {status(loader::kNoSuchModule)}},
        {"sibling set of no module", {127, 0, be16(7)}, {status(loader::kNoSuchModule)}},
        {"an unknown name", {128, 0, text("absent")}, {status(loader::kNoSuchModule)}},
        {"a 129-byte name", {128, 0, Bytes(129, 'a')}, {lengthError}},
        {"a delete with three bytes", {105, 0, {0, 1, 2}}, {lengthError}},
        {"a ping with a payload", {114, 0, {1}}, {lengthError}},
        {"a rate of two bytes", {102, 0, be16(9600)}, {lengthError}},
        {"no modules listed", status(109), {kOk}},
        {"an empty event log", status(115), {{loader::kOk, 0, be32(0)}}},
        {"the text of no entry", {116, 0, be16(3)}, {{loader::kOk, 0, be16(0)}}},
        {"debug mode on", {112, 0, {1}}, {kOk}},
        {"the clock", {124, 0, be32(1700000000)}, {kOk}},
    };
    // No case here may change the line's rate: one asks for a refused rate, another sends a rate
    // payload of the wrong size.
    for (const Case& c : cases) {
        // The session goes on after each answer: a ping behind it is answered.
        EXPECT_EQ(run({c.request, status(114)}), (std::vector<Frame>{c.answers.front(), kOk})) << c.what;
        EXPECT_TRUE(line_->allRead()) << c.what;
        EXPECT_TRUE(line_->rates.empty()) << c.what;
    }
}

TEST_F(SerialLoader, TheClockIsSetInSecondsSince1970) {
    EXPECT_EQ(run({{124, 0, be32(1700000000)}}), std::vector<Frame>{kOk});
    // The seconds in the request become milliseconds: 1700000000 times 1000.
    EXPECT_EQ(harness().utcMs, 1700000000000ull);
}

TEST_F(SerialLoader, AnAllowedRateIsSwitchedAfterTheOkAtTheOldRate) {
    EXPECT_EQ(run({{102, 0, be32(115200)}}), std::vector<Frame>{kOk});
    ASSERT_EQ(line_->rates.size(), 1u);
    EXPECT_EQ(line_->rates[0].first, 115200u);
    // The script ends with this request, so nothing may be sent after the ok; equal counts
    // therefore place the whole packet before the switch.
    EXPECT_EQ(line_->rates[0].second, line_->outputSize());  // the ok went out first
    EXPECT_NE(printed_.find("loader: switching baud to 115200\n"), std::string::npos);
    for (std::uint32_t rate : {1382400u, 9600u, 28800u}) EXPECT_TRUE(LoaderPort::rateAllowed(rate)) << rate;
    for (std::uint32_t rate : {57600u, 38400u, 19200u, 0u}) EXPECT_FALSE(LoaderPort::rateAllowed(rate)) << rate;
}

TEST_F(SerialLoader, WithoutDtrOrWithoutHelloThereIsNoSession) {
    ScriptedLine noDtr({kHello});
    noDtr.dtr = false;
    EXPECT_FALSE(JvmRunLoaderSession(noDtr, nullptr).connected);
    EXPECT_TRUE(noDtr.answers().empty());
    // The line connects, but a ping is no hello: the session ends without an answer, and the ping
    // does not get its usual ok.
    EXPECT_TRUE(run({status(114)}, false).empty());  // a ping instead of the hello
    EXPECT_TRUE(outcome_.connected);
    EXPECT_EQ(printed_, "loader: connect\nloader: handshake\n");
}

// The device answers the hello with the attempts left, and a wrong hash brings the next lower
// number, here 10 and then 9. A hash of 19 bytes is not accepted but uses up no attempt: the
// number stays 10 and the failure count 0. Later success does not clear the count, which is why
// the second case ends with one failure.
TEST_F(SerialLoader, APasswordIsAskedForUntilTheRightHashComesOrTheDesktopGivesUp) {
    Bytes right(20, 0x11), wrong(20, 0x22);
    const Frame attempts10{loader::kAttemptsLeft, 0, {10}}, attempts9{loader::kAttemptsLeft, 0, {9}};
    struct Case {
        const char* what;
        std::vector<Frame> desktop;
        std::vector<Frame> answers;
        std::uint32_t failures;
    } cases[] = {
        {"the right hash", {{loader::kPassword, 0, right}, status(114)}, {attempts10, kWelcome, kOk}, 0},
        {"a wrong hash, then the right one",
         {{loader::kPassword, 0, wrong}, {loader::kPassword, 0, right}, status(114)},
         {attempts10, attempts9, kWelcome, kOk}, 1},
        {"a hash cut short counts as wrong",
         {{loader::kPassword, 0, Bytes(right.begin(), right.begin() + 19)}, {loader::kPassword, 0, right}},
         {attempts10, attempts10, kWelcome}, 0},
        {"the desktop gives up", {status(loader::kGiveUp), status(114)}, {attempts10, kOk}, 0},
    };
    for (const Case& c : cases) {
        // Resets the failure count as well, so a wrong hash in one case does not lower the
        // attempts offered in the next.
        harness().resetDevice();
        harness().hasPassword = true;
        std::copy(right.begin(), right.end(), harness().passwordHash.begin());
        std::vector<Frame> script{kHello};
        script.insert(script.end(), c.desktop.begin(), c.desktop.end());
        ScriptedLine line(script);
        ::testing::internal::CaptureStderr();
        JvmRunLoaderSession(line, nullptr);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(line.answers(), c.answers) << c.what;
        EXPECT_EQ(harness().passwordFailures, c.failures) << c.what;
        // 0x11 is the byte that fills the right hash, and a control character that the log text
        // has no other use for, so finding it would mean that raw hash bytes were printed.
        EXPECT_EQ(printed.find('\x11'), std::string::npos) << c.what << ": the hash is never printed";
    }
}

TEST_F(SerialLoader, AtTheFailureLimitTheDeviceSaysNoAttemptsAreLeftAndIsWiped) {
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    harness().hasPassword = true;
    // Ten failures are the limit when the device holds no limit item of its own.
    harness().passwordFailures = 10;
    ScriptedLine line({kHello, {loader::kPassword, 0, Bytes(20, 0x11)}});
    // The wipe leaves by exception, so the session does not return an outcome. The line outlives
    // it, and the packet sent before the wipe can still be decoded.
    EXPECT_THROW(JvmRunLoaderSession(line, nullptr), JvmExitUnwind);
    EXPECT_EQ(line.answers(), (std::vector<Frame>{{loader::kAttemptsLeft, 0, {0}}}));
    EXPECT_EQ(harness().passwordResets, 1);
}

TEST_F(SerialLoader, APutModuleIsStoredAndCanBeFoundListedDescribedAndReadBack) {
    // With 3000 bytes of content the trailer is larger than one packet, so reading it back has to
    // be split.
    const Bytes trailer = tools::writeTrailer(0x7F, 0, Bytes(3000, 0xC3));
    const Bytes module = codeModule("tool_kit", 2500, trailer);
    // Chunks of 1000 bytes make the put span several packets. The answers match the frames one to
    // one: the announcement gets an ok, and so does each chunk, the last one through the commit.
    const std::vector<Frame> put = putModule(module, 1000);
    // An ok for every chunk but the last, then the commit's ok.
    std::vector<Frame> expected(put.size(), kOk);
    EXPECT_EQ(run(put), expected);
    EXPECT_TRUE(outcome_.modulesChanged);
    EXPECT_FALSE(outcome_.resetNeeded);
    const std::uint32_t handle = installed("tool_kit");
    ASSERT_NE(handle, 0u);
    EXPECT_NE(printed_.find("loader: putModule\n"), std::string::npos);

    // Find by name (a name payload need not end in a zero), list, describe.
    const auto size = static_cast<std::uint32_t>(module.size());
    // Texts carry a two-byte length in front, 8 for tool_kit and 3 for 2.1. The size appears
    // twice, first cut to its low 16 bits and later in full.
    const Bytes info = cat({be16(size & 0xFFFF), be32(0x40000000), be16(8), text("tool_kit"), be16(3), text("2.1"),
                            be32(size), be32(0)});
    // The handle was looked up in the store directly, so the find and list answers are checked
    // against the store and not against each other.
    EXPECT_EQ(run({{128, 0, text("tool_kit")}, status(109), {125, 0, be16(handle)}}),
              (std::vector<Frame>{{loader::kOk, 0, be16(handle)}, {loader::kOk, 0, be16(handle)},
                                  {loader::kOk, 0, info}}));

    // Read back: the total, then each part in packets of at most 2040 bytes,
    // one for each 'h', then an ok for the closing packet.
    const std::size_t section = module.size() - 44 - 2500 - trailer.size();
    // A new part starts a new packet even when the previous one was not full. Header and code are
    // 44 + 2500 = 2544 bytes, sent as 2040 and 504; then comes the section between code and
    // trailer, and last the trailer as 2040 and its rest.
    const std::vector<std::size_t> parts{2040, 504, section, 2040, trailer.size() - 2040};
    std::vector<Frame> get{{126, 0, be16(handle)}};
    // Runs once more than there are parts: five requests fetch the five parts and the sixth gets
    // the closing ok. With the total in front that makes seven answers.
    for (std::size_t i = 0; i <= parts.size(); ++i) get.push_back(status(loader::kChunk));
    const std::vector<Frame> answers = run(get);
    ASSERT_EQ(answers.size(), parts.size() + 2);
    EXPECT_EQ(answers.front(), (Frame{loader::kOk, 0, be32(size)}));
    EXPECT_EQ(answers.back(), kOk);
    Bytes back;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(answers[i + 1].type, loader::kData) << i;
        EXPECT_EQ(answers[i + 1].payload.size(), parts[i]) << i;
        back.insert(back.end(), answers[i + 1].payload.begin(), answers[i + 1].payload.end());
    }
    EXPECT_EQ(back, module);  // the store's record words read as in the file
    EXPECT_NE(printed_.find("loader: getModule " + std::to_string(handle) + "\n"), std::string::npos);
}

TEST_F(SerialLoader, DeviceFiguresAreAnsweredAndMetricsBeyondOnePacketEndTheSession) {
    const std::uint32_t pin = 0x2468ACE0, hardware = 0x0A0B0C0D;
    // The fake holds these figures in the machine's byte order, while the expected answer has them
    // high byte first, so the test also covers the conversion.
    std::memcpy(harness().deviceInfo + 4, &pin, 4);
    std::memcpy(harness().deviceInfo + 40, &hardware, 4);
    harness().metrics = Bytes(300, 0x4D);
    harness().bootromMetrics = {1, 2, 3};
    // The hardware figure comes before the pin here, although it lies behind it in the device's
    // record.
    const Bytes info = cat({be32(hardware), be32(pin), be32(0), be32(0x03080000), be32(0), be32(0xFFFFFFFF), be32(0)});
    EXPECT_EQ(run({status(113), status(120), status(121), {129, 0, be32(1)}}),
              (std::vector<Frame>{{loader::kOk, 0, info}, {loader::kOk, 0, harness().metrics},
                                  {loader::kOk, 0, harness().bootromMetrics}, kOk}));
    EXPECT_EQ(harness().radioOnOff, (std::vector<std::uint32_t>{3, 1}));

    // One byte more than a packet can hold. The request gets no answer, not even an error, and the
    // ping behind it stays unread.
    harness().metrics = Bytes(kLoaderPayloadBytes + 1, 0x4D);
    EXPECT_TRUE(run({status(120), status(114)}).empty());
    EXPECT_FALSE(line_->allRead());
}

// Takes one group through its whole life over several sessions; the stored record and its handle
// carry over from run to run, so the order of the runs matters.
TEST_F(SerialLoader, GroupsArePutListedFoundReadBackAndDeleted) {
    const Bytes record = test::groupRecord("games", "chess");
    const auto size = static_cast<std::uint32_t>(record.size());
    // A first chunk of 10 bytes is enough for a group, unlike a module, whose first chunk must
    // hold the file header.
    const Frame first{loader::kChunk, 0, Bytes(record.begin(), record.begin() + 10)};
    const Frame rest{loader::kChunk, 0, Bytes(record.begin() + 10, record.end())};
    EXPECT_EQ(run({{133, 0, be32(size)}, first, rest}), (std::vector<Frame>{kOk, kOk, kOk}));
    EXPECT_NE(printed_.find("loader: putGroup\n"), std::string::npos);
    const std::uint32_t group = cmgFindGroup("games");
    ASSERT_NE(group, 0u);

    const Frame one{loader::kOk, 0, be16(group)};
    EXPECT_EQ(run({status(130), {131, 0, text("games")}, {131, 0, text("none")}, {131, 0, Bytes(129, 'g')}}),
              (std::vector<Frame>{one, one, status(loader::kNoSuchModule), status(0, loader::kErrorLength)}));
    // The record fits in one packet, so two chunk requests suffice: one for the data and one for
    // the closing ok. The data must equal the record that was put, byte for byte.
    EXPECT_EQ(run({{132, 0, be16(group)}, status(loader::kChunk), status(loader::kChunk)}),
              (std::vector<Frame>{{loader::kOk, 0, be32(size)}, {loader::kData, 0, record}, kOk}));
    // Deleting the group again is answered as not found, while a second delete of a module is
    // answered as refused.
    EXPECT_EQ(run({{134, 0, be16(group)}, {134, 0, be16(group)}, {132, 0, be16(group)}}),
              (std::vector<Frame>{kOk, status(loader::kNoSuchModule), status(loader::kNoSuchModule)}));
    EXPECT_EQ(cmgFirstGroup(), 0u);
}

TEST_F(SerialLoader, AGroupThatFailsItsCheckIsAnsweredAndNotStored) {
    const Bytes record = test::groupRecord("games", "chess!", true);
    // The first ok belongs to the announcement. The check fails once the whole record has arrived,
    // and the session goes on, as the answered ping shows.
    EXPECT_EQ(run({{133, 0, be32(static_cast<std::uint32_t>(record.size()))}, {loader::kChunk, 0, record}, status(114)}),
              (std::vector<Frame>{kOk, status(loader::kGroupInvalid), kOk}));
    EXPECT_EQ(cmgFirstGroup(), 0u);
    // A group too large for the flash ends the session after its answer.
    EXPECT_EQ(run({{133, 0, be32(0x7FFFFFFF)}, status(114)}), (std::vector<Frame>{status(loader::kNoRoom)}));
}

TEST_F(SerialLoader, TheWakeUpWordOnTheSerialDeviceRunsASessionOverThePort) {
    JvmResetHostState();
    // The queue must start empty because the test later counts exactly one message in it.
    harness().messages.clear();
    harness().stopping = false;
    // The desktop's bytes wait in the fake port before the wake-up arrives, since the session runs
    // to its end inside a single fetch call.
    for (const Frame& f : {kHello, status(114)}) {
        const Bytes w = wire(f);
        harness().serialInput.insert(harness().serialInput.end(), w.begin(), w.end());
    }
    const std::uint32_t notOurs[7] = {5, 0x506, 0x12345678, 0, 0, 0, 0};
    const std::uint32_t wake[7] = {5, 0x506, kLoaderWakeWord, 0, 0, 0, 0};
    const std::uint32_t key[7] = {2, 0x201, 0, 0, 0, 0, 0};
    const std::uint32_t dtrDropped[7] = {5, 1281, 0, 0, 0, 0, 0};
    // Order matters: the foreign word goes to the first fetch, the wake-up to the second, and the
    // last two are there for the session to take while it runs.
    for (const auto* m : {&notOurs, &wake, &key, &dtrDropped}) harness().post(*m);
    VmThread* none = nullptr;
    HandheldMessage m{};
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(JvmFetchDeviceMessage(&none, m));  // another word is delivered
    EXPECT_EQ(harness().serialOpens, 0u);
    // Cleared between the fetches so that the flag checked below can come from the second one
    // alone.
    JvmClearLoaderSessionEnded();
    EXPECT_FALSE(JvmFetchDeviceMessage(&none, m));  // the session took the wake-up
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(JvmLoaderSessionEnded());
    EXPECT_EQ(harness().serialOpens, 1u);
    EXPECT_EQ(harness().serialRate, 9600u);
    EXPECT_FALSE(harness().serialOpen);
    // A single byte 03 goes out before the first packet and belongs to none, so raw bytes are
    // compared here and not decoded frames.
    Bytes expected{0x03};
    for (const Frame& f : {kWelcome, kOk}) {
        const Bytes w = wire(f);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(harness().serialOutput, expected);
    EXPECT_NE(printed.find("loader: connect\nloader: handshake\nloader: disconnected\n"), std::string::npos) << printed;
    // The screen goes back to the VM: {129, 3} is posted to the VM's task.
    ASSERT_EQ(harness().messages.size(), 1u);
    EXPECT_EQ(harness().messages.front()[0], 129u);
    EXPECT_EQ(harness().messages.front()[1], 3u);
    ASSERT_EQ(harness().pictures.size(), 1u);  // the loader picture while the session ran
}

TEST_F(SerialLoader, TheErrorCodeScreenWaitsUntilASessionHasRun) {
    JvmResetHostState();
    harness().messages.clear();
    harness().stopping = false;
    const Bytes hello = wire(kHello);
    harness().serialInput = hello;
    const std::uint32_t key[7] = {2, 0x201, 0, 0, 0, 0, 0};
    const std::uint32_t wake[7] = {5, 0x506, kLoaderWakeWord, 0, 0, 0, 0};
    const std::uint32_t dtrDropped[7] = {5, 1281, 0, 0, 0, 0, 0};
    // The key comes first to show that it does not end the screen. Had it done so, the port would
    // not have been opened and the later messages would still be queued.
    for (const auto* m : {&key, &wake, &dtrDropped}) harness().post(*m);
    ::testing::internal::CaptureStderr();
    JvmCodeScreen(7);  // returns once the session ended
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness().serialOpens, 1u);
    EXPECT_TRUE(harness().messages.size() == 1 && harness().messages.front()[1] == 3u);
}

// The first call finds no serial port and registers nothing. After the capability is set, the same
// call registers the wake word. A different word passed to LoaderSession is turned down.
TEST_F(SerialLoader, ThePatternIsRegisteredOnlyWithASerialPort) {
    JvmRegisterLoaderPattern();
    EXPECT_TRUE(harness().notifyPatterns.empty());
    harness().capabilities = {0};
    JvmRegisterLoaderPattern();
    EXPECT_EQ(harness().notifyPatterns, std::vector<std::uint32_t>{kLoaderWakeWord});
    EXPECT_FALSE(LoaderSession(nullptr, 0x12345678));
}

TEST_F(SerialLoader, DependencyNamesAreBaseNamesWithoutTheModuleItselfOrRepeats) {
    tools::CodeModuleSpec spec;
    spec.name = "tool_kit-2";
    spec.version = "2.0";
    // Names are cut before the hyphen and number, then filtered: net_lib-1 gives net_lib,
    // tool_kit-1 is the module's own base name and drops out, net_lib-2 repeats net_lib and drops
    // out, and ui has nothing to cut. The answer keeps this order and ends each name with a zero
    // byte.
    spec.siblings = {{"net_lib-1", "1.0"}, {"tool_kit-1", "1.0"}, {"net_lib-2", "2.0"}, {"ui", "3"}};
    ASSERT_EQ(run(putModule(tools::writeCodeModule(spec))), (std::vector<Frame>{kOk, kOk}));
    const std::uint32_t handle = installed("tool_kit-2");
    // Adding 999 gives a handle under which no module is stored.
    EXPECT_EQ(run({{111, 0, be16(handle)}, {111, 0, be16(handle + 999)}}),
              (std::vector<Frame>{{loader::kOk, 0, cat({text("net_lib"), {0}, text("ui"), {0}})},
                                  status(loader::kNoSuchModule)}));
}

// Whether four modules can still be created: no pending slot was left behind.
bool pendingSlotsAllFree(const Bytes& module) {
    // The modules are held together before one is given up; freeing in between would let a single
    // free slot serve all four and hide a leftover. A handle of 0 marks a create that failed.
    std::vector<std::uint32_t> made;
    for (int i = 0; i < 4; ++i)
        made.push_back(cmmCreateModule(static_cast<std::uint32_t>(module.size()), module.data(), 48));
    const bool all = std::find(made.begin(), made.end(), 0u) == made.end();
    // Gives back what was created, so the check can run after every case without using up the
    // slots itself.
    for (std::uint32_t h : made)
        if (h) cmmAbandonModule(h);
    return all;
}

// A fault inside a put either ends the put or leaves it open. Too long a chunk, or another
// request, gets error 4 and the put continues, so the correct chunk still completes it. A first
// chunk of 40 bytes is shorter than the 44-byte header and is refused for good. A put of no bytes
// is refused straight after its ok, without waiting for a chunk.
TEST_F(SerialLoader, PutModuleFaultsAreAnsweredAndLeaveNoPendingModule) {
    const Bytes module = codeModule("tool_kit", 600);
    const auto size = static_cast<std::uint32_t>(module.size());
    const Frame put{103, 0, be32(size)};
    const Frame firstHalf{loader::kChunk, 0, Bytes(module.begin(), module.begin() + 300)};
    const Frame secondHalf{loader::kChunk, 0, Bytes(module.begin() + 300, module.end())};
    const Frame whole{loader::kChunk, 0, module};
    const Frame lengthError = status(0, loader::kErrorLength);
    // One byte more than announced is enough to trip the length check.
    Bytes longer = module;
    longer.push_back(0);
    struct Case {
        const char* what;
        std::vector<Frame> desktop;
        std::vector<Frame> answers;
        bool stored;
        const char* line;
    } cases[] = {
        {"a first chunk of 40 bytes", {put, {loader::kChunk, 0, Bytes(module.begin(), module.begin() + 40)}, status(114)},
         {kOk, status(loader::kRefused), kOk}, false, "loader: invalid code file header\n"},
        {"a chunk past the announced size, then the right one",
         {put, {loader::kChunk, 0, longer}, whole}, {kOk, lengthError, kOk}, true, nullptr},
        {"another request inside the put", {put, status(114), whole}, {kOk, lengthError, kOk}, true, nullptr},
        {"a resend inside the put", {put, firstHalf, status(0), secondHalf}, {kOk, kOk, kOk, kOk}, true, nullptr},
        {"an abort", {put, firstHalf, status(loader::kAbort), status(114)}, {kOk, kOk, kOk}, false,
         "loader: aborted by desktop\n"},
        {"the link lost inside the put", {put, firstHalf}, {kOk, kOk}, false, nullptr},
        {"a put of no bytes", {{103, 0, be32(0)}, status(114)}, {kOk, status(loader::kRefused), kOk}, false, nullptr},
    };
    for (const Case& c : cases) {
        // Starts from an empty store, so a module stored by one case cannot make a later one look
        // successful.
        SetUp();
        EXPECT_EQ(run(c.desktop), c.answers) << c.what;
        EXPECT_EQ(installed("tool_kit") != 0, c.stored) << c.what;
        // The outcome must report a change exactly when the module was stored, so an abandoned put
        // does not count as one.
        EXPECT_EQ(outcome_.modulesChanged, c.stored) << c.what;
        EXPECT_TRUE(!c.line || printed_.find(c.line) != std::string::npos) << c.what;
        // Creates and abandons modules itself, so it comes after the checks of the store.
        EXPECT_TRUE(pendingSlotsAllFree(module)) << c.what;
    }
}

TEST_F(SerialLoader, ACreateOrCommitThatTheStoreRefusesIsAnswered) {
    const Bytes module = codeModule("tool_kit");
    // The announcement still gets its ok, because the record is made when the first chunk arrives;
    // the failure is therefore the second answer.
    harness().newRecordStatus = 0xFFF0;  // no new record can be made
    EXPECT_EQ(run(putModule(module)), (std::vector<Frame>{kOk, status(loader::kNoRoom)}));
    EXPECT_NE(printed_.find("loader: create failed; " + std::to_string(module.size()) + " bytes\n"), std::string::npos);
    // Must be restored here, or the put of alpha below would fail for lack of a record.
    harness().newRecordStatus = 0;

    // A module whose alias names a stored module is incompatible.
    ASSERT_EQ(run(putModule(codeModule("alpha"))), (std::vector<Frame>{kOk, kOk}));
    tools::CodeModuleSpec spec;
    spec.name = "beta";
    spec.version = "1.0";
    spec.aliases = {"alpha"};
    // The name beta is new, but its alias clashes with the stored alpha. The refused module must
    // be neither installed nor left pending.
    EXPECT_EQ(run(putModule(tools::writeCodeModule(spec))), (std::vector<Frame>{kOk, status(loader::kIncompatible)}));
    EXPECT_EQ(installed("beta"), 0u);
    EXPECT_TRUE(pendingSlotsAllFree(module));
}

// Requests 105 and 123 are held to the same behaviour. The second delete in a session is refused
// because the first has already removed the module.
TEST_F(SerialLoader, DeletesRemoveAModuleThatNothingUses) {
    for (const std::uint8_t request : {105, 123}) {
        SetUp();
        ASSERT_EQ(run(putModule(codeModule("tool_kit"))), (std::vector<Frame>{kOk, kOk}));
        const std::uint32_t handle = installed("tool_kit");
        EXPECT_EQ(run({{request, 0, be16(handle)}, {request, 0, be16(handle)}}),
                  (std::vector<Frame>{kOk, status(loader::kRefused)}))
            << int(request);
        EXPECT_EQ(installed("tool_kit"), 0u);
        // Refers to the session with the deletes, as run() has replaced the outcome of the put.
        EXPECT_TRUE(outcome_.modulesChanged);
        EXPECT_FALSE(outcome_.resetNeeded);
    }
}

TEST_F(SerialLoader, AGetModuleWithoutTrailersSendsTwoPartsAndCanBeAbortedOrResent) {
    const Bytes module = codeModule("tool_kit", 100);
    ASSERT_EQ(run(putModule(module)), (std::vector<Frame>{kOk, kOk}));
    const std::uint32_t handle = installed("tool_kit");
    const Frame get{126, 0, be16(handle)}, more = status(loader::kChunk);
    const Frame total{loader::kOk, 0, be32(static_cast<std::uint32_t>(module.size()))};
    // The first part is the 44-byte header with the 100 bytes of code, 144 in all; the section
    // takes the rest of the file.
    const Frame code{loader::kData, 0, Bytes(module.begin(), module.begin() + 144)};
    const Frame section{loader::kData, 0, Bytes(module.begin() + 144, module.end())};
    struct Case {
        const char* what;
        std::vector<Frame> desktop;
        std::vector<Frame> answers;
    } cases[] = {
        {"two parts and the closing ok", {get, more, more, more}, {total, code, section, kOk}},
        {"a resend repeats the part", {get, more, status(0), more, more}, {total, code, code, section, kOk}},
        {"another type gets error 4", {get, status(114), more, more, more},
         {total, status(0, loader::kErrorLength), code, section, kOk}},
        {"an abort ends the request only", {get, more, status(loader::kAbort), status(114)}, {total, code, kOk}},
    };
    // A resend or a wrong request does not advance the transfer: the same part comes again, or the
    // next one follows the error. That is why those cases need the same three chunk requests as
    // the plain one.
    for (const Case& c : cases) EXPECT_EQ(run(c.desktop), c.answers) << c.what;
}

} // namespace
} // namespace tarnel::jvm
