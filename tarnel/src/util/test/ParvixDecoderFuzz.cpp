// Fuzz target for the debug-print readers: the input is read as a session
// log file (or as ring bytes when it lacks the magic), every record is
// rendered, and the input also serves as a format for the format scanner
// and the renderer, as a sources table, and as a definition file whose
// "BEGIN FILE" lines give file ids.
//
// With clang: clang++ -fsanitize=fuzzer,address -DTARNEL_LIBFUZZER ...
// With g++ the built-in driver below feeds generated inputs (a smoke run).
#include "Enumeration.h"
#include "ParvixDecoder.h"
#include "ParvixFormat.h"
#include "WParvix.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using tarnel::BadParvixDataException;
using tarnel::ParvixDecoder;
using tarnel::ParvixFormat;
using tarnel::ParvixRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParvixDecoder decoder([](const std::string& type, int value) -> std::optional<std::string> {
        return type.size() % 2 == 0 ? std::optional<std::string>(type + std::to_string(value)) : std::nullopt;
    });
    for (int line = 0; line < 8; ++line)
        decoder.addSource(2, line, line == 0 ? text : "%d %(T) %[!x] %s %u %x %X %c");
    decoder.addMemorySource(3, 0);
    (void)ParvixFormat::scan(text);
    try {
        const auto entries = size >= 4 && data[0] == 0xE2 ? ParvixDecoder::readFile(bytes)
                                                           : ParvixDecoder::readEntries(bytes);
        (void)decoder.texts(entries);
    } catch (const BadParvixDataException&) {
    }
    try {
        const std::uint32_t values[] = {1, 300, 70000, 0, 0xFFFFFFFF};
        (void)decoder.render(0, ParvixRecord::arguments(tarnel::parvix::composeHeader(2, 0, 4), values));
        (void)decoder.render(0, ParvixRecord::text(tarnel::parvix::composeHeader(2, 0, 5), text));
    } catch (const BadParvixDataException&) {
    }
    try {
        std::istringstream sources(text);
        decoder.addSources(sources);
    } catch (const BadParvixDataException&) {
    }
    try {
        tarnel::Enumeration::defineMember("fileid", "A", 3);
        std::istringstream definitions(text);
        std::map<std::string, int> ids;
        tarnel::WParvix::readFileIds(definitions, ids);
    } catch (const tarnel::BadEnumerationMemberException&) {
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Smoke driver: mutated copies of a valid log plus random bytes.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::vector<std::uint8_t> seed = tarnel::parvix::fileStart(7);
    const std::uint32_t values[] = {102, 300};
    tarnel::parvix::appendEntry(seed, 0x66, ParvixRecord::arguments(tarnel::parvix::composeHeader(2, 1, 4), values));
    tarnel::parvix::appendEntry(seed, 1, ParvixRecord::text(tarnel::parvix::composeHeader(1, 412, 5), "f\x66oo"));
    const std::string definitions = "BEGIN FILE \"A\", \"\", \"src\\\\a\"\n2 7 %d %s\n";
    std::vector<std::uint8_t> textSeed(definitions.begin(), definitions.end());
    std::mt19937 random(12345);
    for (int run = 0; run < runs; ++run) {
        std::vector<std::uint8_t> input = run % 2 == 0 ? seed : textSeed;
        if (run % 3 == 0)
            input.assign(random() % 64, 0);
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !input.empty(); ++e)
            input[random() % input.size()] = static_cast<std::uint8_t>(random());
        if (random() % 4 == 0 && !input.empty())
            input.resize(random() % input.size());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    return 0;
}
#endif
