/*
 * Serves the engineering screens as data: a caller asks for a screen, then for the kind and text
 * of its items. getScreenInfo, getItemInfo, getItemData, getMenuInfo and keyPressed read the
 * screen's id from the caller's record, look it up with findScreen and call the routine that the
 * Screen names. Records are arrays of 32-bit words, and texts go to a device address that is
 * checked first. A link item carries the id of the next screen, an action item the code of its
 * action. The built-in screens and those added through registerScreen share one locked table.
 */
#include "EngineeringScreens.h"

#include "PasswordSector.h"

#include "api/Exports.h"
#include "kernel/HandheldMessage.h"
#include "kernel/KernelFailure.h"
#include "util/LogPrint.h"

#include "platform/DeviceArena.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <mutex>

// The head-in-sand flag belongs to the device services, which some programs
// that link the device OS code leave out (the display's benches and tests
// take the adapters whole): the screens refer to its exports weakly, and
// without them the flag reads as set and stays so.
extern "C" __attribute__((weak)) std::int32_t KovIsHeadInSand();
extern "C" __attribute__((weak)) std::int32_t KovSetHIS(std::int32_t flag);

namespace tarnel::eng_screens {

namespace {

bool headInSand() {
    // Tests the weak symbol's address first, since calling it when nothing defines it would jump
    // to null; a missing export reads as set.
    return KovIsHeadInSand == nullptr || KovIsHeadInSand() != 0;
}

void setHeadInSand(bool flag) {
    if (KovSetHIS != nullptr) {
        KovSetHIS(flag ? 1 : 0);
    }
}

const char* const kSource = "common/src/eng_data";

constexpr std::uint32_t kTokenBase = 0x10000;
// Shared by the eight built-in screens and the registered ones, which leaves 24 places.
constexpr std::size_t kTableSize = 32;
constexpr std::uint32_t kRadioDevice = 6;  // DEVICE_RADIO
constexpr std::uint32_t kActiveEvent = 0xF102;
constexpr std::uint8_t kTuneVolume = 80;

// --- The caller's records ---

std::uint32_t word(const void* record, int index) {
    std::uint32_t value;
    // Copied by bytes, so the record needs no alignment. The index counts words: index 10 is bytes
    // 40 to 43.
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + 4 * index, 4);
    return value;
}

void setWord(void* record, int index, std::uint32_t value) {
    std::memcpy(static_cast<std::uint8_t*>(record) + 4 * index, &value, 4);
}

std::uint32_t itemIndex(const void* reference) {
    return word(reference, reference::kIndex);
}

// A caller's buffer: a device address and a size, wholly inside the arena.
struct Buffer {
    char* data = nullptr;
    std::int32_t size = 0;
};

bool deviceBuffer(std::uint32_t address, std::uint32_t sizeWord, Buffer& out) {
    // A size of 0x80000000 or more turns negative here and is refused together with 0.
    auto size = static_cast<std::int32_t>(sizeWord);
    if (address == 0 || size <= 0) {
        return false;
    }
    platform::DeviceArena& arena = platform::DeviceArena::global();
    // The whole range is checked before the address becomes a pointer, so later writes within the
    // size stay in the arena.
    if (!arena.containsDevice(address, static_cast<std::size_t>(size))) {
        return false;
    }
    out = Buffer{static_cast<char*>(arena.toPointer(address)), size};
    return true;
}

bool textBuffer(const void* record, Buffer& out) {
    return record != nullptr &&
           deviceBuffer(word(record, text_buffer::kBuffer), word(record, text_buffer::kSize), out);
}

// Copies at most the buffer's size of characters, with a terminator when
// there is room for one; the result is the text's full length.
std::int32_t copyText(const Buffer& buffer, const char* text) {
    std::size_t length = std::strlen(text);
    std::size_t copied = std::min(length, static_cast<std::size_t>(buffer.size));
    std::memcpy(buffer.data, text, copied);
    // A 7-character text in a buffer of 7 is copied without a NUL; in a buffer of 8 it gets one.
    // Both return 7, and so does a buffer of 3, which tells the caller that the text was cut.
    if (copied < static_cast<std::size_t>(buffer.size)) {
        buffer.data[copied] = '\0';
    }
    return static_cast<std::int32_t>(length);
}

// The device's formatter into the buffer; a text cut short gives the size.
std::int32_t formatText(const Buffer& buffer, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::int32_t result = KovVsprintf(buffer.data, buffer.size, format, arguments);
    va_end(arguments);
    // The buffers passed here have a size above 0, so -1 can only mean a cut text. Unlike
    // copyText, the result then does not give the full length.
    return result < 0 ? buffer.size : result;
}

// --- What the screens show of the rest of the device ---

struct BuildInfo {
    std::uint32_t major = 0, minor = 0, flag = 0, build = 0;
    char user[17] = {};
    char date[13] = {};
    char time[10] = {};
};

BuildInfo buildInfo() {
    std::array<std::uint8_t, 64> record{};
    KovGetBuildInfo(record.data());
    BuildInfo info;
    info.major = word(record.data(), 1);
    info.minor = word(record.data(), 2);
    info.flag = word(record.data(), 3);
    info.build = word(record.data(), 4);
    // Each text field is one byte longer than what is copied into it, so the zeroed last byte ends
    // it even when the record's field is full.
    std::memcpy(info.user, record.data() + 24, 16);
    std::memcpy(info.date, record.data() + 40, 12);
    std::memcpy(info.time, record.data() + 52, 9);
    return info;
}

std::uint32_t hardwareId() {
    std::array<std::uint8_t, 64> record{};
    KovGetDeviceInfo(record.data());
    return word(record.data(), 10);
}

// The boot-ROM metrics record as far as the screens read it.
constexpr std::uint32_t kMetricsSize = 436;

struct Metrics {
    std::uint32_t version = 0;
    // The defaults stand when there is no metrics record: bootFlag 1 reads as not secure, and
    // bands 0xFFFF counts as no bands.
    std::uint32_t bootFlag = 1;
    std::uint16_t bands = 0xFFFF;
    const std::uint8_t* pairs = nullptr;
    std::uint32_t pairCount = 0;  // up to the first 0xFF entry
};

Metrics metrics() {
    Metrics result;
    const auto* record = static_cast<const std::uint8_t*>(GetBootromMetricsPtr());
    if (record == nullptr) {
        return result;
    }
    result.version = word(record, 0);
    result.bootFlag = word(record, 31);
    if (result.version >= 0x30000) {
        result.bands = static_cast<std::uint16_t>(record[130] | record[131] << 8);
    }
    if (result.version >= 0x40000) {
        // The record states its own length in word 1, and no more than 436 bytes of it are used.
        std::uint32_t length = std::min(word(record, 1), kMetricsSize);
        std::uint64_t offset = word(record, 35);
        std::uint64_t count = word(record, 36);
        if (offset <= length) {
            // Only whole pairs inside the record count: with length 436 and offset 400, at most
            // 18. An offset past the length leaves the list empty.
            count = std::min<std::uint64_t>(count, (length - offset) / 2);
            result.pairs = record + offset;
            while (result.pairCount < count && result.pairs[2 * result.pairCount] != 0xFF) {
                ++result.pairCount;
            }
        }
    }
    return result;
}

// --- Screens made of a fixed item table ---

struct Item {
    // Null where the text depends on the device's state; the data routine then chooses it at each
    // request.
    const char* text;
    std::uint32_t kind;
    std::uint32_t value;
    bool callerWord = false;  // the item info's third word is the reference's caller word
};

// Made once per item table: the array reference in the template argument gives the function both
// the table and its size.
template <const auto& Items>
std::int32_t tableItemInfo(const void* reference, void* out) {
    if (reference == nullptr || out == nullptr) {
        return kBadArgument;
    }
    std::uint32_t index = itemIndex(reference);
    if (index >= std::size(Items)) {
        return kBadIndex;
    }
    const Item& item = Items[index];
    setWord(out, 0, item.kind);
    setWord(out, 1, item.value);
    // Gives the caller's own word back with the item, so that it can travel on to the linked
    // screen; other items give 0.
    setWord(out, 2, item.callerWord ? word(reference, reference::kCallerWord) : 0);
    return kDone;
}

// The item info of the text-only screens: every index is a text.
std::int32_t textItemInfo(const void* reference, void* out) {
    if (reference == nullptr || out == nullptr) {
        return kBadArgument;
    }
    // No index is checked here; an index past the end is refused only by the screen's item data
    // routine.
    for (int i = 0; i < 3; ++i) {
        setWord(out, i, 0);
    }
    return kDone;
}

// Checks an item-data request: the buffer, then the index against `count`.
std::int32_t checkData(const void* reference, const void* record, std::uint32_t count, Buffer& buffer) {
    // On kDone the buffer is ready for copyText or formatText; a data routine then returns the
    // text's length instead of kDone.
    if (reference == nullptr || !textBuffer(record, buffer)) {
        return kBadArgument;
    }
    return itemIndex(reference) < count ? kDone : kBadIndex;
}

// The tokens of the screens in the table, in the order of kBuiltIn.
enum BuiltIn : std::uint32_t {
    // The order must match the first entries of ScreenTable::screens, because a token is built
    // from the position alone.
    kOsScreens,
    kBuildInformation,
    kDeviceInformation,
    kOsInfo,
    kCountersSection,
    kTarnelRadio,
    kDavlorRadio,
    kBatteryRadio,
    kBuiltInCount
};
constexpr std::uint32_t token(BuiltIn screen) {
    // kBatteryRadio, in place 7, gets 0x1001C. Steps of 4 let findScreen reject ids that are not
    // aligned.
    return kTokenBase + 4 * screen;
}

// "Engineering Screen Contents" (id 1).
bool radioOn() {
    return RadioOnOff(3) != 0;
}

constexpr Item kContentsItems[] = {
    {"Tarnel Radio", kLink, token(kTarnelRadio)},
    {"OS Engineering Screens", kLink, token(kOsScreens)},
    {"Display Event Log", kLink, 3},
    {nullptr, kAction, kRadioOnOffCode},  // by the radio's state
    {"Power off", kAction, kPowerOffCode},
};

std::int32_t contentsItemData(const void* reference, void* record) {
    Buffer buffer;
    if (std::int32_t checked = checkData(reference, record, std::size(kContentsItems), buffer); checked != kDone) {
        return checked;
    }
    std::uint32_t index = itemIndex(reference);
    const char* text = kContentsItems[index].text;
    if (text == nullptr) {
        // The text names what choosing the item will do, so it is the opposite of the present
        // state.
        text = radioOn() ? "Deactivate Radio" : "Activate Radio";
    }
    return copyText(buffer, text);
}

// "OS Engineering Screens".
constexpr Item kOsItems[] = {
    {"Build Information", kLink, token(kBuildInformation)},
    {"Device Information", kLink, token(kDeviceInformation)},
    {"VM Statistics", kLink, 4},
    {"No I/O?!", kText, 0},
    {"Battery Information", kLink, token(kBatteryRadio)},
    {"Graphics Information", kLink, 5},
    {nullptr, kAction, kHeadInSandAction},  // by the head-in-sand flag
    {"Reset Device", kAction, kResetAction},
};

std::int32_t osItemData(const void* reference, void* record) {
    Buffer buffer;
    if (std::int32_t checked = checkData(reference, record, std::size(kOsItems), buffer); checked != kDone) {
        return checked;
    }
    const char* text = kOsItems[itemIndex(reference)].text;
    if (text == nullptr) {
        text = headInSand() ? "Remove head from sand" : "Insert head into sand";
    }
    return formatText(buffer, "%s", text);
}

// "Build Information".
std::int32_t buildItemData(const void* reference, void* record) {
    Buffer buffer;
    // The 4 must equal the count in kBuild and the number of cases below.
    if (std::int32_t checked = checkData(reference, record, 4, buffer); checked != kDone) {
        return checked;
    }
    std::uint32_t index = itemIndex(reference);
    if (index == 0) {
        const auto* platform = static_cast<const char*>(KovGetPackageVersionString());
        return formatText(buffer, "Platform: %s", platform != nullptr ? platform : "");
    }
    BuildInfo info = buildInfo();
    switch (index) {
    case 1:
        return formatText(buffer, "OS Version: %d.%d.%d.%d", info.major, info.minor, info.flag, info.build);
    case 2:
        return formatText(buffer, "Build Date: %s, %s", info.date, info.time);
    default:
        return formatText(buffer, "Build User: %s", info.user);
    }
}

// "Device Information": seven fixed lines, then the capabilities, the
// bands and the software parts list, each under a heading.
constexpr std::uint32_t kCapabilityCount = 16;
constexpr const char* kCapabilityNames[kCapabilityCount] = {
    " Serial Port", " USB",       " IRDA",       " Built in headset", " Removable battery", " Smartcard reader",
    " GPS",         " Loud Audio", " Bluetooth", " Buzzer",           " Polyphonic",        " TriColour LED",
    " RF Aero",     " Coin cell", " Network time", " Headset detection"};
constexpr const char* kBandNames[4] = {" 900", " 1800", " 1900", " 850"};
constexpr const char* kNetworkNames[7] = {"Unknown", "Mobitex", "Unknown", "GPRS", "CDMA", "iDEN", "802.11"};
constexpr const char* kFormFactorNames[10] = {"Slate",   "Candybar", "Clamshell", "Slider", "Swivel",
                                              "Tablet",  "Compact",  "Rugged",    "Wide",   "Keyboard"};
constexpr const char* kBandTypeNames[3] = {"Extended", "900/1800", "1900"};

std::uint32_t capabilities(std::uint32_t* list) {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < kCapabilityCount; ++i) {
        if (KovIsDeviceCapable(i) != 0) {
            // Packs the numbers of the present capabilities: with only 1 and 8 present the list is
            // {1, 8}, and item 9 of the screen is " Bluetooth".
            list[count++] = i;
        }
    }
    return count;
}

