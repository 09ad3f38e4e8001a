// Fuzz target for the framework's text parsers: enumeration definition
// files and the value texts of every option type. Built with clang's
// -fsanitize=fuzzer -DTARNEL_LIBFUZZER it is a libFuzzer target; built
// plainly it runs the files named on its command line, or `--random N`
// inputs assembled from pieces of the grammars.

#include "module/OptionTypes.h"
#include "module/Enumeration.h"
#include "util/LogPrint.h"
#include "module/PathOption.h"
#include "util/TextHelpers.h"
#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>

namespace {

// Fatal log entries (bad member lines) are expected here: keep them quiet.
class SilentLog : public tarnel::LogBackend {
public:
    void print(int, const std::string&, int, const std::string&, va_list) override {}
    void showMemory(const char*, int, const char*, const void*, unsigned) override {}
    bool failOnAssert() const override { return false; }
};

void exercise(const std::string& text) {
    static SilentLog log;
    tarnel::setLogBackend(&log);
    std::istringstream in(text);
    try {
        tarnel::readEnumerationDefinitions(in);
    } catch (const tarnel::BadNumberException&) {
    }
    tarnel::Enumeration::create("FuzzEnum");
    tarnel::Enumeration::addMember("FuzzEnum", "alpha");
    for (const char* type : {"bool", "int", "float", "char", "string", "path", "enum:FuzzEnum"}) {
        std::unique_ptr<tarnel::Option> option(tarnel::createOption(type, "fuzz"));
        try {
            option->setFromText(text);
            std::string shown = option->getValueText();
            option->setFromText(shown);
            if (option->getValueText() != shown && std::string(type) != "float" && std::string(type) != "char") {
                std::abort(); // a value text must read back as itself
            }
            option->getIntValue();
        } catch (const tarnel::Exception&) {
        }
    }
}

std::string randomInput(std::mt19937& random) {
    static const char* const pieces[] = {
        "BEGIN ENUM \"E\"", "END ENUM \"E\"", "\"A\", 0x1Fu", "\"B\", -3", "\"C\",5", "12AB", "0x", "-", "u",
        "\r",               "\n",             "\"",            " ",        "true",     "!",    "'A'", "2KB", "#", "..",
        "/",                "\\",             "4294967296",    "1e99",     "nan",      "alpha"};
    std::string text;
    int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
        if (random() % 5 == 0) {
            text += static_cast<char>(random() % 256);
        } else {
            text += pieces[random() % std::size(pieces)];
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, randomInput, exercise);
}
#endif
