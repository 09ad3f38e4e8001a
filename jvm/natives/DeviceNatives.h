// DeviceNatives: the device natives' start-up, their device-event handlers
// and the branding blob, as far as the VM's host layer calls them.
#pragma once

#include <cstdint>
#include <string>

namespace tarnel::jvm {

struct VmThread;

// Caches bytes 0 and 1 of the device information and registers with the radio.
void devRadioInit();
// Byte 1 of the device information (the radio value) cached at start-up.
std::uint8_t devCachedDeviceByte();
// Pauses (true) or resumes (false) the radio's reports while the VM is held,
// through the radio's configuration words.
void devRadioSetup(bool pause);
// Caches the device's audio capabilities: built-in headset, loud audio, polyphony.
void devAudioInit();
bool devAudioCapable(std::uint32_t capability);
// No USB channel or Bluetooth handler is registered by Java code yet.
void devUsbInit(VmThread* thread);
void devBluetoothInit(VmThread* thread);

// Device-event handlers (devices 6, 9, 10, 14 and 25).
void devRadioPacketEvent(VmThread* thread, const std::uint32_t* message);
bool devSimEvent(VmThread* thread, const std::uint32_t* message);
void devAudioEvent(VmThread* thread, const std::uint32_t* message);
bool devUsbEvent(VmThread* thread, const std::uint32_t* message);
bool devBluetoothEvent(VmThread* thread, const std::uint32_t* message);

// The branding blob: read at start-up from `file` when given (at most the
// branding sector's size), else from the device's branding sector. Valid
// when its first word is 0xBC000001 and it holds the word at offset 12.
inline constexpr std::uint32_t kBrandingMagic = 0xBC000001;
// Loads the blob; an empty text, or why the named file gave none (it cannot
// be read, is larger than the sector or lacks the magic word).
std::string devLoadBrandingBlob(const char* file);
// The validated blob and its length; null when there is none.
const std::uint8_t* devBrandingBlob(std::uint32_t* length);
// The blob's word at offset 12; -1 when there is no valid blob.
std::int32_t devBrandingValue();
// A blob of bytes is valid: at least 16 bytes with the magic word first.
bool devBrandingValid(const std::uint8_t* bytes, std::uint32_t length);

} // namespace tarnel::jvm
