// JvmEvents: the device messages on their way to the VM (host slots 11, 12,
// 14-16, 39-41, 50): host-made messages, the host message queue, the keypad
// filter with its hot keys, timers, and the activity accounting.
#pragma once

#include "jvm/core/VmInstance.h"
#include "tarnel/api/records/DeviceMessage.h"

#include <cstdint>

namespace tarnel::jvm {

// The device message record the simulator's kernel keeps.
using HandheldMessage = ::HandheldMessage;

// Takes the next message (host flags, then the host queue when a thread is
// given, then the device queue) and filters it; true when the VM should
// deliver it.
bool JvmFetchDeviceMessage(VmThread** thread, HandheldMessage& out);
void JvmQueueHostMessage(VmThread* thread, const HandheldMessage& message, bool dropKeypad);
void JvmPutBackHostMessage(const HandheldMessage& message);
void JvmResetActivity();
void JvmResetEvents();
void JvmSetSendKeyUp(bool on);
// Engineering-screen counters: keys 21, 27, others, clicks, roll sum.
std::uint32_t JvmCpuCounter(std::uint32_t index);

// The host callback slots that deliver messages, watch activity and signal the VM.
bool JvmDispatchDeviceEvent(VmThread* thread, std::uint32_t messageRef);
bool JvmPeekMessage(bool priorityOnly);
void JvmRepostMessage(VmThread* thread, std::uint32_t messageRef);
std::uint32_t JvmLastActivityTime();
std::uint32_t JvmIdleDowntime();
void JvmMarkActivity(bool active);
void JvmSignalFlashLow();
void JvmSignalWakeUp();

} // namespace tarnel::jvm