std::uint32_t countedBands(std::uint16_t bands) {
    // 0xFFFF stands for no band information, not for 16 bands; 0x0005 gives 2.
    return bands == 0xFFFF ? 0 : static_cast<std::uint32_t>(std::popcount(bands));
}

struct DeviceLists {
    std::uint32_t capabilities[kCapabilityCount];
    std::uint32_t capabilityCount;
    std::uint16_t bands;
    std::uint32_t partCount;

    std::uint32_t count() const { return 7 + 1 + capabilityCount + 1 + countedBands(bands) + 1 + partCount; }
};

DeviceLists deviceLists() {
    // Gathered anew for each request, so an index is checked against, and resolved by, the same
    // lists.
    DeviceLists lists{};
    lists.capabilityCount = capabilities(lists.capabilities);
    lists.bands = metrics().bands;
    lists.partCount = password_sector::partsCount();
    return lists;
}

std::int32_t deviceScreenInfo(void* info) {
    // Replaces the 7 that getScreenInfo took from kDevice.
    setWord(info, screen_info::kCount, deviceLists().count());
    return kDone;
}

const char* lookup(const char* const* names, std::size_t size, std::uint32_t value) {
    return value < size ? names[value] : "Unknown";
}

std::int32_t timeSinceReset(const Buffer& buffer) {
    std::uint32_t ticks = KovGetNativeTicks();
    std::uint32_t perSecond = KovGetNativeTicksPerSecond();
    std::int32_t head = formatText(buffer, "From Reset: %dt@%dtps=", ticks, perSecond);
    // A head that was cut returns the full size and leaves no room for the time.
    if (head >= buffer.size) {
        return buffer.size;
    }
    // Widened before the product, which would pass 32 bits from 4294968 ticks on. At 100 ticks a
    // second, 366100 ticks give 3661000 ms, 3661 seconds and "01:01::01".
    std::uint64_t ms = perSecond != 0 ? std::uint64_t{ticks} * 1000 / perSecond : 0;
    std::uint64_t seconds = ms / 1000;
    Buffer rest{buffer.data + head, buffer.size - head};
    std::int32_t tail = formatText(rest, "%02d:%02d::%02d", static_cast<std::uint32_t>(seconds / 3600),
                                   static_cast<std::uint32_t>(seconds / 60 % 60),
                                   static_cast<std::uint32_t>(seconds % 60));
    // A cut tail gives the size of the rest, so the sum is then the size of the whole buffer.
    return head + tail;
}

