// The natives against the fake device manager, called from Java objects of
// a VM inside the test.
#include "JavaVm.h"

#include "usbjni/Waits.h"

#include "platform/test/FakeDeviceManager.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::usbjni::test {
namespace {

using platform::DeviceStatus;
using platform::test::FakeDevice;
using platform::test::FakeDeviceManager;
using Bytes = std::vector<std::uint8_t>;
using Answer = std::array<std::uint8_t, 20>;

// Calls the native methods of a Java connection class through JNI and checks both sides: what Java
// gets back or sees thrown, and what a fake device recorded. Connection wraps one Java object, and
// the fixture installs a fake device manager through the connector the library asks. A typical
// test attaches devices, opens a channel with a listener that holds scripted answers, then sends,
// receives or closes. Exceptions stay pending in the VM until takeThrown collects them, so a test
// that expects one must take it before the fixture's final check. The wait times are shared state
// that the fixture sets anew for each test.
const DeviceStatus kBroken{DeviceStatus::kFail, "broken"};

// Gives 20 consecutive byte values, so answerOf(1) is 1 to 20. Different first values give
// different answers, which lets a test see which round an answer came from.
Answer answerOf(std::uint8_t first) {
    Answer answer{};
    for (std::size_t i = 0; i < answer.size(); ++i) {
        answer[i] = static_cast<std::uint8_t>(first + i);
    }
    return answer;
}

Bytes bytesOfAnswer(const Answer& answer) { return Bytes(answer.begin(), answer.end()); }

Thrown ioFailure(const std::string& message) { return Thrown{"java.io.IOException", message}; }

// A net.kov.usb.USBConnection, called through its natives.
class Connection {
public:
    Connection() {
        JNIEnv* env = java();
        type_ = env->FindClass("net/kov/usb/USBConnection");
        object_ = env->NewObject(type_, env->GetMethodID(type_, "<init>", "()V"));
    }

    // A null array becomes an empty list, so the result alone does not tell a failure from an
    // absence of devices; takeThrown does.
    static std::vector<jint> attachedDevices() {
        JNIEnv* env = java();
        jclass type = env->FindClass("net/kov/usb/USBConnection");
        auto pins = static_cast<jintArray>(
            env->CallStaticObjectMethod(type, env->GetStaticMethodID(type, "getAttachedDevices", "()[I")));
        if (pins == nullptr) {
            return {};
        }
        std::vector<jint> values(static_cast<std::size_t>(env->GetArrayLength(pins)));
        env->GetIntArrayRegion(pins, 0, static_cast<jsize>(values.size()), values.data());
        return values;
    }

