// The host ports: SystemSerialPort over a pseudo-terminal pair (named through
// the registry value of its port), and over a fake of the platform's serial
// line for the modem lines, breaks and line errors a pseudo-terminal lacks.
#include "SerialTestSupport.h"

#include "comm/SystemSerialPorts.h"

#include "platform/PlatformError.h"
#include "platform/Registry.h"
#include "util/test/TemporaryFolder.h"

#include <cerrno>
#include <deque>
#include <memory>

namespace tarnel::test {

namespace {

// HOME for one test, so that the registry stand-in is the test's own.
class ScopedHome {
public:
    // The folder and the old value are initialised before the body runs, so the old HOME is saved
    // before it is replaced.
    ScopedHome() : old_(std::getenv("HOME") ? std::getenv("HOME") : "") { ::setenv("HOME", folder.path().c_str(), 1); }
    ~ScopedHome() { ::setenv("HOME", old_.c_str(), 1); }
    // A copy would set HOME back a second time, so copying is ruled out.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    // Members are destroyed after the destructor's body, so HOME points to its old value again
    // before the folder object goes.
    testing::TemporaryFolder folder{"tarnel-serial-home-"};

private:
    std::string old_;
};

// The value is named after the port, so port 4 is looked up as "COM4".
void nameDevice(int port, const std::string& path) {
    platform::Registry().writeText(SystemSerialPort::kRegistryKey, "COM" + std::to_string(port), path);
}

} // namespace

class HostPortTest : public RecordingServicesFixture {
protected:
    // A port whose device is the pair's slave.
    std::unique_ptr<SystemSerialPort> openPort(SerialPortHandle& handle) {
        // The entry has to exist before open; without it port 1 would lead to /dev/ttyS0 and not
        // to the pseudo-terminal.
        nameDevice(handle.portNumber, pty.slavePath());
        auto port = std::make_unique<SystemSerialPort>(handle);
        port->open();
        recorder.expectedPort = &handle;
        return port;
    }

    // Declared first, so that the test's own HOME is in force while the other members are built
    // and is undone after they are gone.
    ScopedHome home;
    PtyPair pty;
    SerialEventRecorder recorder;
};

TEST_F(HostPortTest, TheDevicePathComesFromTheRegistryElseTheSerialDevice) {
    // Without a registry value the device number is one less than the port number: port 1 gives
    // ttyS0 and port 4 gives ttyS3.
    EXPECT_EQ(SystemSerialPort::devicePath(1), "/dev/ttyS0");
    EXPECT_EQ(SystemSerialPort::devicePath(4), "/dev/ttyS3");
    // The new value counts from the next call on, although port 4 has been looked up before.
    nameDevice(4, "/dev/ttyUSB0");
    EXPECT_EQ(SystemSerialPort::devicePath(4), "/dev/ttyUSB0");
}

TEST_F(HostPortTest, Port1At9600_8N1) {
    SerialPortHandle handle(1);
    auto port = openPort(handle);
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(log.count("COM1 opened"), 1u);
    port->configure(9600, 8, 0, 1);
    EXPECT_EQ(log.count("COM1: Changed settings to 9600 8N1"), 1u);
    EXPECT_EQ(log.count("COM1: Waiting for send to complete"), 1u);
    // Ends the test here if the thread never started, because the check after close looks for that
    // thread's exit line.
    ASSERT_TRUE(logged("COM1: Serial thread started"));
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(log.count("Serial thread exitting"), 1u) << "close waits for the thread";
    EXPECT_EQ(log.count("COM1 closed"), 1u);
}

TEST_F(HostPortTest, SettingsReachTheDeviceAndABadStopBitValueKeepsTheOldOne) {
    SerialPortHandle handle(3);
    auto port = openPort(handle);
    // The arguments are baud rate, data bits, parity and stop bits. Parity 0, 1 and 2 appear in
    // the log as N, E and O, so 115200, 7, 2, 2 reads "115200 7O2".
    port->configure(115200, 7, 2, 2);
    EXPECT_EQ(log.count("COM3: Changed settings to 115200 7O2"), 1u);
    // A pseudo-terminal keeps the speed, the parity's sense and the stop
    // bits (its driver forces 8 data bits without a parity bit; the fake
    // line's test sees those).
    termios tio = pty.settings();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_NE(tio.c_cflag & PARODD, 0u);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

    // The log shows the stop bits as they were asked for, 3, while the device keeps the 2 of the
    // call before. The rest of the same call is still applied, as the change to even parity shows.
    port->configure(9600, 8, 1, 3);
    EXPECT_EQ(log.count("COM3: Changed settings to 9600 8E3"), 1u);
    tio = pty.settings();
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u) << "two stop bits kept";
    EXPECT_EQ(tio.c_cflag & PARODD, 0u) << "even parity";