std::int32_t deviceItemData(const void* reference, void* record) {
    DeviceLists lists = deviceLists();
    Buffer buffer;
    if (std::int32_t checked = checkData(reference, record, lists.count(), buffer); checked != kDone) {
        return checked;
    }
    std::uint32_t index = itemIndex(reference);
    // The hardware id is fetched only for the four items that show it. Its low three bytes are
    // table indexes: 0x00020103 gives GPRS, Candybar and 1900.
    std::uint32_t id = index >= 2 && index <= 5 ? hardwareId() : 0;
    switch (index) {
    case 0:
        return timeSinceReset(buffer);
    case 1:
        return formatText(buffer, "Device Secure: %s", metrics().bootFlag == 0 ? "Yes" : "No");
    case 2:
        return formatText(buffer, "HWID = 0x%08x", id);
    case 3:
        return formatText(buffer, " Network = %s", lookup(kNetworkNames, std::size(kNetworkNames), id & 0xFF));
    case 4:
        return formatText(buffer, " FormFactor = %s",
                          lookup(kFormFactorNames, std::size(kFormFactorNames), id >> 8 & 0xFF));
    case 5:
        return formatText(buffer, " BandType = %s", lookup(kBandTypeNames, std::size(kBandTypeNames), id >> 16 & 0xFF));
    case 6: {
        std::uint16_t vendor = 0;
        if (GetVendorId(&vendor) != 0) {
            return formatText(buffer, "Vendor ID: %d", vendor);
        }
        return formatText(buffer, "Device is NOT branded");
    }
    case 7:
        return formatText(buffer, "Device Capabilities");
    default:
        break;
    }
    // From here the index counts down through the sections: what is left after each subtraction is
    // the place within the next one, headings included.
    index -= 8;
    if (index < lists.capabilityCount) {
        return formatText(buffer, "%s", kCapabilityNames[lists.capabilities[index]]);
    }
    index -= lists.capabilityCount;
    if (index == 0) {
        return formatText(buffer, "Bands");
    }
    index -= 1;
    std::uint32_t bandCount = countedBands(lists.bands);
    if (index < bandCount) {
        // Bits 0 to 14 are listed in order; bit 15 is counted but not listed.
        for (std::uint32_t bit = 0; bit < 15; ++bit) {
            // The index drops only at set bits, because && skips the decrement otherwise. With
            // bands 0x0005 and index 1, bit 0 takes it to 0 and bit 2 matches, giving " 1900".
            if ((lists.bands >> bit & 1) != 0 && index-- == 0) {
                return bit < 4 ? formatText(buffer, "%s", kBandNames[bit]) : formatText(buffer, " Unknown(%d)", bit);
            }
        }
        // Reached for the entry that bit 15 adds to the count, which gets an empty text.
        return copyText(buffer, "");
    }
    index -= bandCount;
    if (index == 0) {
        return formatText(buffer, "SW Parts List");
    }
    char part[password_sector::PartEntrySize + 1];
    // Place 0 was the heading, so the parts start at 1.
    if (!password_sector::partEntry(index - 1, part)) {
        return copyText(buffer, "");
    }
    return formatText(buffer, " %s", part);
}

