// A small writer of DEFLATE bits for tests: raw bit fields, and fixed-code
// blocks of literals and copies, so that a test can make a stream that no
// real compressor writes (a copy reaching too far, a bad code).
#pragma once

#include <cstdint>
#include <vector>

namespace tarnel::jvm::test {

class DeflateWriter {
public:
    // `count` bits of value, lowest first (the order of DEFLATE's fields).
    DeflateWriter& bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (used_ == 0) out_.push_back(0);
            out_.back() = static_cast<std::uint8_t>(out_.back() | ((value >> i) & 1) << used_);
            used_ = (used_ + 1) & 7;
        }
        return *this;
    }

    DeflateWriter& fixedBlock(bool final) { return bits(final ? 1 : 0, 1).bits(1, 2); }
    DeflateWriter& literal(std::uint8_t byte) { return fixedSymbol(byte); }
    DeflateWriter& endOfBlock() { return fixedSymbol(256); }

    // A copy of `length` (3..258) bytes from `distance` (1..32768) back.
    DeflateWriter& match(std::uint32_t length, std::uint32_t distance) {
        static const std::uint16_t lengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const std::uint8_t lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        int l = 28;
        while (lengthBase[l] > length) --l;
        fixedSymbol(257 + l).bits(length - lengthBase[l], lengthExtra[l]);
        int d = 0;
        std::uint32_t base = 1;
        for (;; ++d) {
            const int extra = d < 4 ? 0 : d / 2 - 1;
            if (distance < base + (1u << extra)) {
                huffman(static_cast<std::uint32_t>(d), 5).bits(distance - base, extra);
                return *this;
            }
            base += 1u << extra;
        }
    }

    // The bytes written, the last one padded with zero bits.
    std::vector<std::uint8_t> finish() const { return out_; }

private:
    // A Huffman code is sent first bit highest.
    DeflateWriter& huffman(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) bits(code >> i & 1, 1);
        return *this;
    }

    DeflateWriter& fixedSymbol(int s) {
        if (s < 144) return huffman(0x30 + s, 8);
        if (s < 256) return huffman(0x190 + s - 144, 9);
        if (s < 280) return huffman(s - 256, 7);
        return huffman(0xC0 + s - 280, 8);
    }

    std::vector<std::uint8_t> out_;
    int used_ = 0;
};

} // namespace tarnel::jvm::test