    // The parity letter is simply left out, so the 8 data bits and the 1 stop bit stand side by
    // side as "81".
    port->configure(9600, 8, 7, 1);
    EXPECT_EQ(log.count("COM3: Changed settings to 9600 81"), 1u) << "no letter for an unknown parity";

    // A speed the terminal interface has no constant for is an error, unlike the odd stop bit and
    // parity values above, which are tolerated.
    EXPECT_THROW(port->configure(12345, 8, 0, 1), SerialException);
    EXPECT_EQ(log.count("Could not set COM settings."), 1u);
}

TEST_F(HostPortTest, ReadsDrainABurstAndAReadAfterAShortReadDoesNotTouchTheDevice) {
    SerialPortHandle handle(1);
    auto port = openPort(handle);
    std::uint8_t buffer[32];
    EXPECT_EQ(port->read(buffer, 32), 0) << "nothing announced yet";
    pty.send("first burst");
    ASSERT_TRUE(recorder.reaches("Rx", 1));
    EXPECT_TRUE(port->isReceivePending());
    // The burst has 11 bytes. The first read gets the 5 it asked for, so more may be waiting and
    // the pending state stays. The next asks for 32 and gets 6, which tells the port that the
    // device is drained and ends the episode.
    EXPECT_EQ(port->read(buffer, 5), 5);
    EXPECT_EQ(port->read(buffer, 32), 6) << "a short read";
    EXPECT_FALSE(port->isReceivePending());
    EXPECT_EQ(port->read(buffer, 32), 0) << "right after a short read";
    pty.send("second");
    // A second event shows that the short read made the port ready to announce again.
    ASSERT_TRUE(recorder.reaches("Rx", 2)) << "the second burst is announced";
    EXPECT_EQ(port->read(buffer, 32), 6);
    EXPECT_EQ(std::string(buffer, buffer + 6), "second");
    EXPECT_EQ(recorder.count("Rx"), 2u);
}

TEST_F(HostPortTest, WritesSendUpToTheTerminatorAndAnnounceTheDrain) {
    SerialPortHandle handle(1);
    auto port = openPort(handle);
    // A length of -1 sends up to the zero, so 5 of these 8 bytes go out and the two after the zero
    // stay behind.
    const std::uint8_t text[] = {'h', 'e', 'l', 'l', 'o', 0, 'z', 'z'};
    EXPECT_EQ(port->write(text, -1), 5);
    EXPECT_EQ(pty.receive(5), "hello");
    // The announcement comes after write has returned, so it is waited for.
    EXPECT_TRUE(recorder.reaches("TxEmpty", 1));
    EXPECT_EQ(port->write(text, 0), 0);
    EXPECT_EQ(port->txCount(), 0);
}

TEST_F(HostPortTest, APseudoTerminalKeepsItsLinesInMemory) {
    SerialPortHandle handle(1);
    auto port = openPort(handle);
    // Both calls succeed and are logged although the terminal has no such line to drive. The DSR
    // set here does not come back as DTR, which stays false.
    port->setDsr(true);
    port->setDsr(false);
    EXPECT_EQ(log.count("COM1: DSR asserted"), 1u);
    EXPECT_EQ(log.count("COM1: DSR de-asserted"), 1u);
    EXPECT_FALSE(port->getDtr());
}

TEST_F(HostPortTest, PurgeDiscardsTheUnreadInput) {
    SerialPortHandle handle(1);
    auto port = openPort(handle);
    pty.send("stale");
    ASSERT_TRUE(recorder.reaches("Rx", 1));
    // Purging ends the receive episode just as a short read does. That is why the next bytes are
    // announced by a second event, and why the last read gets only the 5 new bytes.
    port->purge();
    EXPECT_FALSE(port->isReceivePending());
    std::uint8_t buffer[8];
    EXPECT_EQ(port->read(buffer, 8), 0);
    pty.send("fresh");
    ASSERT_TRUE(recorder.reaches("Rx", 2));
    EXPECT_EQ(port->read(buffer, 8), 5);
    EXPECT_EQ(std::string(buffer, buffer + 5), "fresh");
}

TEST_F(HostPortTest, PortsThatCannotBeOpened) {
    struct Case {
        int port;
        const char* device;
        const char* text;
    };
    // Port 7 names a path that does not exist, which gives error 2, ENOENT. For 256 and 300 no
    // device is named, and error 22, EINVAL, shows that the number itself is refused; a missing
    // device would give 2.
    const Case cases[] = {
        {7, "/nonexistent/ttyX", "Could not open COM7 (error 2)"},
        {256, nullptr, "Could not open COM256 (error 22)"},
        {300, nullptr, "Could not open COM300 (error 22)"},
    };
    for (const Case& c : cases) {
        if (c.device != nullptr) {
            nameDevice(c.port, c.device);
        }
        SerialPortHandle handle(c.port);
        SystemSerialPort port(handle);
        try {
            port.open();
            // Reached only when open returns without throwing, so a missing exception is a failure
            // of the test.
            ADD_FAILURE() << c.text;
        } catch (const SerialException& failure) {
            EXPECT_EQ(failure.getMessage(), c.text);
        }
        EXPECT_FALSE(port.isOpen());
    }
}