// "Davlor Information" (id 6): "radio_info" only for a caller that asks
// for it with a non-zero caller word.
constexpr Item kDavlorItems[] = {
    {"os_info", kLink, token(kOsInfo), true},
    {"radio_info", kLink, token(kDavlorRadio), true},
};

std::int32_t davlorScreenInfo(void* info) {
    if (word(info, screen_info::kCallerWord) != 0) {
        // Works on the count that getScreenInfo has just stored: the 1 from kDavlor becomes 2.
        setWord(info, screen_info::kCount, word(info, screen_info::kCount) + 1);
    }
    return kDone;
}

std::int32_t davlorItemData(const void* reference, void* record) {
    Buffer buffer;
    if (std::int32_t checked = checkData(reference, record, std::size(kDavlorItems), buffer); checked != kDone) {
        return checked;
    }
    return formatText(buffer, "%s", kDavlorItems[itemIndex(reference)].text);
}

// "os_info".
constexpr Item kOsInfoItems[] = {
    {"OS version", kText, 0, true},
    {"HWID", kText, 0, true},
    {"counters_section", kLink, token(kCountersSection), true},
};

std::int32_t osInfoItemData(const void* reference, void* record) {
    Buffer buffer;
    if (std::int32_t checked = checkData(reference, record, std::size(kOsInfoItems), buffer); checked != kDone) {
        return checked;
    }
    switch (itemIndex(reference)) {
    case 0: {
        BuildInfo info = buildInfo();
        return formatText(buffer, "OS version: %d.%d.%d.%d", info.major, info.minor, info.flag, info.build);
    }
    case 1:
        return formatText(buffer, "HWID: 0x%08X", hardwareId());
    default:
        // Only index 2 gets here, as checkData has refused anything higher.
        return formatText(buffer, "counters_section");
    }
}

