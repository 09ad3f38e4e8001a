// Fuzz target for the foundation's text parsers: numbers, the serialized
// form and path resolution. Built with clang's -fsanitize=fuzzer it is a
// libFuzzer target; built plainly it is a driver that runs the files named
// on its command line, or `--random N` generated inputs.

#include "util/Path.h"
#include "util/SerializedForm.h"
#include "util/TextHelpers.h"
#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

void exercise(const std::string& text) {
    try {
        tarnel::parseNumber(text);
    } catch (const tarnel::BadNumberException&) {
    }
    try {
        tarnel::SerializedForm form(text);
        for (int i = 0; i < 64 && !form.arguments.empty(); ++i) {
            form.nextArgument();
        }
    } catch (const tarnel::BadSerializationException&) {
    }
    tarnel::SerializedForm writer;
    writer.addArgument(text);
    tarnel::SerializedForm reader("Probe(" + writer.arguments + ")");
    std::string back;
    if (!text.empty()) {
        reader.readArgument(back);
        if (back != text && text.find('\0') == std::string::npos) {
            std::abort(); // a written value must read back as itself
        }
    }
    try {
        tarnel::Path path(text);
        path.getRelativePath(tarnel::Path("/sim/tarnel.dat#etc/"));
        path.getBaseName();
        tarnel::Path::normalize(text);
    } catch (const tarnel::MalformedPathException&) {
    }
    tarnel::stripWhitespace(text, true);
    tarnel::matchesWildcard(text, "*a?b*");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const std::string alphabet = "0123456789abcdefxXkKmMbBu-+ ,\"\\\n\t()#/.:*?zip";
        std::string text(random() % 40, ' ');
        for (char& c : text) {
            c = random() % 8 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        return text;
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
