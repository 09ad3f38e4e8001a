// Virtual ports against the virtual COM-port service run by the test (in a
// thread of its own, with tracing on), in a runtime folder of the test's
// own; the test plays the desktop program on the service's COM<n>.
#include "SerialTestSupport.h"

#include "comm/VirtualSerialPorts.h"

#include "platform/test/ScopedRuntimeDir.h"
#include "platform/vcom/VcomService.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>

namespace tarnel::test {

namespace {

// The service on its own thread; its trace lines are collected.
class RunningService {
public:
    // One pipe brings the service's trace to the reader thread, the other takes command lines to
    // the thread that runs the service. The constructor returns after the first trace line, so a
    // test finds the service already started.
    explicit RunningService(std::vector<int> ports) {
        int output[2];
        int commands[2];
        if (::pipe(output) != 0 || ::pipe(commands) != 0) {
            throw std::runtime_error("pipe");
        }
        commandFd_ = commands[1];
        // The stream now owns the write end, so closing the stream also closes the descriptor.
        outputFile_ = ::fdopen(output[1], "w");
        service_ = std::make_unique<platform::vcom::Service>(ports, true, outputFile_);
        reader_ = std::thread([this, fd = output[0]] { collect(fd); });
        runner_ = std::thread([this, fd = commands[0]] {
            service_->run(fd);
            ::close(fd);
        });
        waitFor([&] {
            std::lock_guard lock(mutex_);
            return !lines_.empty();
        });
    }
    // The order matters. The runner is joined before the service it uses is destroyed, and the
    // service goes before the stream it writes to.
    ~RunningService() {
        service_->stop();
        runner_.join();
        service_.reset();
        // Closing the write end gives the reader its end of file. Joining the reader before this
        // would wait for ever.
        std::fclose(outputFile_);
        reader_.join();
        ::close(commandFd_);
    }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] ssize_t put = ::write(commandFd_, text.data(), text.size());
    }
    // Every line the service has written so far, once it has handled
    // everything handed to it before.
    std::vector<std::string> lines() {
        // A new number for each call keeps the marker of an earlier call from ending this wait too
        // soon.
        const std::string marker = "sync " + std::to_string(++syncs_);
        // The echo comes back through the same pipe as the trace, so once the marker is seen,
        // whatever was written before it has been collected as well.
        command("echo " + marker);
        waitFor([&] {
            std::lock_guard lock(mutex_);
            return std::find(lines_.begin(), lines_.end(), marker) != lines_.end();
        });
        std::lock_guard lock(mutex_);
        std::vector<std::string> all;
        for (const std::string& line : lines_) {
            // Markers are left out, so that positions and counts in the result concern the
            // service's own lines however often this was called.
            if (line.rfind("sync ", 0) != 0) {
                all.push_back(line);
            }
        }
        return all;
    }
    bool contains(const std::string& line) {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::size_t count(const std::string& line) {
        auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // The trace's requests of one code, in order, as "<size> 0x<word>".
    std::vector<std::string> requests(int port, const std::string& code) {
        // The space at the end makes the code match as a whole: "0x2" does not match a longer code
        // that begins with it. From "COM3 request 0x1B2004 4 0x10" the prefix leaves "4 0x10".
        const std::string prefix = "COM" + std::to_string(port) + " request " + code + " ";
        std::vector<std::string> found;
        for (const std::string& line : lines()) {
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line.substr(prefix.size()));
            }
        }
        return found;
    }

private:
    void collect(int fd) {
        // A read may end in the middle of a line; the unfinished part stays here until a later
        // read brings its newline.
        std::string pending;
        char bytes[512];
        // Runs until the last write end is closed, when read returns 0, or until a read fails.
        for (ssize_t got; (got = ::read(fd, bytes, sizeof bytes)) > 0;) {
            pending.append(bytes, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::lock_guard lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        ::close(fd);
    }

    std::unique_ptr<platform::vcom::Service> service_;
    std::FILE* outputFile_ = nullptr;
    int commandFd_ = -1;
    std::thread reader_;
    std::thread runner_;
    std::mutex mutex_;
    // Filled by the reader thread and read by the test, both under mutex_. It only grows, so a
    // line once seen stays to be found.
    std::vector<std::string> lines_;
    std::atomic<int> syncs_{0};
};

// A desktop program holding the service's COM<n> open.
class DesktopProgram : public TerminalEnd {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The open
    // lasts as long as the object, so its scope decides when the port's DTR rises and falls.
    explicit DesktopProgram(int port) : TerminalEnd(::open(platform::vcom::desktopPath(port).c_str(), O_RDWR | O_NOCTTY)) {
        EXPECT_GE(fd(), 0);
    }
};

} // namespace

class VirtualPortTest : public RecordingServicesFixture {
protected:
    VirtualPortTest() { recorder.expectedPort = &handle; }