    // A listener that gives `answers` in turn (nullopt: null).
    static jobject listener(const std::vector<std::optional<Bytes>>& answers) {
        JNIEnv* env = java();
        jclass bytesType = env->FindClass("[B");
        // The elements start out as null, so the loop merely skips a nullopt and the listener
        // finds null at that position.
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(answers.size()), bytesType, nullptr);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (answers[i]) {
                env->SetObjectArrayElement(array, static_cast<jsize>(i), byteArray(*answers[i]));
            }
        }
        jclass type = env->FindClass("tarnel/usbtest/ScriptedListener");
        return env->NewObject(type, env->GetMethodID(type, "<init>", "([[B)V"), array);
    }

    static std::vector<jint> challengesOf(jobject listener) {
        JNIEnv* env = java();
        jclass type = env->GetObjectClass(listener);
        auto values = static_cast<jintArray>(
            env->CallObjectMethod(listener, env->GetMethodID(type, "challenges", "()[I")));
        std::vector<jint> result(static_cast<std::size_t>(env->GetArrayLength(values)));
        env->GetIntArrayRegion(values, 0, static_cast<jsize>(result.size()), result.data());
        return result;
    }

    // A new authentication thread for this connection.
    jobject authThread(jobject listener) {
        JNIEnv* env = java();
        // The constructor takes the connection ahead of the listener, so each thread is made for
        // the Java object of this Connection.
        jclass type = env->FindClass("net/kov/usb/USBConnection$AuthThread");
        return env->NewObject(
            type, env->GetMethodID(type, "<init>", "(Lnet/kov/usb/USBConnection;Lnet/kov/usb/USBConnectionListener;)V"),
            object_, listener);
    }

    // Returns just the boolean; an exception the native throws is left for the caller to take. The
    // thread is a parameter so that a test can pass null or keep the thread to join it.
    bool open(const std::string& name, jint pin, jobject thread) {
        JNIEnv* env = java();
        jmethodID method = env->GetMethodID(type_, "openChannelImpl",
                                            "(Ljava/lang/String;ILnet/kov/usb/USBConnection$AuthThread;)Z");
        return env->CallBooleanMethod(object_, method, env->NewStringUTF(name.c_str()), pin, thread) == JNI_TRUE;
    }
    // Makes a new authentication thread for each open, so opening twice on one Connection uses two
    // threads.
    bool open(jint pin, jobject listener) { return open("echo", pin, authThread(listener)); }

    void close() {
        JNIEnv* env = java();
        env->CallVoidMethod(object_, env->GetMethodID(type_, "closeChannelImpl", "()V"));
    }

    // Offset and length go to the native as given, without a check here, because one test passes
    // ranges that lie outside the array.
    void send(const Bytes& data, jint offset, jint length) {
        JNIEnv* env = java();
        env->CallVoidMethod(object_, env->GetMethodID(type_, "sendPacketImpl", "([BII)V"), byteArray(data), offset,
                            length);
    }
    void send(const Bytes& data) { send(data, 0, static_cast<jint>(data.size())); }

    // What one receive into a buffer of `capacity` bytes gives.
    Bytes receive(std::size_t capacity) {
        JNIEnv* env = java();
        // The filler 0xEE makes a byte that was counted but not written stand out in a comparison.
        jbyteArray buffer = byteArray(Bytes(capacity, 0xEE));
        jint count = env->CallIntMethod(object_, env->GetMethodID(type_, "receivePacketImpl", "([B)I"), buffer);
        Bytes bytes = bytesOf(buffer);
        // Cuts the buffer to the count the native returned: a count of 3 with a capacity of 16
        // leaves three bytes, and 0 leaves an empty result.
        bytes.resize(static_cast<std::size_t>(count));
        return bytes;
    }

    // The signature "I" means that the named field must be a Java int; the tests use this for the
    // two handle fields.
    jint field(const char* name) {
        JNIEnv* env = java();
        return env->GetIntField(object_, env->GetFieldID(type_, name, "I"));
    }
    void setField(const char* name, jint value) {
        JNIEnv* env = java();
        env->SetIntField(object_, env->GetFieldID(type_, name, "I"), value);
    }

    // Blocks without a time limit until the Java thread has ended.
    static void join(jobject thread) {
        JNIEnv* env = java();
        jclass type = env->FindClass("java/lang/Thread");
        env->CallVoidMethod(thread, env->GetMethodID(type, "join", "()V"));
    }

private:
    // Both members are JNI local references, so a Connection must be used on the thread that
    // constructed it.
    jclass type_ = nullptr;
    jobject object_ = nullptr;
};

// Gives each test an empty fake device manager and long waits, and ends it by checking that no
// Java exception is left over.
class UsbJniTest : public ::testing::Test {
protected:
    void SetUp() override {
        java();
        // Some tests shorten a wait to 1, and these assignments undo that for the next test.
        waits().packet = 10000;
        waits().challenge = 20000;
        waits().answer = 20000;
        manager_ = std::make_shared<FakeDeviceManager>();
        // The lambda holds its own pointer to the manager. Replacing manager_ later has no effect
        // on the library until the connector is set again, which is why the tests that loop over
        // cases do both.
        platform::setDeviceManagerConnector([manager = manager_] { return manager; });
    }
    void TearDown() override {
        platform::setDeviceManagerConnector({});
        // Fails a test that caused an exception it did not expect. Tests that expect none can
        // therefore leave out a check of their own.
        EXPECT_EQ(takeThrown(), std::nullopt);
    }

    // The PIN is set before the device is attached; without one the device has no PIN at all,
    // which differs from an empty text.
    std::shared_ptr<FakeDevice> attach(const std::string& name, std::optional<std::string> pin = std::nullopt) {
        auto device = std::make_shared<FakeDevice>(name);
        device->pin = std::move(pin);
        manager_->attach(device);
        return device;
    }

