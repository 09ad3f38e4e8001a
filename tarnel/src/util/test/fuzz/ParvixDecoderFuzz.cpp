// Fuzz target for the debug-print readers: the input is read as a session
// log file (or as ring bytes when it lacks the magic), every record is
// rendered, and the input also serves as a format for the format scanner
// and the renderer, as a sources table, and as a definition file whose
// "BEGIN FILE" lines give file ids.
//
// With clang: clang++ -fsanitize=fuzzer,address -DTARNEL_LIBFUZZER ...
// Built plainly it is a driver that runs the files named on its command
// line, or `--random N` generated inputs.
#include "module/Enumeration.h"
#include "ParvixDecoder.h"
#include "ParvixFormat.h"
#include "module/WParvix.h"
#include "FuzzMain.h"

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
// Generated inputs: mutated copies of a valid log and of a definition file,
// and mutated runs of zero bytes.
int main(int argc, char** argv) {
    std::vector<std::uint8_t> seed = tarnel::parvix::fileStart(7);
    const std::uint32_t values[] = {102, 300};
    tarnel::parvix::appendEntry(seed, 0x66, ParvixRecord::arguments(tarnel::parvix::composeHeader(2, 1, 4), values));
    tarnel::parvix::appendEntry(seed, 1, ParvixRecord::text(tarnel::parvix::composeHeader(1, 412, 5), "f\x66oo"));
    const std::string definitions = "BEGIN FILE \"A\", \"\", \"src\\\\a\"\n2 7 %d %s\n";
    const std::string logSeed(seed.begin(), seed.end());
    auto generate = [&, run = 0](std::mt19937& random) mutable {
        std::string input = run % 2 == 0 ? logSeed : definitions;
        if (run % 3 == 0) {
            input.assign(random() % 64, '\0');
        }
        ++run;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !input.empty(); ++e) {
            input[random() % input.size()] = static_cast<char>(random());
        }
        if (random() % 4 == 0 && !input.empty()) {
            input.resize(random() % input.size());
        }
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
