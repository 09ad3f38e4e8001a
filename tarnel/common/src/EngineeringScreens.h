// The device OS's engineering screens: diagnostic pages of text lines,
// links to further pages and actions, which the virtual machine library
// draws through the NewEngineeringScreenApi exports.
//
// Screens are constant records in a screen table. A screen id is 1
// ("Engineering Screen Contents"), 6 ("Davlor Information") or the token
// of a table entry: a value above 0xFFFF and a multiple of 4. No address
// travels through the caller: a link names a screen by its id or token,
// and an action item's value is a token of the action table (head-in-sand,
// reset) or the caller's own code 1 (radio on or off) or 2 (power off),
// which this code never runs. Other device OS code registers its screens
// in the same table.
//
// Caller records are arrays of 32-bit words; the buffer words inside them
// are device addresses, converted through the device arena's checked pair
// (-5 when the buffer is not wholly inside the arena).
//
// The code reaches the simulator only through the exports.
#pragma once

#include <cstdint>

namespace tarnel::eng_screens {

// Result codes.
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kNoRoutine = -1;
inline constexpr std::int32_t kUnknownScreen = -2;
inline constexpr std::int32_t kBadIndex = -3;
inline constexpr std::int32_t kBadArgument = -5;

// Item kinds.
inline constexpr std::uint32_t kText = 0;
inline constexpr std::uint32_t kLink = 64;
inline constexpr std::uint32_t kAction = 128;

// The fixed screen ids and the caller's action codes.
inline constexpr std::uint32_t kContentsScreen = 1;
inline constexpr std::uint32_t kDavlorScreen = 6;
inline constexpr std::uint32_t kRadioOnOffCode = 1;
inline constexpr std::uint32_t kPowerOffCode = 2;

// Word indexes of the caller's records.
namespace screen_info {
inline constexpr int kScreen = 0, kCallerWord = 1, kCount = 2, kInfo1 = 3, kTitle = 6, kTitleSize = 7;
}
namespace reference {
inline constexpr int kScreen = 0, kCallerWord = 1, kIndex = 2;
}
namespace text_buffer {
inline constexpr int kBuffer = 0, kSize = 1;
}

// Routines of a screen; records are the caller's word arrays.
using ScreenInfoRoutine = std::int32_t (*)(void* info);
using ItemRoutine = std::int32_t (*)(const void* reference, void* out);
using KeyRoutine = std::int32_t (*)(const void* reference, std::uint32_t key);

struct Screen {
    std::uint32_t count;
    std::uint32_t info[3];
    ScreenInfoRoutine screenInfo;
    ItemRoutine itemInfo;
    ItemRoutine itemData;
    ItemRoutine menuInfo;
    KeyRoutine key;
    const char* title;
};

// Adds a screen (which must outlive the program's use of it) to the table
// and returns its token; 0 when the table is full.
std::uint32_t registerScreen(const Screen* screen);
// The screen of an id or token, or null (unknown ids and misaligned
// tokens are logged).
const Screen* findScreen(std::uint32_t id);

// The tokens of the built-in screens and actions, for links and tests.
std::uint32_t screenToken(const char* title);
inline constexpr std::uint32_t kHeadInSandAction = 0x00A10000;
inline constexpr std::uint32_t kResetAction = 0x00A10004;

// The operations of the NewEngineeringScreenApi interface.
std::int32_t setActive(std::uint32_t active);
std::int32_t getScreenInfo(void* info);
std::int32_t getItemInfo(const void* reference, void* info);
std::int32_t getItemData(const void* reference, void* buffer);
std::int32_t getMenuInfo(const void* reference, void* menu);
std::int32_t doAction(void* action);
std::int32_t keyPressed(const void* reference, std::uint32_t key);

} // namespace tarnel::eng_screens
