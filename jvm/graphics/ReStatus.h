// The status codes of the graphics and text library: its one error
// vocabulary. Every operation that can fail returns one of these (re::ok is
// success); the small codes have the numbers of the VM's services, the
// library's own codes are 0x52450000 + n (the two high bytes spell "RE").
//
// ReStatus is a type of its own, not an integer: it is made only from the
// named codes below (or explicitly from a number), compares only with
// another ReStatus, and gives its number only through code(). So a VM
// status (jvm/core/VmStatus.h) and a library status cannot be mixed up
// without the compiler saying so.
#pragma once

#include <cstdint>
#include <ostream>

namespace tarnel::jvm {

class ReStatus {
public:
    constexpr ReStatus() noexcept = default;
    constexpr explicit ReStatus(std::uint32_t code) noexcept : code_(code) {}

    constexpr std::uint32_t code() const noexcept { return code_; }
    friend constexpr bool operator==(ReStatus, ReStatus) noexcept = default;
    friend std::ostream& operator<<(std::ostream& out, ReStatus status) { return out << status.code_; }

private:
    std::uint32_t code_ = 0;
};

// A library code: "RE" in the high half, n in the low.
constexpr ReStatus reCode(unsigned n) { return ReStatus(0x52450000u + n); }

namespace re {
constexpr ReStatus ok{0};
constexpr ReStatus noMemory{1};
constexpr ReStatus reservedId{2};       // also: unknown kind, empty data
constexpr ReStatus notFound{3};
constexpr ReStatus notDone{4};          // also: files are not readable here
constexpr ReStatus cutToCapacity{5};
constexpr ReStatus nullPointer{6};
constexpr ReStatus endOfInput{8};
constexpr ReStatus badWidth{12};
constexpr ReStatus badIndex{13};
constexpr ReStatus noTarget{14};
constexpr ReStatus outOfRange{20};
constexpr ReStatus malformedUtf8{27};

constexpr ReStatus notThisFormat = reCode(0);      // a font handler does not know the data
constexpr ReStatus badArgument = reCode(3);        // bitmap sizes
constexpr ReStatus noFont = reCode(4);
constexpr ReStatus malformedFont = reCode(6);      // a structural check of a font file failed
constexpr ReStatus packedRefused = reCode(7);
constexpr ReStatus packDoesNotFit = reCode(8);
constexpr ReStatus noFontManager = reCode(10);
constexpr ReStatus badOutline = reCode(11);
constexpr ReStatus wrongTarget = reCode(12);
constexpr ReStatus poolOverflow = reCode(13);
constexpr ReStatus parallelLines = reCode(14);
constexpr ReStatus cellOverflow = reCode(15);
constexpr ReStatus negativeProfile = reCode(16);
constexpr ReStatus badProfileDirection = reCode(17);
constexpr ReStatus noPalette = reCode(18);
} // namespace re

} // namespace tarnel::jvm
