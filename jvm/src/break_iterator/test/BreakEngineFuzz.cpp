// Fuzz driver: random UTF-16 through the break engine in every kind. Each
// boundary lies inside the text, following() answers rise and preceding()
// answers fall, and the reader adapter agrees with the array iterator.
#include "FuzzMain.h"

#include "ReBreakIterator.h"
#include "UnitsReader.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tarnel::jvm;

namespace {

// The abort turns a broken rule into a crash, which a fuzzer records with its input; the message
// goes out first because nothing runs after it.
void check(bool ok, const char* what, int kind, std::int32_t offset, std::int32_t answer) {
    if (ok)
        return;
    std::fprintf(stderr, "kind %d offset %d answer %d: %s\n", kind, offset, answer, what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the kind, so an empty input has nothing to read.
    if (size < 1)
        return 0;
    int kind = data[0] % 4;
    std::vector<std::uint16_t> units;
    // Units are read low byte first, and a trailing odd byte is dropped: with size 4, only bytes 1
    // and 2 form a unit.
    for (std::size_t at = 1; at + 1 < size; at += 2)
        units.push_back(std::uint16_t(data[at] | (data[at + 1] << 8)));
    auto length = std::int32_t(units.size());
    ReUtf16ArrayIterator array(units.data(), length);
    ReBreakEngine engine(&array, kind, nullptr);
    test::UnitsReader reader(units.data(), length);
    ReBreakIterator iterator(&reader, kind, nullptr);
    // The range runs one step past the text on both sides, so out-of-range offsets are asked too.
    // Both objects live through the whole loop, so each answer must hold whatever the earlier
    // calls in either direction left behind.
    for (std::int32_t offset = -1; offset <= length + 1; ++offset) {
        std::int32_t after = engine.following(offset);
        check(after == iterator.following(offset), "reader and array disagree forwards", kind, offset, after);
        check(after == kReBreakDone || (after > offset && after <= length), "following outside", kind, offset, after);
        std::int32_t before = engine.preceding(offset);
        check(before == iterator.preceding(offset), "reader and array disagree backwards", kind, offset, before);
        check(before == kReBreakDone || (before < offset && before >= 0), "preceding outside", kind, offset, before);
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainMain(argc, argv, 0xb7eau, [](std::mt19937& random) {
        // Units drawn mostly from the scripts the rules distinguish.
        static const std::uint16_t pool[] = {' ', 'a', 'Z', '0', '-', '.', ',', '\'', '$', '%', '(', ')', '!', '\r',
                                             '\n', 0x00A0, 0x00AD, 0x0301, 0x0915, 0x094D, 0x0E01, 0x1100, 0x1161,
                                             0x11A8, 0x200B, 0x2014, 0x3042, 0x30A2, 0x4E00, 0xAC00, 0xD55C, 0xD800,
                                             0xDC00, 0xFFFC, 0xFFFF, 0x200D};
        // The length is always odd, one kind byte and 0 to 39 whole units, so decoding drops no
        // byte.
        std::string input(1 + 2 * (random() % 40), '\0');
        input[0] = char(random());
        for (std::size_t at = 1; at + 1 < input.size(); at += 2) {
            // About one unit in four is any 16-bit value, so that units outside the pool turn up
            // as well.
            std::uint16_t unit = random() % 4 == 0 ? std::uint16_t(random()) : pool[random() % std::size(pool)];
            input[at] = char(unit & 0xFF);
            input[at + 1] = char(unit >> 8);
        }
        return input;
    }, [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    });
}
#endif