    std::shared_ptr<FakeDeviceManager> manager_;
};

// The list keeps the order of attachment, and a device without a PIN still takes a place in it, as
// 0.
TEST_F(UsbJniTest, OnlyTheSecondOfTwoDevicesHasAPin) {
    attach("first");
    attach("second", "2109876");
    EXPECT_EQ(Connection::attachedDevices(), (std::vector<jint>{0, 2109876}));
}

// Leading space is skipped and reading stops at the first character that is no digit, so " 42abc"
// gives 42. Text without a leading number gives 0, the same value as a missing PIN. 4294967295 has
// all 32 bits set, which a Java int shows as -1.
TEST_F(UsbJniTest, PinTextsReadAsTheirLeadingDecimalNumber) {
    const struct {
        const char* text;
        jint pin;
    } cases[] = {
        {"305419896", 305419896},
        {" 42abc", 42},
        {"4294967295", -1}, // a PIN above 2^31 keeps its 32 bits
        {"", 0},
        {"pin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new manager for each case keeps the devices of earlier cases out of the list, which is
        // expected to hold one value.
        manager_ = std::make_shared<FakeDeviceManager>();
        platform::setDeviceManagerConnector([manager = manager_] { return manager; });
        attach("device", c.text);
        EXPECT_EQ(Connection::attachedDevices(), (std::vector<jint>{c.pin}));
    }
}

// PIN 0 selects by position and not by comparison: neither device has PIN 0, yet the first one
// opens. The count of zero property reads covers both devices, so this path must not look at PINs
// even to discard them.
TEST_F(UsbJniTest, PinZeroOpensOnTheFirstDeviceWithoutReadingItsProperties) {
    auto first = attach("first", "11");
    auto second = attach("second", "22");
    Connection connection;
    ASSERT_TRUE(connection.open(0, Connection::listener({})));
    EXPECT_EQ(first->openedChannels(), (std::vector<std::string>{"echo"}));
    EXPECT_TRUE(second->openedChannels().empty());
    EXPECT_EQ(first->propertyReads() + second->propertyReads(), 0);
    EXPECT_NE(connection.field("_channelPtr"), 0);
    EXPECT_NE(connection.field("_eventPtr"), 0);
}

// The matching device is the second one, so an open that simply took the first would fail here.
TEST_F(UsbJniTest, APinOpensOnItsDevice) {
    auto first = attach("first", "11");
    auto second = attach("second", "22");
    Connection connection;
    ASSERT_TRUE(connection.open(22, Connection::listener({})));
    EXPECT_TRUE(first->openedChannels().empty());
    EXPECT_EQ(second->openedChannels(), (std::vector<std::string>{"echo"}));
}

// An unknown PIN is an ordinary false without an exception, unlike a failing device manager.
TEST_F(UsbJniTest, AnUnknownPinGivesFalseAndLeavesBothFieldsZero) {
    auto device = attach("device", "11");
    Connection connection;
    EXPECT_FALSE(connection.open(99, Connection::listener({})));
    EXPECT_TRUE(device->openedChannels().empty());
    EXPECT_EQ(connection.field("_channelPtr"), 0);
    EXPECT_EQ(connection.field("_eventPtr"), 0);
}

TEST_F(UsbJniTest, TheAuthThreadAnswersAChallengeAskedDuringTheOpen) {
    auto device = attach("device", "11");
    // Queued before the open, because the device asks its challenges while the channel is being
    // opened.
    device->challenges = {0x12345678};
    Connection connection;
    jobject listener = Connection::listener({bytesOfAnswer(answerOf(1))});
    ASSERT_TRUE(connection.open(11, listener));
    // The listener must see the challenge as the same 32-bit number the device asked, with no
    // change of byte order.
    EXPECT_EQ(Connection::challengesOf(listener), (std::vector<jint>{0x12345678}));
    EXPECT_EQ(device->answers(), (std::vector<std::optional<Answer>>{answerOf(1)}));
}

TEST_F(UsbJniTest, TheListenersAnswersGoToTheDevice) {
    // One byte less than the 20 that an Answer holds.
    const Bytes short19(19, 0x77);
    const struct {
        const char* name;
        std::vector<std::optional<Bytes>> listener;
        std::vector<std::optional<Answer>> device;
        bool opens;
    } cases[] = {
        {"a short answer repeats the one before", {bytesOfAnswer(answerOf(1)), short19}, {answerOf(1), answerOf(1)},
         true},
        {"the first answer short gives zeros", {short19}, {Answer{}}, true},
        {"no answer fails the challenge", {std::nullopt}, {std::nullopt}, false},
    };
    // A short answer never reaches the device as such: the 20 bytes of the previous round go out
    // again, or zeros if there was none. A null answer reaches it as no answer, and the open then
    // throws instead of returning a plain false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager_ = std::make_shared<FakeDeviceManager>();
        platform::setDeviceManagerConnector([manager = manager_] { return manager; });
        auto device = attach("device", "11");
        // Asks one challenge for each scripted answer, so the listener is called exactly as often
        // as it has something to give.
        device->challenges.assign(c.listener.size(), 5);
        Connection connection;
        EXPECT_EQ(connection.open(11, Connection::listener(c.listener)), c.opens);
        EXPECT_EQ(device->answers(), c.device);
        // Taking the exception here also keeps it from reaching the next case.
        EXPECT_EQ(takeThrown(),
                  c.opens ? std::nullopt : std::optional(ioFailure("Error attaching to device: openChannel")));
    }
}

