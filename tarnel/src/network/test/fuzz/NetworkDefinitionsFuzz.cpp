// Fuzz target of the network definitions: random texts (split at line
// feeds into definitions, with the keys sprinkled in) are parsed as GPRS and
// as CDMA networks. Whatever they hold, the record keeps its size, holds at
// most 16 networks (20 home systems) and nothing is written outside it (the
// sanitizer build checks that). Built with clang's -fsanitize=fuzzer
// -DTARNEL_LIBFUZZER it is a libFuzzer target; built plainly it runs the
// files named on its command line, or `--random N` generated inputs.
#include "network/NetworkRecord.h"

#include "util/TextHelpers.h"

#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> definitions(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            out.emplace_back();
        } else {
            out.back().push_back(static_cast<char>(data[i]));
        }
    }
    return out;
}

void exercise(const std::uint8_t* data, std::size_t size) {
    for (bool cdma : {false, true}) {
        tarnel::NetworkRecord record;
        for (const std::string& definition : definitions(data, size)) {
            try {
                cdma ? record.addCdma(definition) : record.addGprs(definition);
            } catch (const tarnel::BadNumberException&) {
            }
        }
        cdma ? record.finishCdma() : record.finishGprs();
        const std::size_t limit =
            cdma ? tarnel::NetworkRecord::kMaxCdmaNetworks : tarnel::NetworkRecord::kMaxGprsNetworks;
        if (record.count() > limit || (!cdma && record.u32At(4) != record.count())) {
            std::abort();
        }
        record.select(record.u16At(12), record.u16At(14));
        (void)record.networkIdentifier(cdma ? 4 : 3);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(data, size);
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const char* const pieces[] = {"name:", "mnc:", "mcc:", "mcc-initials:", "lac:", "sid:",
                                             "nid:",  "0x",   ",",    "\n",            "-",    "KB"};
        std::string text;
        const std::size_t count = random() % 120;
        for (std::size_t i = 0; i < count; ++i) {
            if (random() % 3 == 0) {
                text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            } else {
                text.push_back(static_cast<char>(random() % 3 == 0 ? '0' + random() % 10 : random()));
            }
        }
        return text;
    };
    auto run = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 3803, generate, run);
}
#endif
