// A sequential text reader over UTF-16 units the caller keeps, as the
// natives supply one to the break iterator.
#pragma once

#include "ReBreakIterator.h"

namespace tarnel::jvm::test {

class UnitsReader final : public ReTextReader {
public:
    UnitsReader(const std::uint16_t* units, std::int32_t length) : units_(units), length_(length) {}
    int readNext(std::uint16_t& out) override {
        if (position_ >= length_)
            return 1;
        out = units_[position_++];
        return 0;
    }
    std::int32_t position() override { return position_; }
    int seek(std::int32_t p) override {
        if (p < 0 || p > length_)
            return 1;
        position_ = p;
        return 0;
    }
    std::int32_t length() override { return length_; }

private:
    const std::uint16_t* units_;
    std::int32_t length_;
    std::int32_t position_ = 0;
};

} // namespace tarnel::jvm::test
