/*
 * Carries the calls of a Java USB connection to the device manager and turns the outcome into Java
 * values or exceptions. Open channels and event sinks sit in two process-wide tables; the Java
 * object's int fields hold only their handles, which replaceHandle swaps under one lock. An open
 * files the sink, starts the Java authentication thread and only then opens the channel, since
 * both sides meet at that sink. Sends and receives look the handles up on each call and hold
 * counted references while they run.
 */
#include "UsbJni.h"

#include "ChannelEventSink.h"
#include "HandleTable.h"
#include "Trace.h"
#include "Waits.h"

#include "platform/DeviceManager.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::usbjni {
namespace {

using platform::AttachedDevice;
using platform::DeviceChannel;
using platform::DeviceManager;
using platform::DeviceStatus;

// Both names are JNI type descriptors and must match the declared types of the Java fields
// exactly. Otherwise GetFieldID finds no field and the authentication thread ends without asking
// the listener.
constexpr char kConnectionClass[] = "Lnet/kov/usb/USBConnection;";
constexpr char kListenerClass[] = "Lnet/kov/usb/USBConnectionListener;";

// An open channel. It closes the channel and lets the device manager
// connection go before it gives back its reference to the sink, so that no
// notice of the channel can reach a freed sink.
struct OpenChannel {
    OpenChannel(std::shared_ptr<DeviceManager> manager, std::shared_ptr<DeviceChannel> channel,
                std::shared_ptr<ChannelEventSink> sink)
        : manager(std::move(manager)), channel(std::move(channel)), sink(std::move(sink)) {}
    // A copy would close the same channel a second time in its destructor, so the object is shared
    // through shared_ptr instead.
    OpenChannel(const OpenChannel&) = delete;
    OpenChannel& operator=(const OpenChannel&) = delete;

    std::shared_ptr<DeviceManager> manager;
    std::shared_ptr<DeviceChannel> channel;
    std::shared_ptr<ChannelEventSink> sink;