    // Declared before the service, so the folder is set when the service starts and outlives it.
    platform::test::ScopedRuntimeDir runtime;
    RunningService service{{3}};
    SerialPortHandle handle{3};
    SerialEventRecorder recorder;
};

TEST_F(VirtualPortTest, OpenSetsTheLinesThenSendsTheOpenTimeRequest) {
    VirtualSerialPort port(handle);
    port.open();
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(log.count("Virtual COM3 opened"), 1u);
    const std::vector<std::string> lines = service.lines();
    // The first line is the service's start-up line, so the two requests of open are at 1 and 2.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "COM3 request 0x1B2004 4 0x10");
    EXPECT_EQ(lines[2], "COM3 request 0x1B2010 4 0x0");
    ASSERT_TRUE(logged("COM3: Serial thread started"));
    // Line settings mean nothing on a virtual port: the call is logged and otherwise has no
    // effect.
    port.configure(115200, 7, 2, 2);
    EXPECT_EQ(log.count("Ignoring set request on virtual serial port"), 1u);
    port.close();
    EXPECT_EQ(log.count("COM3: Serial thread exitting"), 1u) << "close waits for the thread";
    EXPECT_EQ(log.count("COM3 closed"), 1u);
    // A single request in the whole run, so open itself does not purge.
    EXPECT_EQ(service.requests(3, "0x1B2014"), (std::vector<std::string>{"4 0x2"})) << "close purges";
}

TEST_F(VirtualPortTest, SetDsrSendsTheLineWord) {
    VirtualSerialPort port(handle);
    port.open();
    port.setDsr(true);
    port.setDsr(false);
    // Opening sends 0x10. Asserting DSR adds bit 0x20, giving 0x30, and de-asserting takes that
    // bit away again; 0x10 stays set throughout.
    EXPECT_EQ(service.requests(3, "0x1B2004"), (std::vector<std::string>{"4 0x10", "4 0x30", "4 0x10"}));
    EXPECT_EQ(log.count("COM3: DSR asserted"), 1u);
    EXPECT_EQ(log.count("COM3: DSR de-asserted"), 1u);
}

TEST_F(VirtualPortTest, ADesktopProgramHoldingThePortIsTheDtrLine) {
    VirtualSerialPort port(handle);
    port.open();
    EXPECT_FALSE(port.getDtr());
    {
        DesktopProgram desktop(3);
        // The change reaches the port on its own thread, so the test waits for the event before it
        // asks for the line.
        ASSERT_TRUE(recorder.reaches("Status", 1));
        EXPECT_TRUE(port.getDtr());
        EXPECT_EQ(log.count("COM3: DTR asserted"), 1u);
    }
    ASSERT_TRUE(recorder.reaches("Status", 2));
    EXPECT_FALSE(port.getDtr());
    EXPECT_EQ(log.count("COM3: DTR de-asserted"), 1u);
    // One event for the open and one for the close, with no repeats for an unchanged line.
    EXPECT_EQ(recorder.count("Status"), 2u);
}

TEST_F(VirtualPortTest, ABreakAskedOfTheServiceIsAnErrorOfKind0) {
    VirtualSerialPort port(handle);
    port.open();
    // The break waits until the service has the port's 0x1B2008 request, so that there is a
    // request for it to answer. The function after the condition runs only on failure and gathers
    // the service's trace and the log into the message.
    ASSERT_TRUE(waitFor([&] { return service.requests(3, "0x1B2008").size() == 1; })) << [&] {
        std::string all;
        for (const auto& line : service.lines()) {
            all += line + "\n";
        }
        for (const auto& entry : log.entries()) {
            all += "log: " + entry.text + "\n";
        }
        return all;
    }();
    service.command("break 3");
    ASSERT_TRUE(recorder.reaches("Error 0", 1));
    EXPECT_EQ(log.count("Unexpected break"), 1u);
    EXPECT_EQ(recorder.count("Status"), 0u) << "DTR did not change";
}

TEST_F(VirtualPortTest, ReadsOf32BytesGoOnUntilAShortOneWhichArmsTheNextWait) {
    VirtualSerialPort port(handle);
    port.open();
    std::uint8_t buffer[32];
    // Without an announcement a read returns 0 at once; it neither blocks nor throws.
    EXPECT_EQ(port.read(buffer, 32), 0) << "nothing announced";
    DesktopProgram desktop(3);
    // 100 bytes are three full reads of 32 and a short one of 4, so four reads are the least
    // possible.
    const std::string text(100, 'q');
    desktop.send(text);
    ASSERT_TRUE(recorder.reaches("Rx", 1));
    // Reads of 32 bytes until a short one; the pseudo-terminal may hand the
    // bytes over in parts, and what was not read yet is announced again.
    std::string got;
    int reads = 0;
    for (;;) {
        const int n = port.read(buffer, 32);
        ++reads;
        got.append(buffer, buffer + n);
        // A short read means that the announced bytes are used up. It clears the pending mark and
        // makes the port ask for the next announcement. A part ending on a multiple of 32 would
        // show as a read of 0, which is short as well.
        if (n < 32) {
            EXPECT_FALSE(port.isReceivePending());
            EXPECT_EQ(port.read(buffer, 32), 0) << "the next read waits for the next announcement";
            // A short read may end just one part of the text, so the total decides whether to go
            // on.
            if (got.size() == text.size()) {
                break;
            }
            ASSERT_TRUE(waitFor([&] { return port.isReceivePending(); }));
        }
    }
    EXPECT_GE(reads, 4);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_FALSE(port.isReceivePending());
    // One receive wait at open, and one after each short read.
    EXPECT_TRUE(waitFor([&] { return service.requests(3, "0x1B2018").size() == 1u + recorder.count("Rx"); }));
    EXPECT_EQ(service.requests(3, "0x1B2018").size(), 1u + recorder.count("Rx"));
}

TEST_F(VirtualPortTest, AfterAPurgeLaterBytesStillArrive) {
    VirtualSerialPort port(handle);
    port.open();
    DesktopProgram desktop(3);
    // Announced but deliberately never read, so that the purge has something to discard.
    desktop.send("overrun");
    ASSERT_TRUE(recorder.reaches("Rx", 1));
    port.purge();
    EXPECT_FALSE(port.isReceivePending());
    desktop.send("later");
    ASSERT_TRUE(recorder.reaches("Rx", 2)) << "the receive wait is armed again";
    std::uint8_t buffer[32];
    // The buffer has room for both texts, 12 bytes, so a result of 5 shows that the first was
    // really discarded.
    EXPECT_EQ(port.read(buffer, 32), 5);
    EXPECT_EQ(std::string(buffer, buffer + 5), "later");
}

TEST_F(VirtualPortTest, WritesLeaveOnTheSerialThreadAKilobyteAtATime) {
    VirtualSerialPort port(handle);
    port.open();
    DesktopProgram desktop(3);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    // The result is the number of bytes queued, not sent; the serial thread takes them from the
    // queue afterwards.
    EXPECT_EQ(port.write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size())), 3000);
    EXPECT_EQ(desktop.receive(3000), text);
    // The desktop has all 3000 bytes, so the queue must have been emptied.
    EXPECT_EQ(port.txCount(), 0);
    const auto writes = service.requests(3, "0x2");
    ASSERT_EQ(writes.size(), 3u) << "the whole queue on one signal";
    // 3000 bytes leave as 1024, 1024 and 952. The trace begins each request with its size.
    EXPECT_EQ(writes[0].substr(0, 5), "1024 ");
    EXPECT_EQ(writes[2].substr(0, 4), "952 ");
    const std::uint8_t terminated[] = {'o', 'k', 0, 'x'};
    // A length of -1 means up to the zero byte, which is not sent: two bytes go out and the x
    // behind the zero stays.
    EXPECT_EQ(port.write(terminated, -1), 2);
    EXPECT_EQ(desktop.receive(2), "ok");
    EXPECT_EQ(recorder.count("TxEmpty"), 0u) << "a virtual port never announces a drained output";
}