// One authentication thread serves ten challenges. The open uses them all up, so a further
// challenge on the open channel finds nobody to answer it.
TEST_F(UsbJniTest, TheEleventhChallengeIsNotAnswered) {
    auto device = attach("device", "11");
    std::vector<std::optional<Bytes>> answers;
    for (std::uint8_t round = 0; round < 10; ++round) {
        device->challenges.push_back(round);
        // Round n answers with bytes that start at n, so the final comparison also checks the
        // order.
        answers.push_back(bytesOfAnswer(answerOf(round)));
    }
    Connection connection;
    jobject thread = connection.authThread(Connection::listener(answers));
    ASSERT_TRUE(connection.open("echo", 11, thread));
    Connection::join(thread); // ten rounds, and the thread ends
    // Shortened only now: the ten real rounds needed the long wait, while the eleventh is meant to
    // run out of time.
    waits().answer = 1;
    EXPECT_TRUE(device->challenge(10).failed());
    std::vector<std::optional<Answer>> expected;
    for (std::uint8_t round = 0; round < 10; ++round) {
        expected.push_back(answerOf(round));
    }
    // The device records the unanswered challenge too, as an eleventh entry without a value.
    expected.push_back(std::nullopt);
    EXPECT_EQ(device->answers(), expected);
}