// "counters_section": the hardware-value entries of the memory
// configuration table, then the counter pairs of the boot-ROM metrics.
constexpr std::uint32_t kHardwareValueEntry = 11;
constexpr std::uint32_t kMostTableEntries = 64;

// The table's hardware-value entries, up to `wanted` (their count when
// `wanted` is past them; `found` is the wanted one).
std::uint32_t tableValues(std::uint32_t wanted, const std::uint8_t** found) {
    std::uint32_t count = 0;
    for (void* entry = MCT_GetNextEntry(kHardwareValueEntry, nullptr); entry != nullptr && count < kMostTableEntries;
         entry = MCT_GetNextEntry(kHardwareValueEntry, entry)) {
        // `found` is set only on a match. The loop ends at 64 entries, so a wanted value of 64 is
        // never met and such a call only counts.
        if (count++ == wanted) {
            *found = static_cast<const std::uint8_t*>(entry);
            return count;
        }
    }
    return count;
}

std::int32_t countersScreenInfo(void* info) {
    Metrics values = metrics();
    // Older records have no pair list, and then the table's entries are left out too;
    // countersItemData refuses the same versions.
    if (values.version >= 0x40000) {
        const std::uint8_t* unused = nullptr;
        std::uint32_t added = tableValues(kMostTableEntries, &unused) + values.pairCount;
        setWord(info, screen_info::kCount, word(info, screen_info::kCount) + added);
    }
    return kDone;
}