TEST_F(HostPortTest, AClosedPortRefusesItsOperations) {
    SerialPortHandle handle(1);
    SystemSerialPort port(handle);
    std::uint8_t byte = 0;
    EXPECT_THROW(port.configure(9600, 8, 0, 1), SerialException);
    EXPECT_THROW(port.read(&byte, 1), SerialException);
    EXPECT_THROW(port.write(&byte, 1), SerialException);
    EXPECT_THROW(port.setDsr(true), SerialException);
    EXPECT_THROW(port.getDtr(), SerialException);
    // Purging is the exception among these calls and does not throw. The five calls above leave
    // one log line each, and purge adds none, so the count stays at 5.
    port.purge();
    EXPECT_EQ(log.count("Serial port used when not open"), 5u);
}

// --- Over a fake serial line ---

class FakeSerialLine : public platform::SerialLine {
public:
    platform::SerialLineSettings settings() override { return current; }
    // Kept, so that settings returns what was last applied and a value the port does not change
    // can be seen to stay.
    void configure(const platform::SerialLineSettings& settings) override { current = settings; }
    std::size_t read(std::uint8_t* buffer, std::size_t count) override {
        std::lock_guard lock(mutex_);
        // Counts calls and not bytes, so a test can tell whether a read reached the line or was
        // answered by the port alone.
        ++reads;
        const std::size_t n = std::min(count, incoming.size());
        std::copy_n(incoming.begin(), n, buffer);
        incoming.erase(0, n);
        return n;
    }
    std::size_t write(const std::uint8_t*, std::size_t count) override { return count; }
    void drain() override {}
    void discardInput() override {}
    void setDtr(bool asserted) override {
        // Thrown before dtrOut changes, so a failed call leaves the line as it was.
        if (failDtr) {
            throw platform::PlatformError("set DTR", EIO);
        }
        dtrOut = asserted;
    }
    bool dtr() override { return dtrOut; }
    bool dsr() override {
        std::lock_guard lock(mutex_);
        return dsrIn;
    }
    bool hasModemLines() const override { return true; }
    platform::SerialLineEvents waitForEvents(bool) override {
        std::unique_lock lock(mutex_);
        // Sleeps like the wait on a real line until push or wake is called. The condition is
        // checked before sleeping as well, so an event pushed earlier is not missed.
        changed_.wait(lock, [&] { return !events_.empty() || woken_; });
        woken_ = false;
        // Woken without an event: the caller gets a result with nothing set.
        if (events_.empty()) {
            return {};
        }
        platform::SerialLineEvents next = events_.front();
        events_.pop_front();
        return next;
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        // The flag outlasts the notification, so a wake that comes before the wait makes the next
        // wait return at once.
        woken_ = true;
        changed_.notify_all();
    }
    void push(const platform::SerialLineEvents& events, bool dsr) {
        std::lock_guard lock(mutex_);
        // Level and event change under one lock, so whoever takes the event finds at least this
        // level. With several events queued, dsr returns the latest level for each of them.
        dsrIn = dsr;
        events_.push_back(events);
        changed_.notify_all();
    }

    platform::SerialLineSettings current;
    std::string incoming;
    int reads = 0;
    bool failDtr = false;
    bool dtrOut = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<platform::SerialLineEvents> events_;
    bool woken_ = false;
    bool dsrIn = false;
};

class FakeLinePortTest : public RecordingServicesFixture {
protected:
    // port is initialised before line and openedPath, so the lambda may run only from open in the
    // body. Run from the port's constructor, it would write to members not yet built, and line
    // would be set back to null afterwards.
    FakeLinePortTest()
        : handle(2), port(handle, [this](const std::string& path) {
              openedPath = path;
              auto fake = std::make_unique<FakeSerialLine>();
              // The port owns the fake; line is borrowed and valid only as long as the port keeps
              // it.
              line = fake.get();
              return fake;
          }) {
        recorder.expectedPort = &handle;
        port.open();
    }

    SerialPortHandle handle;
    SystemSerialPort port;
    FakeSerialLine* line = nullptr;
    std::string openedPath;
    SerialEventRecorder recorder;
};

