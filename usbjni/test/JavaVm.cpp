/*
 * Starts a single Java VM inside the test process on first use and binds the native functions
 * linked into the test to the Java classes by hand. The other helpers fetch their environment
 * through java(), so whichever is called first creates the VM. They turn byte arrays and pending
 * exceptions into C++ values that a test can compare.
 */
#include "JavaVm.h"

#include "usbjni/UsbJni.h"

#include <stdexcept>

namespace tarnel::usbjni::test {

namespace {

void registerNatives(JNIEnv* env) {
    jclass connection = env->FindClass("net/kov/usb/USBConnection");
    jclass authThread = env->FindClass("net/kov/usb/USBConnection$AuthThread");
    if (connection == nullptr || authThread == nullptr) {
        env->ExceptionDescribe();
        throw std::runtime_error("the USB channel classes are not on the class path");
    }
    // Each entry pairs a Java method name and its type signature with a function. Both strings
    // must match the Java declaration, or RegisterNatives fails and the VM setup throws.
    const JNINativeMethod connectionNatives[] = {
        {const_cast<char*>("getAttachedDevices"), const_cast<char*>("()[I"),
         reinterpret_cast<void*>(&Java_net_kov_usb_USBConnection_getAttachedDevices)},
        {const_cast<char*>("openChannelImpl"),
         const_cast<char*>("(Ljava/lang/String;ILnet/kov/usb/USBConnection$AuthThread;)Z"),
         reinterpret_cast<void*>(&Java_net_kov_usb_USBConnection_openChannelImpl)},
        {const_cast<char*>("closeChannelImpl"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&Java_net_kov_usb_USBConnection_closeChannelImpl)},
        {const_cast<char*>("sendPacketImpl"), const_cast<char*>("([BII)V"),
         reinterpret_cast<void*>(&Java_net_kov_usb_USBConnection_sendPacketImpl)},
        {const_cast<char*>("receivePacketImpl"), const_cast<char*>("([B)I"),
         reinterpret_cast<void*>(&Java_net_kov_usb_USBConnection_receivePacketImpl)},
    };
    const JNINativeMethod authNatives[] = {
        {const_cast<char*>("run"), const_cast<char*>("()V"),
         reinterpret_cast<void*>(&Java_net_kov_usb_USBConnection_00024AuthThread_run)},
    };
    // The counts 5 and 1 are the lengths of the two arrays. An entry added without raising its
    // count would not be registered.
    if (env->RegisterNatives(connection, connectionNatives, 5) != 0 ||
        env->RegisterNatives(authThread, authNatives, 1) != 0) {
        env->ExceptionDescribe();
        throw std::runtime_error("the natives could not be registered");
    }
}

JNIEnv* createVm() {
    // The option holds a bare pointer into this string, so the string must outlive the
    // JNI_CreateJavaVM call. It is not const because the option field is a plain char pointer.
    std::string classPath = std::string("-Djava.class.path=") + USBJNI_CLASSES;
    JavaVMOption options[] = {
        {classPath.data(), nullptr},
        // The VM keeps out of the process's signals, which belong to the
        // test and its sanitizers.
        {const_cast<char*>("-Xrs"), nullptr},
        {const_cast<char*>("-Xmx64m"), nullptr},
        // No performance data file in the shared temporary folder: the
        // process ends without destroying the VM, which would remove it.
        {const_cast<char*>("-XX:-UsePerfData"), nullptr},
        {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
    };
    // Zeroing also leaves ignoreUnrecognized false, so a VM that does not know one of the options
    // refuses to start instead of skipping it.
    JavaVMInitArgs arguments{};
    arguments.version = JNI_VERSION_10;
    arguments.nOptions = sizeof options / sizeof options[0];
    arguments.options = options;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &arguments) != JNI_OK) {
        throw std::runtime_error("no Java VM");
    }
    registerNatives(env);
    return env;
}

} // namespace

JNIEnv* java() {
    // A JNIEnv belongs to the thread it was made for, here the one that calls java() first, so the
    // helpers must be used from that same thread.
    static JNIEnv* env = createVm();
    return env;
}

std::optional<Thrown> takeThrown() {
    JNIEnv* env = java();
    jthrowable thrown = env->ExceptionOccurred();
    if (thrown == nullptr) {
        return std::nullopt;
    }
    // The exception is cleared before the lookups and calls below, which are not allowed while it
    // is pending. The local reference keeps the object alive afterwards.
    env->ExceptionClear();
    jclass type = env->GetObjectClass(thrown);
    jclass classType = env->FindClass("java/lang/Class");
    // Asking the class object for getName gives the dotted form, "java.io.IOException", not the
    // form with slashes that FindClass takes.
    auto name = static_cast<jstring>(
        env->CallObjectMethod(type, env->GetMethodID(classType, "getName", "()Ljava/lang/String;")));
    jclass throwable = env->FindClass("java/lang/Throwable");
    auto message = static_cast<jstring>(
        env->CallObjectMethod(thrown, env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
    auto text = [&](jstring value) {
        // A null message becomes an empty string, so an exception without a message equals one
        // with an empty message.
        if (value == nullptr) {
            return std::string();
        }
        const char* chars = env->GetStringUTFChars(value, nullptr);
        std::string result(chars);
        env->ReleaseStringUTFChars(value, chars);
        return result;
    };
    return Thrown{text(name), text(message)};
}

jbyteArray byteArray(const std::vector<std::uint8_t>& bytes) {
    JNIEnv* env = java();
    jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

std::vector<std::uint8_t> bytesOf(jbyteArray array) {
    JNIEnv* env = java();
    // The vector gets its full size first because the region copy writes into existing elements.
    // Bits are kept across the sign change: a Java byte of -1 arrives as 255.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(env->GetArrayLength(array)));
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
}

} // namespace tarnel::usbjni::test
