// Fuzz target for the launchers' command-line readers: hostrun's options,
// ATTRIB/COPY/shell forms and toolrun's tool word, VM words and debugging
// variables. The input is split at NUL bytes into arguments; the first one
// also serves as the QUIB_VM / QUIB_OPTIONS text.
//
// With clang: clang++ -fsanitize=fuzzer,address -DTARNEL_LIBFUZZER ...
// Built plainly it is a driver that runs the files named on its command
// line, or `--random N` generated inputs.
#include "launchers/hostrun/CommandRunner.h"
#include "launchers/toolrun/ToolLauncher.h"

#include "FuzzMain.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using tarnel::launchers::CommandRunner;
using tarnel::launchers::ToolLauncher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    CommandRunner::Request request = CommandRunner::parse(args);
    (void)CommandRunner::commandVector(request);
    (void)CommandRunner::attribFile(request);

    std::ostringstream messages;
    ToolLauncher::Host host;
    const std::string vm = args.front();
    host.getVariable = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "QUIB_VM" || name == "QUIB_OPTIONS" || name == "JAVA_HOME")
            return vm;
        return std::nullopt;
    };
    host.findOnPath = [&](std::string_view name) { return args.size() > 2 ? args[2] + "/" + std::string(name) : ""; };
    host.realPath = [](const std::string& p) { return p; };
    host.messages = &messages;
    std::vector<std::string> toolArgs = args;
    toolArgs.insert(toolArgs.begin(), args.size() > 1 ? args[1] : "");
    if (auto command = ToolLauncher::buildToolCommand(toolArgs, host)) {
        if (command->firstToolArgument > command->argv.size())
            std::abort();
        (void)ToolLauncher::usesResponseFile(*command);
    }
    return 0;
}

#ifndef TARNEL_LIBFUZZER
// Generated inputs are built from the forms the readers know, so every
// branch is reached without a fuzzing engine.
int main(int argc, char** argv) {
    auto generate = [](std::mt19937& random) {
        static const char* const pieces[] = {"-tone", " beep", " hand", "-c", "-s", "-e\"", "-j\"", "\"",
                                             "=", "ATTRIB", " -r", "COPY", "copy", "-jswat", "-moddump", "lister",
                                             "java", " ", "/", "a", "\xff", ""};
        std::string input;
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) {
            input += pieces[random() % std::size(pieces)];
            if (random() % 3 == 0) {
                input += '\0';
            }
        }
        return input;
    };
    auto exercise = [](const std::string& input) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    };
    return tarnel::fuzz::runPlainMain(argc, argv, 12345, generate, exercise);
}
#endif