std::int32_t countersItemData(const void* reference, void* record) {
    Buffer buffer;
    if (reference == nullptr || !textBuffer(record, buffer)) {
        return kBadArgument;
    }
    Metrics values = metrics();
    if (values.version < 0x40000) {
        return kBadIndex;
    }
    std::uint32_t index = itemIndex(reference);
    const std::uint8_t* entry = nullptr;
    std::uint32_t tableCount = tableValues(index, &entry);
    if (entry != nullptr) {
        return formatText(buffer, "Counter #%d-%d", entry[2], entry[3]);
    }
    // No entry matched, so the table was walked to its end or its limit and tableCount is at most
    // index. With 3 entries and 5 pairs, index 4 becomes pair 1, the bytes at 2 and 3 of the list.
    index -= tableCount;
    if (index >= values.pairCount) {
        return kBadIndex;
    }
    return formatText(buffer, "Counter #%d-%d", values.pairs[2 * index], values.pairs[2 * index + 1]);
}

// --- The screens ---

constexpr Screen kContents{std::size(kContentsItems), {0, 1, 0}, nullptr, &tableItemInfo<kContentsItems>,
                           &contentsItemData,        nullptr,   nullptr, "Engineering Screen Contents"};
constexpr Screen kDavlor{1, {0, 1, 0}, &davlorScreenInfo, &tableItemInfo<kDavlorItems>, &davlorItemData,
                         nullptr, nullptr, "Davlor Information"};

constexpr Screen kOs{std::size(kOsItems), {0, 1, 0}, nullptr, &tableItemInfo<kOsItems>, &osItemData,
                     nullptr, nullptr, "OS Engineering Screens"};
constexpr Screen kBuild{4, {0, 1, 0}, nullptr, &textItemInfo, &buildItemData, nullptr, nullptr, "Build Information"};
constexpr Screen kDevice{7, {0, 1, 0}, &deviceScreenInfo, &textItemInfo, &deviceItemData,
                         nullptr, nullptr, "Device Information"};
constexpr Screen kOsInfoScreen{std::size(kOsInfoItems), {0, 1, 0}, nullptr, &tableItemInfo<kOsInfoItems>,
                               &osInfoItemData, nullptr, nullptr, "os_info"};
constexpr Screen kCounters{0, {0, 1, 0}, &countersScreenInfo, &textItemInfo, &countersItemData,
                           nullptr, nullptr, "counters_section"};
// This screen and the two below have a title and no items: item requests answer kNoRoutine, a menu
// request an empty menu.
constexpr Screen kTarnelRadioScreen{0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr, nullptr, "Tarnel Radio"};
constexpr Screen kDavlorRadioScreen{0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr, nullptr, "Davlor Radio"};
constexpr Screen kBatteryRadioScreen{0, {0, 0, 0}, nullptr, nullptr, nullptr, nullptr, nullptr, "Battery Radio"};

// The screen table: the built-in screens in the order of BuiltIn, then the
// screens other code registers.
struct ScreenTable {
    // Guards both members below. Places at or above count hold null.
    std::mutex lock;
    std::array<const Screen*, kTableSize> screens{&kOs,      &kBuild,           &kDevice,           &kOsInfoScreen,
                                                  &kCounters, &kTarnelRadioScreen, &kDavlorRadioScreen,
                                                  &kBatteryRadioScreen};
    std::size_t count = kBuiltInCount;
};