    // Members are destroyed in reverse order of declaration, which would free the sink first. The
    // explicit resets turn that round: channel, then manager, then sink. The channel must not be
    // null here; openChannelImpl checks that before it builds the object.
    ~OpenChannel() {
        channel->close();
        channel.reset();
        manager.reset();
    }
};

// Kept for the whole process: natives may still run on other threads while
// the library is unloaded at exit.
HandleTable<OpenChannel>& channels() {
    static auto* table = new HandleTable<OpenChannel>;
    return *table;
}

// Sinks have a table of their own because a sink is filed before its channel exists. The numbers
// of the two tables are independent: `_eventPtr` and `_channelPtr` may both hold 1 and mean
// different objects.
HandleTable<ChannelEventSink>& sinks() {
    static auto* table = new HandleTable<ChannelEventSink>;
    return *table;
}

// Serialises the changes of the handle fields, so that a handle replaced by
// two threads at once is given back once.
std::mutex& fieldMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The int field `name` of `object`'s class, or null (no exception left
// pending) when the class has none.
jfieldID intField(JNIEnv* env, jobject object, const char* name) {
    // A null object counts as one without the field, so readHandle gives 0 for it and the table
    // lookup that follows gives null.
    if (object == nullptr) {
        return nullptr;
    }
    jclass type = env->GetObjectClass(object);
    jfieldID field = env->GetFieldID(type, name, "I");
    // The field ID stays valid without this reference, because the object itself keeps its class
    // loaded.
    env->DeleteLocalRef(type);
    if (field == nullptr) {
        env->ExceptionClear();
    }
    return field;
}

jint readHandle(JNIEnv* env, jobject object, const char* name) {
    jfieldID field = intField(env, object, name);
    return field != nullptr ? env->GetIntField(object, field) : 0;
}

// Stores a fresh handle of `object` (0 for null) in the field `name` and
// gives back the table reference of the handle stored before, which the
// caller lets go of outside the field lock. A class without the field
// stores nothing.
template <typename T>
std::shared_ptr<T> replaceHandle(JNIEnv* env, jobject self, const char* name, HandleTable<T>& table,
                                 std::shared_ptr<T> object, jint* stored = nullptr) {
    jfieldID field = intField(env, self, name);
    if (field == nullptr) {
        return nullptr;
    }
    // The lock covers reading the old handle, storing the new one and removing the old entry. The
    // table's own mutex is taken inside this one, never the other way round.
    std::lock_guard<std::mutex> lock(fieldMutex());
    jint previous = env->GetIntField(self, field);
    // The new object is filed while the old one still holds its slot, so the two handles differ.
    // With handle 1 stored and slot 2 free, the field changes from 1 to 2, and only then is slot 1
    // emptied.
    jint handle = object != nullptr ? table.add(std::move(object)) : 0;
    env->SetIntField(self, field, handle);
    if (stored != nullptr) {
        *stored = handle;
    }
    // A previous value of 0 is unknown to the table and gives null. Otherwise the reference leaves
    // with the return value, so an OpenChannel destructor, which calls into the device manager,
    // runs after the lock is released.
    return table.remove(previous);
}

// The caller's reference keeps the channel open for the length of its call, even when another
// thread replaces the handle meanwhile.
std::shared_ptr<OpenChannel> getChannel(JNIEnv* env, jobject self) {
    return channels().find(readHandle(env, self, "_channelPtr"));
}

std::shared_ptr<ChannelEventSink> getSink(JNIEnv* env, jobject self) {
    return sinks().find(readHandle(env, self, "_eventPtr"));
}

void throwNew(JNIEnv* env, const char* className, const char* message) {
    jclass type = env->FindClass(className);
    // When the exception class itself cannot be found, the lookup's error is cleared and the
    // native returns with nothing thrown.
    if (type == nullptr) {
        env->ExceptionClear();
        return;
    }
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
}

// A failure of the device manager: whatever Java exception is pending is
// described and cleared, and an IOException with `message` is thrown.
void throwFailure(JNIEnv* env, const char* message) {
    // The pending exception has to be cleared first, since FindClass and ThrowNew must not be
    // called while one is pending.
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
    throwNew(env, "java/io/IOException", message);
}

// The number a text starts with, read as decimal digits after blanks and an
// optional sign, as a 32-bit value (a PIN of 2^31 and above keeps its bits).
std::uint32_t decimalValue(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::uint32_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        // Unsigned arithmetic wraps modulo 2^32 instead of overflowing. "2415919105" fits and
        // becomes -1879048191 as a jint, "4294967296" wraps to 0, and " 12ab" stops at the letter
        // and gives 12.
        value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
    }
    // Subtracting from an unsigned 0 gives the two's complement bits: "-1" becomes 4294967295,
    // which Java sees as -1.
    return negative ? 0 - value : value;
}

// The PIN of `device` ("ZPPIN"), or nullopt when it has none.
DeviceStatus readPin(AttachedDevice& device, std::optional<std::uint32_t>& pin) {
    std::vector<std::pair<std::string, std::string>> properties;
    DeviceStatus status = device.properties(properties);
    if (status.failed()) {
        return status;
    }
    // The result is reset only after the properties were read, so on failure `pin` keeps what the
    // caller put there. If the name occurs more than once, the last entry counts.
    pin.reset();
    for (const auto& [name, value] : properties) {
        if (name == "ZPPIN") {
            pin = decimalValue(value);
        }
    }
    return status;
}

std::string utf8Of(JNIEnv* env, jstring text) {
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) {
        return {};
    }
    // JNI hands out modified UTF-8, which writes a NUL character as two non-zero bytes, so
    // building the string up to the terminator does not cut the text short.
    std::string result(chars);
    env->ReleaseStringUTFChars(text, chars);
    return result;
}

} // namespace
} // namespace tarnel::usbjni

using namespace tarnel::usbjni;