TEST_F(VirtualPortTest, BytesWrittenWithoutADesktopProgramAreDropped) {
    VirtualSerialPort port(handle);
    port.open();
    const std::uint8_t lost[] = "lost";
    EXPECT_EQ(port.write(lost, -1), 4);
    // The service must have handled the first write before the desktop program opens the port;
    // otherwise the bytes might still reach it.
    ASSERT_TRUE(waitFor([&] { return service.requests(3, "0x2").size() == 1; }));
    DesktopProgram desktop(3);
    const std::uint8_t seen[] = "seen";
    EXPECT_EQ(port.write(seen, -1), 4);
    // Had the first bytes been kept they would arrive ahead of these.
    EXPECT_EQ(desktop.receive(4), "seen");
}

TEST_F(VirtualPortTest, OnlyOneSimulatorHoldsAPort) {
    VirtualSerialPort first(handle);
    first.open();
    SerialPortHandle other(3);
    VirtualSerialPort second(other);
    try {
        second.open();
        ADD_FAILURE();
    } catch (const SerialException& failure) {
        // Error 16 is EBUSY on Linux. The service turns the second one away and the first keeps
        // the port.
        EXPECT_EQ(failure.getMessage(), "Could not open '" + platform::vcom::controlPath(3) + "' (error 16)");
    }
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(service.contains("COM3: in use"));
}

