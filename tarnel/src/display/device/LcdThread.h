// The LCD thread: kernel thread 8, on which all drawing into the simulated
// LCD happens. It receives the messages of task 8 one at a time and runs,
// for each DEVICE_DISPLAY message (device 119, events 0x1200 to 0x120B),
// the exported synchronous operation with the message's words; each
// expiry of coarse timer 1 (DEVICE_TIMER, device 4) advances the hourglass
// and re-arms the timer while the hourglass runs. Unknown messages are
// logged and dropped. Log source "src/display/lcd_helpers".
//
// Beside it, the choice of the icon set by the screen's pixel depth: the
// monochrome LCD code draws its status icons and hourglass from the
// descriptors installed here.
#pragma once

#include "LcdBuiltinData.h"

#include <cstdint>
#include <vector>

namespace tarnel {

// Asks the scheduler for kernel thread 8 running lcdThreadLoop (empty name,
// 10240-byte stack); it runs once the scheduler starts the kernel threads.
void startLcdThread();
[[noreturn]] void lcdThreadLoop();
// Serves one 28-byte message of seven 32-bit words.
void dispatchLcdThreadMessage(const std::uint32_t (&message)[7]);

// Theme pictures cross to the LCD thread as copies: the poster keeps its
// copy here and sends the token (never 0) in word 4 of its 0x1206 message;
// the dispatch takes the copy back, hands it to SetThemeImageSync and frees
// it, so the caller's buffer may be reused at once. Taking an unknown token
// (or 0) gives an empty picture.
std::uint32_t keepThemeImage(std::vector<std::uint16_t> pixels);
std::vector<std::uint16_t> takeThemeImage(std::uint32_t token);

// Installs the monochrome icon set when LcdHwDescription gives 1 bit a
// pixel, else the colour one: the descriptors are copied whole, the
// pictures stay in the constant data.
void selectLcdIconSet();
// The installed descriptors; all empty until selectLcdIconSet.
extern LcdIconSet lcdIcons;

} // namespace tarnel
