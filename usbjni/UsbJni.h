// UsbJni: the natives of the Java classes net.kov.usb.USBConnection and its
// inner class AuthThread, which give a desktop Java program channels to a
// handheld through the desktop device manager (platform/DeviceManager).
//
// A connection's state lives in the Java object's int fields `_channelPtr`
// and `_eventPtr`: handles of the library's tables (HandleTable), 0 for
// none. The channel's entry holds the channel, the device manager
// connection it came through and the channel's event sink; the sink's entry
// holds the sink. A sink lives while `_eventPtr` names it, while its channel
// is open and while an authentication thread may still wait on it.
//
// Device-manager failures end a native with a java.io.IOException carrying
// the native's own text; no device manager at all gives an empty list or
// false, without an exception.
#pragma once

#include <jni.h>

extern "C" {

JNIEXPORT jintArray JNICALL Java_net_kov_usb_USBConnection_getAttachedDevices(JNIEnv* env, jobject self);
JNIEXPORT jboolean JNICALL Java_net_kov_usb_USBConnection_openChannelImpl(JNIEnv* env, jobject self,
                                                                          jstring channelName, jint pin,
                                                                          jobject authThread);
JNIEXPORT void JNICALL Java_net_kov_usb_USBConnection_closeChannelImpl(JNIEnv* env, jobject self);
JNIEXPORT void JNICALL Java_net_kov_usb_USBConnection_sendPacketImpl(JNIEnv* env, jobject self, jbyteArray data,
                                                                     jint offset, jint length);
JNIEXPORT jint JNICALL Java_net_kov_usb_USBConnection_receivePacketImpl(JNIEnv* env, jobject self,
                                                                        jbyteArray buffer);
JNIEXPORT void JNICALL Java_net_kov_usb_USBConnection_00024AuthThread_run(JNIEnv* env, jobject self);

} // extern "C"
