/*
 * Holds the title, build stamp and version; the packed number and the text both come from the four
 * version getters, so they agree.
 */
#include "ProductInfo.h"

#ifndef TARNEL_BUILD_USER
#define TARNEL_BUILD_USER "tarnel"
#endif

namespace tarnel {

const std::string& getProductTitle() {
    static const std::string title = "Zephra Handheld Simulator";
    return title;
}

std::string getBuildDate() { return __DATE__; }
std::string getBuildTime() { return __TIME__; }
std::string getBuildUser() { return TARNEL_BUILD_USER; }

std::uint8_t getVersionMajor() { return 2; }
std::uint8_t getVersionMinor() { return 1; }
std::uint8_t getVersionPatch() { return 0; }
std::uint8_t getVersionBuild() { return 76; }

std::uint32_t getVersionNumber() {
    return (std::uint32_t{getVersionMajor()} << 24) | (std::uint32_t{getVersionMinor()} << 16) |
           (std::uint32_t{getVersionPatch()} << 8) | getVersionBuild();
}

std::string getVersionString() {
    // to_string takes each byte as an int, so 76 prints as digits, not as a character.
    return " " + std::to_string(getVersionMajor()) + "." + std::to_string(getVersionMinor()) + "." +
           std::to_string(getVersionPatch()) + "." + std::to_string(getVersionBuild());
}

} // namespace tarnel
