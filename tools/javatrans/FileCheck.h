// The verifier's file check of a module as the code store would store it.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnel::jvm::javatrans {

// `code` is the code record (header and code), `data` the data record (an
// 8-byte record header, then the data section). 0 when the module passes,
// else the verification error and, inside a method, the failing pc.
int fileCheck(const std::vector<std::uint8_t>& code, const std::vector<std::uint8_t>& data, std::uint16_t* failingPc);

} // namespace tarnel::jvm::javatrans