extern "C" {

JNIEXPORT jintArray JNICALL Java_net_kov_usb_USBConnection_getAttachedDevices(JNIEnv* env, jobject) {
    TraceScope scope("getAttachedDevices");
    // The empty array is made first so that a missing device manager or an empty device list
    // returns an array of length 0 and not null.
    jintArray result = env->NewIntArray(0);
    if (result == nullptr) {
        return nullptr;
    }
    std::shared_ptr<DeviceManager> manager = tarnel::platform::connectDeviceManager();
    if (manager == nullptr) {
        return result;
    }
    std::vector<std::shared_ptr<AttachedDevice>> devices;
    if (manager->attachedDevices(devices).failed()) {
        throwFailure(env, "Error discovering attached devices.");
        return result;
    }
    if (devices.empty()) {
        return result;
    }
    jintArray pins = env->NewIntArray(static_cast<jsize>(devices.size()));
    if (pins == nullptr) {
        return nullptr;
    }
    env->DeleteLocalRef(result);
    // The result has one element per device, in the manager's order. A device without a PIN keeps
    // 0, the same number that makes openChannelImpl take the first device.
    std::vector<jint> values(devices.size(), 0);
    bool failed = false;
    for (std::size_t i = 0; i < devices.size() && !failed; ++i) {
        std::optional<std::uint32_t> pin;
        failed = readPin(*devices[i], pin).failed();
        if (pin) {
            values[i] = static_cast<jint>(*pin);
        }
    }
    // The values are copied before the exception is thrown, because SetIntArrayRegion must not be
    // called with one pending. After a failure the Java caller gets the exception and not the
    // array.
    env->SetIntArrayRegion(pins, 0, static_cast<jsize>(values.size()), values.data());
    if (failed) {
        throwFailure(env, "Error discovering attached devices.");
    }
    return pins;
}

JNIEXPORT jboolean JNICALL Java_net_kov_usb_USBConnection_openChannelImpl(JNIEnv* env, jobject self,
                                                                          jstring channelName, jint pin,
                                                                          jobject authThread) {
    TraceScope scope("openChannelImpl");
    // The object's previous channel is given up before anything else is checked, so an open that
    // fails later still leaves the connection without its old channel.
    replaceHandle<OpenChannel>(env, self, "_channelPtr", channels(), nullptr);

    jmethodID start = nullptr;
    if (authThread != nullptr) {
        jclass type = env->GetObjectClass(authThread);
        start = env->GetMethodID(type, "start", "()V");
        env->DeleteLocalRef(type);
        if (start == nullptr) {
            env->ExceptionClear();
        }
    }
    // A null thread and a thread whose class has no start() both end here, with false and no
    // exception.
    if (start == nullptr) {
        trace("Method not found\n");
        return JNI_FALSE;
    }
    if (channelName == nullptr) {
        throwNew(env, "java/lang/NullPointerException", "channelName");
        return JNI_FALSE;
    }

    std::shared_ptr<DeviceManager> manager = tarnel::platform::connectDeviceManager();
    if (manager == nullptr) {
        return JNI_FALSE;
    }
    auto sink = std::make_shared<ChannelEventSink>();
    const std::string name = utf8Of(env, channelName);

    std::vector<std::shared_ptr<AttachedDevice>> devices;
    if (manager->attachedDevices(devices).failed()) {
        throwFailure(env, "Error attaching to device: openChannel");
        return JNI_FALSE;
    }
    std::shared_ptr<AttachedDevice> chosen;
    // PIN 0 means no particular device and takes the first one listed. Any other value must match
    // a device's PIN, and the first match wins.
    if (pin == 0) {
        if (!devices.empty()) {
            chosen = devices.front();
        }
    } else {
        for (const auto& device : devices) {
            std::optional<std::uint32_t> devicePin;
            if (readPin(*device, devicePin).failed()) {
                throwFailure(env, "Error attaching to device: openChannel");
                return JNI_FALSE;
            }
            // The cast undoes the one in getAttachedDevices: -1879048191 from Java compares as
            // 2415919105. An empty optional equals no number, so a device without a PIN is never
            // chosen here.
            if (devicePin == static_cast<std::uint32_t>(pin)) {
                chosen = device;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return JNI_FALSE;
    }

    // The thread that answers the password challenge runs before the open,
    // which may raise one.
    replaceHandle(env, self, "_eventPtr", sinks(), sink);
    // The started thread finds the sink through its parent's `_eventPtr`, so the field must be set
    // by now. Were it still 0, the thread would return at once and no challenge would be answered.
    env->CallVoidMethod(authThread, start);
    if (env->ExceptionCheck()) {
        return JNI_FALSE; // the thread did not start: its exception stands
    }
    std::shared_ptr<DeviceChannel> channel;
    DeviceStatus status = chosen->openChannel(name, *sink, channel);
    if (status.failed() || channel == nullptr) {
        throwFailure(env, "Error attaching to device: openChannel");
        return JNI_FALSE;
    }
    // From here the OpenChannel owns all three references, and giving up the last reference to it
    // is what closes the channel.
    auto open = std::make_shared<OpenChannel>(std::move(manager), std::move(channel), std::move(sink));
    jint handle = 0;
    replaceHandle(env, self, "_channelPtr", channels(), std::move(open), &handle);
    if (pin != 0) {
        trace("Got Channel %i\n", static_cast<int>(handle));
    }
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_net_kov_usb_USBConnection_closeChannelImpl(JNIEnv* env, jobject self) {
    TraceScope scope("closeChannelImpl");
    // Taking the sink out of its table first does not free it under an open channel, which holds
    // its own reference. A send or receive still running holds the channel too, so the close
    // happens when the last holder lets go.
    replaceHandle<ChannelEventSink>(env, self, "_eventPtr", sinks(), nullptr);
    replaceHandle<OpenChannel>(env, self, "_channelPtr", channels(), nullptr);
}

JNIEXPORT void JNICALL Java_net_kov_usb_USBConnection_sendPacketImpl(JNIEnv* env, jobject self, jbyteArray data,
                                                                     jint offset, jint length) {
    TraceScope scope("sendPacketImpl");
    if (data == nullptr) {
        throwNew(env, "java/lang/NullPointerException", "data");
        return;
    }
    const jsize size = env->GetArrayLength(data);
    // Comparing with `size - length` avoids the overflow that `offset + length` could cause, and
    // the sign checks before it keep the subtraction in range. For an array of 10, offset 8 and
    // length 4 give 8 > 6 and are refused; offset 6 passes.
    if (offset < 0 || length < 0 || offset > size - length) {
        const std::string message = "offset " + std::to_string(offset) + ", length " + std::to_string(length) +
                                    " out of bounds for array length " + std::to_string(size);
        throwNew(env, "java/lang/ArrayIndexOutOfBoundsException", message.c_str());
        return;
    }
    std::shared_ptr<OpenChannel> open = getChannel(env, self);
    if (open == nullptr) {
        throwNew(env, "java/io/IOException", "Not all data written on channel");
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    env->GetByteArrayRegion(data, offset, length, reinterpret_cast<jbyte*>(bytes.data()));
    if (open->channel->writePacket(bytes.data(), static_cast<std::uint32_t>(length)).failed()) {
        throwFailure(env, "Error sending bytes on channel.");
        return;
    }
    trace("%i bytes written in packet\n", static_cast<int>(length));
}

JNIEXPORT jint JNICALL Java_net_kov_usb_USBConnection_receivePacketImpl(JNIEnv* env, jobject self,
                                                                        jbyteArray buffer) {
    TraceScope scope("receivePacketImpl");
    std::shared_ptr<OpenChannel> open = getChannel(env, self);
    std::shared_ptr<ChannelEventSink> sink = getSink(env, self);
    // Without a channel or sink the result is 0, as for a timeout, and this is decided before the
    // buffer is checked.
    if (open == nullptr || sink == nullptr) {
        return 0;
    }
    if (buffer == nullptr) {
        throwNew(env, "java/lang/NullPointerException", "buffer");
        return 0;
    }
    const jsize capacity = env->GetArrayLength(buffer);
    // The wait comes before the read, so readPacket is called only once the sink has reported a
    // packet. The limit is 10 seconds unless it was changed.
    switch (sink->waitPacketOrClosed(waitOf(waits().packet))) {
    case ChannelEventSink::Wake::kPacket: {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(capacity));
        std::uint32_t count = 0;
        if (open->channel->readPacket(bytes.data(), static_cast<std::uint32_t>(capacity), count).failed()) {
            throwFailure(env, "Error receiving data from device.");
            return 0;
        }
        // Should the reported count exceed the capacity, it is cut to it, so that neither the
        // local buffer nor the Java array is overrun: 100 reported for a capacity of 64 copies 64
        // bytes.
        count = std::min(count, static_cast<std::uint32_t>(capacity));
        env->SetByteArrayRegion(buffer, 0, static_cast<jsize>(count), reinterpret_cast<const jbyte*>(bytes.data()));
        trace("%i bytes read in packet\n", static_cast<int>(count));
        return static_cast<jint>(count);
    }
    case ChannelEventSink::Wake::kClosed:
        trace("Port closed\n");
        throwNew(env, "java/io/IOException", "Device connection closed.");
        return 0;
    // A timeout is no error: it leaves the switch and returns 0. An empty packet returns 0 as
    // well, so the result alone does not tell the two apart.
    case ChannelEventSink::Wake::kTimeout:
        break;
    }
    trace("Read timeout\n");
    return 0;
}

// Answers password challenges for its parent connection. Each round waits for a challenge, asks
// the Java listener for a hash and passes it to the sink. Local references are deleted in each
// round because the VM would otherwise keep them until the native returns.
JNIEXPORT void JNICALL Java_net_kov_usb_USBConnection_00024AuthThread_run(JNIEnv* env, jobject self) {
    TraceScope scope("authThreadRun");
    jclass type = env->GetObjectClass(self);
    jfieldID parentField = env->GetFieldID(type, "_parent", kConnectionClass);
    if (parentField == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(type);
        return;
    }
    jobject parent = env->GetObjectField(self, parentField);
    // The thread's own reference: the sink stays while the thread may wait.
    std::shared_ptr<ChannelEventSink> sink = getSink(env, parent);
    env->DeleteLocalRef(parent);
    if (sink == nullptr) {
        env->DeleteLocalRef(type);
        return;
    }
    // Refused challenges use up rounds too. The first wait that brings no challenge ends the
    // thread, however many rounds are left.
    for (int round = 0; round < Waits::kRounds; ++round) {
        std::optional<std::uint32_t> challenge = sink->waitChallenge(waitOf(waits().challenge));
        if (!challenge) {
            break;
        }
        jfieldID listenerField = env->GetFieldID(type, "_listener", kListenerClass);
        if (listenerField == nullptr) {
            env->ExceptionClear();
            break;
        }
        jobject listener = env->GetObjectField(self, listenerField);
        // The field is read again in every round, so a listener set later serves the next
        // challenge. A null listener refuses only the current one.
        if (listener == nullptr) {
            sink->refuse();
            continue;
        }
        jclass listenerType = env->GetObjectClass(listener);
        jmethodID getPasswordHash = env->GetMethodID(listenerType, "getPasswordHash", "(I)[B");
        env->DeleteLocalRef(listenerType);
        if (getPasswordHash == nullptr) {
            env->ExceptionClear();
            env->DeleteLocalRef(listener);
            trace("Method not found\n");
            break;
        }
        auto hash = static_cast<jbyteArray>(
            env->CallObjectMethod(listener, getPasswordHash, static_cast<jint>(*challenge)));
        // DeleteLocalRef is one of the few JNI calls allowed while an exception is pending, so it
        // may come before the check.
        env->DeleteLocalRef(listener);
        if (env->ExceptionCheck()) {
            // A listener that throws gives no answer.
            env->ExceptionDescribe();
            env->ExceptionClear();
            hash = nullptr;
        }
        if (hash == nullptr) {
            sink->refuse();
            continue;
        }
        const jsize length = env->GetArrayLength(hash);
        trace("Got data size %i\n", static_cast<int>(length));
        std::optional<ChannelEventSink::Answer> answer;
        // Only a hash of exactly the sink's answer size is copied, which keeps the copy inside the
        // array. With another length the sink is given an empty optional.
        if (length == static_cast<jsize>(ChannelEventSink::Answer{}.size())) {
            answer.emplace();
            env->GetByteArrayRegion(hash, 0, length, reinterpret_cast<jbyte*>(answer->data()));
        }
        env->DeleteLocalRef(hash);
        sink->answer(answer);
    }
    env->DeleteLocalRef(type);
}

} // extern "C"
