// ProductInfo: the simulator's own identity in one place.
//
// The product title shown in window and dialogue titles, the build date,
// time and user fixed when the program was built, and the version 2.1.0.76
// in its packed form (major in bits 31-24 down to build in bits 7-0) and as
// text. The text begins with a blank, as callers put it straight after a
// word.
#pragma once

#include <cstdint>
#include <string>

namespace tarnel {

const std::string& getProductTitle();
std::string getBuildDate();  // "Dec 17 2026" (the compiler's date form)
std::string getBuildTime();  // "hh:mm:ss"
std::string getBuildUser();

std::uint8_t getVersionMajor();
std::uint8_t getVersionMinor();
std::uint8_t getVersionPatch();
std::uint8_t getVersionBuild();
std::uint32_t getVersionNumber();
// " 2.1.0.76"
std::string getVersionString();

} // namespace tarnel