ScreenTable& table() {
    // Built at the first call, so a screen may be registered even while other static objects are
    // being set up.
    static ScreenTable screens;
    return screens;
}

// --- Actions ---

// The one-tone tune of putting the head into the sand and the falling
// seven-tone tune of taking it out: (frequency, duration) pairs.
constexpr std::uint16_t kInsertTune[] = {1000, 1600};
constexpr std::uint16_t kRemoveTune[] = {2500, 1600, 2000, 1600, 1500, 1600, 1250, 1600,
                                         1000, 1600, 750,  1600, 500,  1600};

std::int32_t toggleHeadInSand(void*) {
    // Read before the flag changes, so the tune matches the change made. Where KovIsHeadInSand is
    // missing the flag reads as set, and each call takes the remove branch.
    bool insert = !headInSand();
    setHeadInSand(insert);
    std::uint8_t volume = KovGetBuzzerVolume();
    KovSetBuzzerVolume(kTuneVolume);
    if (insert) {
        // The length is in tones, not values: 2 values are 1 tone, and the 14 of the other tune
        // are 7.
        KovStartBuzzerTune(const_cast<std::uint16_t*>(kInsertTune), std::size(kInsertTune) / 2);
    } else {
        KovStartBuzzerTune(const_cast<std::uint16_t*>(kRemoveTune), std::size(kRemoveTune) / 2);
    }
    KovSetBuzzerVolume(volume);
    return kDone;
}

std::int32_t resetDevice(void*) {
    LogPrint(0, kSource, __LINE__, "User requested halt via EScreens");
    reportCatastrophicFailure("User requested halt", failure_code::kUserHalt);
    return kDone;
}

struct Action {
    // The same code that the item's info gave as its value; doAction expects it as the first word
    // of the action record.
    std::uint32_t token;
    std::int32_t (*run)(void* record);
};

constexpr Action kActions[] = {
    {kHeadInSandAction, &toggleHeadInSand},
    {kResetAction, &resetDevice},
};

// --- The active flag ---

std::atomic<std::uint32_t> activeFlag{0};
std::atomic<std::uint8_t> activeTask{0};

} // namespace

std::uint32_t registerScreen(const Screen* screen) {
    ScreenTable& screens = table();
    std::lock_guard<std::mutex> guard(screens.lock);
    // 0 is no valid token, as tokens start at 0x10000, so it can report a null screen or a full
    // table.
    if (screen == nullptr || screens.count == screens.screens.size()) {
        return 0;
    }
    // Only the pointer is kept, so the screen must live as long as the table. The first one
    // registered takes place 8 and token 0x10020.
    screens.screens[screens.count] = screen;
    return kTokenBase + 4 * static_cast<std::uint32_t>(screens.count++);
}

const Screen* findScreen(std::uint32_t id) {
    if (id == kContentsScreen) {
        return &kContents;
    }
    if (id == kDavlorScreen) {
        return &kDavlor;
    }
    // 0 is turned down without a log line, unlike the other unknown ids.
    if (id == 0) {
        return nullptr;
    }
    if (id % 4 != 0 && id > 0xFFFF) {
        LogPrint(0, kSource, __LINE__, "screenId not 4 byte aligned %08x", id);
        return nullptr;
    }
    if (id > 0xFFFF) {
        ScreenTable& screens = table();
        std::lock_guard<std::mutex> guard(screens.lock);
        // 0x10008 gives place 2, the device screen.
        std::uint32_t index = (id - kTokenBase) / 4;
        if (index < screens.count) {
            // The pointer still holds after the lock is released, since entries are appended and
            // never replaced or taken out.
            return screens.screens[index];
        }
    }
    LogPrint(0, kSource, __LINE__, "unknown screenId %d", id);
    return nullptr;
}

std::uint32_t screenToken(const char* title) {
    ScreenTable& screens = table();
    std::lock_guard<std::mutex> guard(screens.lock);
    // Searches the table alone, so the two fixed-id screens are not found; of equal titles the
    // first place wins. The title must not be null.
    for (std::size_t i = 0; i < screens.count; ++i) {
        if (std::strcmp(screens.screens[i]->title, title) == 0) {
            return kTokenBase + 4 * static_cast<std::uint32_t>(i);
        }
    }
    return 0;
}

