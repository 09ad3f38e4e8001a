// Fuzz target for the device formatter: random formats with random argument
// words never write past the size, and a result other than -1 is the count of
// characters, followed by the NUL. Built with clang's -fsanitize=fuzzer
// -DTARNEL_LIBFUZZER it is a libFuzzer target; built plainly it runs the
// files named on its command line, or `--random N` generated inputs.
//
// Input: byte 0 is the size (0 to 255), bytes 1 to 24 give the argument
// words, the rest is the format. The output buffer is exactly the size, so
// the sanitizers catch any write past it.
#include "common/src/DebugPrintf.h"

#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxArguments = 6;
constexpr std::size_t kWordBytes = 4 * kMaxArguments;

const char kLongText[] = "a text longer than most sizes that the fuzzer picks, to run past them";
const char* const kTexts[] = {nullptr, "", "x", "abc", kLongText};

// What each conversion of the format takes, in order: 'i' an int, 's' a
// text. Stops after kMaxArguments; `end` is where the usable format ends.
std::string argumentKinds(const std::string& format, std::size_t& end) {
    std::string kinds;
    std::size_t at = 0;
    end = format.size();
    while (at < format.size()) {
        if (format[at++] != '%') {
            continue;
        }
        auto take = [&](char kind) {
            if (kinds.size() == kMaxArguments) {
                return false;
            }
            kinds += kind;
            return true;
        };
        std::size_t start = at - 1;
        bool fits = true;
        if (at < format.size() && format[at] == '-') ++at;
        if (at < format.size() && format[at] == '0') ++at;
        // A width or precision is either '*' (an int) or digits.
        auto number = [&] {
            if (at < format.size() && format[at] == '*') {
                fits = fits && take('i');
                ++at;
                return;
            }
            while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
        };
        number();
        if (at < format.size() && format[at] == '.') {
            ++at;
            number();
        }
        if (at < format.size() && format[at] == 'l') ++at;
        if (at < format.size()) {
            char conversion = format[at++];
            if (std::strchr("diuoxXbc", conversion) != nullptr) {
                fits = fits && take('i');
            } else if (conversion == 's') {
                fits = fits && take('s');
            }
        }
        if (!fits) {
            end = start;
            break;
        }
    }
    return kinds;
}

// Calls KovSprintf with one argument of its own type per kind.
template <typename... Ts>
std::int32_t sprintfWith(char* buffer, std::int32_t size, const char* format, const std::string& kinds,
                         const std::uint8_t* words, Ts... taken) {
    constexpr std::size_t index = sizeof...(Ts);
    if constexpr (index < kMaxArguments) {
        if (index < kinds.size()) {
            int word = 0;
            std::memcpy(&word, words + 4 * index, 4);
            if (kinds[index] == 'i') {
                return sprintfWith(buffer, size, format, kinds, words, taken..., word);
            }
            const char* text = kTexts[static_cast<unsigned>(word) % std::size(kTexts)];
            return sprintfWith(buffer, size, format, kinds, words, taken..., text);
        }
    }
    return KovSprintf(buffer, size, format, taken...);
}

void exercise(const std::string& input) {
    if (input.size() < 1 + kWordBytes) {
        return;
    }
    auto size = static_cast<std::int32_t>(static_cast<std::uint8_t>(input[0]));
    std::uint8_t words[kWordBytes];
    std::memcpy(words, input.data() + 1, kWordBytes);
    std::string format = input.substr(1 + kWordBytes);
    format = format.substr(0, std::strlen(format.c_str()));
    std::size_t end = 0;
    std::string kinds = argumentKinds(format, end);
    format.resize(end);
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(size > 0 ? size : 1));
    std::int32_t result = sprintfWith(buffer.get(), size, format.c_str(), kinds, words);
    if (result == -1) {
        return;
    }
    // (%c may write a NUL of its own inside the output.)
    if (result < 0 || result >= size || buffer[result] != '\0') {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exercise(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef TARNEL_LIBFUZZER
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const std::string alphabet = "%%%%-0*.l123456789diuoxXbcsq% abc";
        std::string input(1 + kWordBytes, '\0');
        input[0] = static_cast<char>(random() % 4 == 0 ? random() % 256 : random() % 24);
        for (std::size_t i = 1; i <= kWordBytes; ++i) {
            input[i] = static_cast<char>(random());
        }
        std::size_t length = random() % 32;
        for (std::size_t i = 0; i < length; ++i) {
            input += alphabet[random() % alphabet.size()];
        }
        return input;
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 115, generate, exercise);
}
#endif
