// Little-endian writing of the 16- and 32-bit fields of the records the
// catalogue builds (module group records, OS image records). Callers check
// the bounds first. Bytes are read through platform/ByteReader.h.
#pragma once

#include <cstdint>

namespace modcatalog::le {

inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace modcatalog::le