std::int32_t setActive(std::uint32_t active) {
    std::uint8_t task = KovGetCurrentTaskID();
    activeTask.store(task);
    activeFlag.store(active);
    HandheldMessage message{kRadioDevice, kActiveEvent, active, 0, 0, 0, 0};
    // Goes to the calling task itself, after both stores, so the flag is already set when the
    // message is handled.
    KovPostMessage(task, &message);
    return kDone;
}

std::int32_t getScreenInfo(void* info) {
    if (info == nullptr) {
        return kBadArgument;
    }
    const Screen* screen = findScreen(word(info, screen_info::kScreen));
    if (screen == nullptr) {
        return kUnknownScreen;
    }
    // Stored before the screen's own hook runs, because hooks read or replace the count; the hook
    // must stay last.
    setWord(info, screen_info::kCount, screen->count);
    for (int i = 0; i < 3; ++i) {
        setWord(info, screen_info::kInfo1 + i, screen->info[i]);
    }
    std::uint32_t title = word(info, screen_info::kTitle);
    auto titleSize = static_cast<std::int32_t>(word(info, screen_info::kTitleSize));
    // The title is optional: a zero address or size skips it, while an address outside the arena
    // fails the call with the words above already written.
    if (title != 0 && titleSize > 0) {
        Buffer buffer;
        if (!deviceBuffer(title, static_cast<std::uint32_t>(titleSize), buffer)) {
            return kBadArgument;
        }
        buffer.data[0] = '\0';
        copyText(buffer, screen->title);
    }
    if (screen->screenInfo != nullptr) {
        if (std::int32_t result = screen->screenInfo(info); result != kDone) {
            return result;
        }
    }
    return kDone;
}

namespace {

// The screen of an item reference and its routine: -5, -2 or -1 when
// there is none.
std::int32_t itemRequest(const void* reference, const void* out, ItemRoutine Screen::*routine, ItemRoutine& found) {
    if (reference == nullptr || out == nullptr) {
        return kBadArgument;
    }
    const Screen* screen = findScreen(word(reference, reference::kScreen));
    if (screen == nullptr) {
        return kUnknownScreen;
    }
    // The member pointer picks which routine is wanted, so one lookup serves item info, item data
    // and menus.
    found = screen->*routine;
    return found != nullptr ? kDone : kNoRoutine;
}

} // namespace

std::int32_t getItemInfo(const void* reference, void* info) {
    ItemRoutine routine = nullptr;
    std::int32_t result = itemRequest(reference, info, &Screen::itemInfo, routine);
    return result == kDone ? routine(reference, info) : result;
}

std::int32_t getItemData(const void* reference, void* buffer) {
    ItemRoutine routine = nullptr;
    std::int32_t result = itemRequest(reference, buffer, &Screen::itemData, routine);
    // kDone here only means that the routine was found; the answer is the routine's own, a text
    // length or an error.
    return result == kDone ? routine(reference, buffer) : result;
}

std::int32_t getMenuInfo(const void* reference, void* menu) {
    ItemRoutine routine = nullptr;
    std::int32_t result = itemRequest(reference, menu, &Screen::menuInfo, routine);
    // No menu routine means an empty menu, not an error. The menu pointer is known to be non-null
    // here, because itemRequest tests it before it can answer kNoRoutine.
    if (result == kNoRoutine) {
        setWord(menu, 0, 0);
        setWord(menu, 1, 0);
        return kDone;
    }
    return result == kDone ? routine(reference, menu) : result;
}

std::int32_t doAction(void* action) {
    if (action == nullptr) {
        return kBadArgument;
    }
    std::uint32_t token = word(action, 0);
    for (const Action& known : kActions) {
        if (known.token == token) {
            return known.run(action);
        }
    }
    // An unknown code gets the same answer as a null record.
    return kBadArgument;
}

std::int32_t keyPressed(const void* reference, std::uint32_t key) {
    if (reference == nullptr) {
        return kBadArgument;
    }
    const Screen* screen = findScreen(word(reference, reference::kScreen));
    if (screen == nullptr) {
        return kUnknownScreen;
    }
    // A screen without a key routine ignores the key and reports success.
    return screen->key != nullptr ? screen->key(reference, key) : kDone;
}

} // namespace tarnel::eng_screens