TEST_F(UsbJniTest, PacketsTravelBothWays) {
    auto device = attach("device", "11");
    Connection connection;
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    // Offset 6 skips "hello " and length 5 takes "world", so the device must get just that part,
    // as a single packet.
    connection.send({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, 6, 5);
    EXPECT_EQ(device->channel()->written(), (std::vector<Bytes>{{'w', 'o', 'r', 'l', 'd'}}));

    ASSERT_EQ(device->send({1, 2, 3}).code, DeviceStatus::kOk);
    EXPECT_EQ(connection.receive(16), (Bytes{1, 2, 3}));
    // A packet longer than the array fills the array only.
    ASSERT_EQ(device->send({4, 5, 6, 7, 8}).code, DeviceStatus::kOk);
    EXPECT_EQ(connection.receive(2), (Bytes{4, 5}));
}

TEST_F(UsbJniTest, AReceiveWithoutPacketsGivesZeroAfterItsWait) {
    attach("device", "11");
    Connection connection;
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    // Set after the open, so that only the receive is cut short. Running out of time is no error:
    // the count is 0 and nothing is thrown.
    waits().packet = 1;
    EXPECT_EQ(connection.receive(16), Bytes{});
}

TEST_F(UsbJniTest, OnceTheDeviceClosedTheChannelEveryReceiveThrows) {
    auto device = attach("device", "11");
    Connection connection;
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    ASSERT_EQ(device->closeChannel().code, DeviceStatus::kOk);
    // Received twice to show that the closed state lasts: the first exception does not use it up
    // and turn later receives into plain timeouts.
    for (int receive = 0; receive < 2; ++receive) {
        EXPECT_EQ(connection.receive(16), Bytes{});
        EXPECT_EQ(takeThrown(), ioFailure("Device connection closed."));
    }
}

TEST_F(UsbJniTest, ClosingGivesTheChannelBackAndLeavesNothingToSendOn) {
    auto device = attach("device", "11");
    Connection connection;
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    // Fetched before the close, so that the test can still ask this channel afterwards whether it
    // was closed and what was written to it.
    auto channel = device->channel();
    connection.close();
    EXPECT_TRUE(channel->closed());
    EXPECT_EQ(connection.field("_channelPtr"), 0);
    EXPECT_EQ(connection.field("_eventPtr"), 0);
    connection.send({1, 2, 3});
    EXPECT_EQ(takeThrown(), ioFailure("Not all data written on channel"));
    // With no channel a receive gives 0 bytes and throws nothing, while a send throws. The
    // fixture's final check would catch an exception from this call.
    EXPECT_EQ(connection.receive(16), Bytes{});
    EXPECT_TRUE(channel->written().empty());
}

// A connection that was never opened gives the same exception as one that was closed.
TEST_F(UsbJniTest, ASendOnAConnectionNeverOpenedThrows) {
    Connection connection;
    connection.send({1});
    EXPECT_EQ(takeThrown(), ioFailure("Not all data written on channel"));
}

TEST_F(UsbJniTest, HandlesTheLibraryDoesNotKnowReadAsNone) {
    Connection connection;
    // No open handed out these two numbers. The natives must look a handle up before using it and
    // treat an unknown one like 0, since Java code can put any int into the fields.
    connection.setField("_channelPtr", 4711);
    connection.setField("_eventPtr", -3);
    EXPECT_EQ(connection.receive(16), Bytes{});
    connection.send({1});
    EXPECT_EQ(takeThrown(), ioFailure("Not all data written on channel"));
    // Closing with an unknown handle throws nothing and still resets the channel field.
    connection.close();
    EXPECT_EQ(connection.field("_channelPtr"), 0);
}

TEST_F(UsbJniTest, ReopeningGivesTheEarlierChannelBack) {
    auto device = attach("device", "11");
    Connection connection;
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    // Kept because after the second open device->channel() gives the new channel, and the test has
    // to look at both.
    auto first = device->channel();
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    EXPECT_TRUE(first->closed());
    EXPECT_FALSE(device->channel()->closed());
}

// The array has 8 bytes, so offset and length must be non-negative and their sum at most 8: {5, 4}
// would end at 9. The pairs with INT_MAX overflow a 32-bit sum, so a check that simply adds the
// two as jint could let them through.
TEST_F(UsbJniTest, RangesOutsideTheArrayThrowBeforeAnythingIsSent) {
    auto device = attach("device", "11");
    Connection connection;
    ASSERT_TRUE(connection.open(11, Connection::listener({})));
    const struct {
        jint offset;
        jint length;
    } cases[] = {{-1, 1}, {0, -1}, {0, 9}, {8, 1}, {5, 4}, {INT_MAX, 1}, {1, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + ", " + std::to_string(c.length));
        connection.send(Bytes(8, 1), c.offset, c.length);
        auto thrown = takeThrown();
        ASSERT_TRUE(thrown.has_value());
        EXPECT_EQ(thrown->type, "java.lang.ArrayIndexOutOfBoundsException");
    }
    // Looked at after all the cases: not one of them may have sent even the part of its range that
    // lies inside the array.
    EXPECT_TRUE(device->channel()->written().empty());
    // Offset 8 with length 0 is the boundary that is still allowed. It sends a packet with no
    // bytes, so the device records one empty entry and not an empty list.
    connection.send(Bytes(8, 1), 8, 0);
    EXPECT_EQ(device->channel()->written(), (std::vector<Bytes>{Bytes{}}));
}

// Each case pairs a fault in the fake with a call and the text expected from it. The text depends
// on the native that was called and not on the step that failed, so a broken list gives one
// message when listing and another when opening. The opening cases use PIN 11 because PIN 0 would
// skip the properties.
TEST_F(UsbJniTest, AFailingDeviceManagerGivesEachNativesOwnText) {
    const std::string kDiscover = "Error discovering attached devices.";
    const std::string kAttach = "Error attaching to device: openChannel";
    const struct {
        const char* name;
        std::function<void(FakeDeviceManager&, FakeDevice&)> fault;
        std::function<void(Connection&)> call;
        std::string message;
    } cases[] = {
        {"list, listing", [](auto& m, auto&) { m.listStatus = kBroken; },
         [](Connection&) { Connection::attachedDevices(); }, kDiscover},
        {"properties, listing", [](auto&, auto& d) { d.propertiesStatus = kBroken; },
         [](Connection&) { Connection::attachedDevices(); }, kDiscover},
        {"list, opening", [](auto& m, auto&) { m.listStatus = kBroken; },
         [](Connection& c) { c.open(11, Connection::listener({})); }, kAttach},
        {"properties, opening", [](auto&, auto& d) { d.propertiesStatus = kBroken; },
         [](Connection& c) { c.open(11, Connection::listener({})); }, kAttach},
        {"open", [](auto&, auto& d) { d.openStatus = kBroken; },
         [](Connection& c) { c.open(11, Connection::listener({})); }, kAttach},
        {"write", [](auto&, auto& d) { d.channel()->writeStatus = kBroken; },
         [](Connection& c) { c.send({1, 2}); }, "Error sending bytes on channel."},
        {"read",
         [](auto&, auto& d) {
             // A packet has to be waiting, or the receive could end in its wait and never reach
             // the failing read.
             d.send({1});
             d.channel()->readStatus = kBroken;
         },
         [](Connection& c) { c.receive(4); }, "Error receiving data from device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager_ = std::make_shared<FakeDeviceManager>();
        platform::setDeviceManagerConnector([manager = manager_] { return manager; });
        auto device = attach("device", "11");
        Connection connection;
        // Matches the names in the table, so renaming the "write" or "read" case means changing
        // this line too.
        const bool needsChannel = std::string(c.name) == "write" || std::string(c.name) == "read";
        if (needsChannel) {
            ASSERT_TRUE(connection.open(11, Connection::listener({})));
        }
        // Comes after the open, because the faults for write and read are set on the channel that
        // the open created.
        c.fault(*manager_, *device);
        c.call(connection);
        // The whole message is compared, so the status text "broken" must not show up in what Java
        // sees.
        EXPECT_EQ(takeThrown(), ioFailure(c.message));
    }
}

TEST_F(UsbJniTest, WithoutADeviceManagerTheListIsEmptyAndNothingOpens) {
    // A connector that returns null stands for having no device manager. That is no failure: the
    // list is empty, the open gives false, and neither call may leave an exception.
    platform::setDeviceManagerConnector([] { return nullptr; });
    EXPECT_EQ(Connection::attachedDevices(), std::vector<jint>{});
    Connection connection;
    EXPECT_FALSE(connection.open(0, Connection::listener({})));
    EXPECT_EQ(connection.field("_channelPtr"), 0);
    EXPECT_EQ(connection.field("_eventPtr"), 0);
}

TEST_F(UsbJniTest, NoAuthThreadOrNoNameOpensNothing) {
    auto device = attach("device", "11");
    Connection connection;
    // A null thread is turned down quietly, with false and no exception, although the device and
    // its PIN would match.
    EXPECT_FALSE(connection.open("echo", 11, nullptr));
    EXPECT_EQ(takeThrown(), std::nullopt);
    JNIEnv* env = java();
    jclass type = env->FindClass("net/kov/usb/USBConnection");
    jmethodID open = env->GetMethodID(type, "openChannelImpl",
                                      "(Ljava/lang/String;ILnet/kov/usb/USBConnection$AuthThread;)Z");
    // Calls the native directly on a new object, since Connection::open takes its name as a
    // std::string and cannot pass a null one.
    jobject self = env->NewObject(type, env->GetMethodID(type, "<init>", "()V"));
    // In contrast to the null thread, a null name throws; the boolean is false in both cases.
    EXPECT_EQ(env->CallBooleanMethod(self, open, nullptr, 11, connection.authThread(nullptr)), JNI_FALSE);
    auto thrown = takeThrown();
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->type, "java.lang.NullPointerException");
    EXPECT_TRUE(device->openedChannels().empty());
}

} // namespace
} // namespace tarnel::usbjni::test