TEST_F(VirtualPortTest, PortNumbersAbove255AreRefused) {
    // 259 is 256 + 3, and COM3 is being served. If the number were cut to 8 bits, open would
    // succeed and the test would fail.
    SerialPortHandle high(259);
    VirtualSerialPort port(high);
    try {
        port.open();
        ADD_FAILURE();
    } catch (const SerialException& failure) {
        // Error 22 is EINVAL. The text names the port and not a control path, as the other
        // failures to open do.
        EXPECT_EQ(failure.getMessage(), "Could not open COM259 (error 22)") << "not COM3, its low 8 bits";
    }
    EXPECT_FALSE(port.isOpen());
}

TEST_F(VirtualPortTest, WithoutTheServiceOpenFailsWithError2) {
    // The service was started for port 3 alone, so nothing exists at the control path of port 4
    // and the error is 2, ENOENT.
    SerialPortHandle missing(4);
    VirtualSerialPort port(missing);
    try {
        port.open();
        ADD_FAILURE();
    } catch (const SerialException& failure) {
        EXPECT_EQ(failure.getMessage(), "Could not open '" + platform::vcom::controlPath(4) + "' (error 2)");
    }
    std::uint8_t byte = 0;
    EXPECT_THROW(port.read(&byte, 1), SerialException);
    EXPECT_THROW(port.setDsr(true), SerialException);
    // Unlike read and setDsr, purge on a port that never opened does not throw. The three calls
    // leave two log lines in all.
    port.purge();
    EXPECT_EQ(log.count("Serial port used when not open"), 2u);
}

} // namespace tarnel::test