TEST_F(FakeLinePortTest, DsrChangesOfTheHostAreTheDevicesDtr) {
    EXPECT_EQ(openedPath, "/dev/ttyS1");
    platform::SerialLineEvents modem;
    modem.modemChanged = true;
    // The two ends are crossed: what the host reads as DSR is the simulated device's DTR, so a
    // raised DSR here makes getDtr true.
    line->push(modem, true);
    ASSERT_TRUE(recorder.reaches("Status", 1));
    EXPECT_TRUE(port.getDtr());
    EXPECT_EQ(log.count("COM2: DTR asserted"), 1u);
    // The repeated true changes nothing and the false gives the second event. Should both be
    // queued before the port looks, the first already finds false and the second finds no change,
    // so the count is still 2.
    line->push(modem, true);
    line->push(modem, false);
    ASSERT_TRUE(logged("COM2: DTR de-asserted"));
    // The event follows the log line: wait for it before counting.
    ASSERT_TRUE(recorder.reaches("Status", 2));
    EXPECT_EQ(recorder.count("Status"), 2u) << "an unchanged line fires nothing";
}

TEST_F(FakeLinePortTest, BreaksAndLineErrorsBecomeErrorEventsOfTheirKind) {
    struct Case {
        bool breakReceived, overrun, parity, framing;
        const char* warning;
        const char* event;
    };
    // The number in the expected text is the kind of the event: 0 break, 1 overrun, 2 framing, 3
    // parity. The last row sets two errors at once; it gets a warning of its own and is reported
    // as kind 2, not as 1 or 3.
    const Case cases[] = {
        {true, false, false, false, "Unexpected break", "Error 0"},
        {false, true, false, false, "Overrun error", "Error 1"},
        {false, false, true, false, "Parity error", "Error 3"},
        {false, false, false, true, "Framing error", "Error 2"},
        {false, true, true, false, "Unknown error", "Error 2"},
    };
    std::size_t fired = 0;
    for (const Case& c : cases) {
        platform::SerialLineEvents events;
        events.breakReceived = c.breakReceived;
        events.overrun = c.overrun;
        events.parityError = c.parity;
        events.framingError = c.framing;
        line->push(events, false);
        ++fired;
        // Waiting for each event before the next push makes sure that the last one recorded
        // belongs to this row.
        ASSERT_TRUE(waitFor([&] { return recorder.events().size() == fired; })) << c.warning;
        EXPECT_EQ(recorder.events().back(), c.event) << c.warning;
        EXPECT_TRUE(logged(c.warning));
    }
}

TEST_F(FakeLinePortTest, DsrFollowsSetDsrAndAFailureIsReported) {
    // The opposite direction of the crossing: the device's DSR goes out on the host's DTR.
    port.setDsr(true);
    EXPECT_TRUE(line->dtrOut);
    line->failDtr = true;
    try {
        port.setDsr(false);
        ADD_FAILURE();
    } catch (const SerialException& failure) {
        EXPECT_EQ(failure.getMessage(), "Error changing DSR");
    }
    EXPECT_EQ(log.count("Error changing DSR"), 2u) << "the warning, then the exception's own line";
}

TEST_F(FakeLinePortTest, AReadAfterAShortReadDoesNotTouchTheLine) {
    platform::SerialLineEvents readable;
    readable.readable = true;
    line->incoming = "abc";
    line->push(readable, false);
    ASSERT_TRUE(recorder.reaches("Rx", 1));
    std::uint8_t buffer[32];
    EXPECT_EQ(port.read(buffer, 32), 3);
    // New bytes are put in place without an event. The read of 3 out of 32 ended the episode, so
    // the next read answers 0 without asking the line, and the line has seen one read in all.
    line->incoming = "more";
    EXPECT_EQ(port.read(buffer, 32), 0);
    EXPECT_EQ(line->reads, 1);
}

TEST_F(FakeLinePortTest, SettingsPassToTheLine) {
    // Here the 7 data bits can be checked too, which the pseudo-terminal does not keep.
    port.configure(115200, 7, 2, 2);
    EXPECT_EQ(line->current.baud, 115200u);
    EXPECT_EQ(line->current.dataBits, 7);
    EXPECT_EQ(line->current.parity, platform::SerialLineSettings::odd);
    EXPECT_EQ(line->current.stopBits, 2);
    port.configure(300, 8, 1, 3);
    EXPECT_EQ(line->current.parity, platform::SerialLineSettings::even);
    EXPECT_EQ(line->current.stopBits, 2) << "3 keeps the old value";
    EXPECT_EQ(log.count("COM2: Changed settings to 300 8E3"), 1u);
    port.configure(300, 8, 7, 1);
    EXPECT_EQ(line->current.parity, platform::SerialLineSettings::even) << "an unknown parity keeps the old one";
}

TEST_F(FakeLinePortTest, DrainedOutputIsAnnounced) {
    platform::SerialLineEvents drained;
    // The flag alone leads to the event; nothing has been written before.
    drained.drained = true;
    line->push(drained, false);
    EXPECT_TRUE(recorder.reaches("TxEmpty", 1));
}

} // namespace tarnel::test