namespace tarnel::test {

// A far end of port 6 played by the test: it answers the open and then
// sends what the test gives it.
class MalformedFrameTest : public RecordingServicesFixture {
protected:
    MalformedFrameTest() {
        // The folder has to be there before bind, which creates the socket's entry but no
        // directories.
        platform::vcom::folder(true);
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = platform::vcom::controlPath(6);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Listening from the start lets the port connect even if the far end's thread has not yet
        // reached accept.
        EXPECT_EQ(::listen(listenFd_, 1), 0);
    }
    ~MalformedFrameTest() override { ::close(listenFd_); }

    // Opens `port` against this far end, which then sends `bytes`.
    void openAndSend(VirtualSerialPort& port, const std::vector<std::uint8_t>& bytes) {
        // The far end needs a thread of its own because open waits for its answers.
        std::thread farEnd([&] {
            platform::vcom::Connection connection(::accept(listenFd_, nullptr, nullptr));
            // Opening sends two requests, and each gets an empty completion with its own code.
            // With fewer answers open would not finish.
            for (int i = 0; i < 2; ++i) {
                platform::vcom::Frame request;
                ASSERT_EQ(connection.waitFrame(request), platform::vcom::Connection::frame);
                connection.send(platform::vcom::Frame{platform::vcom::FrameKind::completion, request.code, {}});
            }
            // Sent as raw bytes, since Connection::send takes a Frame and these may not form one.
            // MSG_NOSIGNAL keeps a port that has already gone from ending the test with SIGPIPE.
            [[maybe_unused]] ssize_t put = ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            platform::vcom::Frame rest;
            // Keeps the connection open from this side until no more frames come. Closing at once
            // would hide whether the port itself ended the connection over the bad bytes.
            while (connection.waitFrame(rest) == platform::vcom::Connection::frame) {
            }
        });
        port.open();
        // Returns once the far end's loop has ended, so the reaction to the bytes is under way
        // before the test looks.
        farEnd.join();
    }

    platform::test::ScopedRuntimeDir runtime;
    int listenFd_ = -1;
};

TEST_F(MalformedFrameTest, AMalformedFrameEndsTheConnectionWithAWarning) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The first entry is a proper frame here and is spoiled below. The second has kind 9, code 1
    // and length 0. The third is well formed as a frame, but carries two bytes where a line word
    // belongs.
    const Case cases[] = {
        {"a payload longer than any frame", platform::vcom::encode({platform::vcom::FrameKind::completion,
                                                                    platform::vcom::kRead,
                                                                    std::vector<std::uint8_t>(8, 0)})},
        {"an unknown kind", {9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"a line word of the wrong size", platform::vcom::encode({platform::vcom::FrameKind::completion,
                                                                  platform::vcom::kWaitLineChange,
                                                                  {1, 2}})},
    };
    // The first case's length field claims more than the limit.
    std::vector<std::uint8_t> huge = cases[0].bytes;
    // The length field starts at byte 8, after four bytes of kind and four of code. Its value goes
    // from 8 to 0xFFFF, or 65535, although eight payload bytes still follow.
    huge[8] = 0xFF;
    huge[9] = 0xFF;
    // In the same order as the cases, so that index also finds the name for a failure message.
    const std::vector<std::uint8_t> inputs[] = {huge, cases[1].bytes, cases[2].bytes};
    int index = 0;
    for (const auto& bytes : inputs) {
        // A new port for each input: a connection ended by a malformed frame is not used again.
        SerialPortHandle handle(6);
        VirtualSerialPort port(handle);
        openAndSend(port, bytes);
        ASSERT_TRUE(waitFor([&] {
            // The log is not cleared between rounds, so the count must be 1, 2 and then 3.
            return log.count("COM6: Malformed frame from the virtual port service") == static_cast<std::size_t>(index + 1);
        })) << cases[index].name;
        std::uint8_t buffer[4];
        // The broken frame must not pass for a receive announcement. Reading still returns 0,
        // while setting a line throws because that needs the connection.
        EXPECT_EQ(port.read(buffer, 4), 0) << "nothing announced";
        EXPECT_THROW(port.setDsr(true), SerialException) << cases[index].name;
        // Closing has to work after the connection is lost, and it ends this port before the next
        // round connects to the same number.
        port.close();
        ++index;
    }
}

} // namespace tarnel::test
