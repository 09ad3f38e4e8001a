// Fuzz target for the launchers' command-line readers: hostrun's options,
// ATTRIB/COPY/shell forms and toolrun's tool word, VM words and debugging
// variables. The input is split at NUL bytes into arguments; the first one
// also serves as the QUIB_VM / QUIB_OPTIONS text.
//
// With clang: clang++ -fsanitize=fuzzer,address -DTARNEL_LIBFUZZER ...
// With g++ the built-in driver below feeds generated inputs (a smoke run).
#include "launchers/hostrun/CommandRunner.h"
#include "launchers/toolrun/ToolLauncher.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
// Smoke driver: a fixed number of generated inputs built from the forms the
// readers know, so every branch is reached without a fuzzing engine.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const char* pieces[] = {"-tone", " beep", " hand", "-c", "-s", "-e\"", "-j\"", "\"", "=", "ATTRIB", " -r",
                            "COPY", "copy", "-jswat", "-coddump", "lister", "java", " ", "/", "a", "\xff", ""};
    std::mt19937 random(12345);
    for (int r = 0; r < rounds; ++r) {
        std::string input;
        const int n = static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i) {
            input += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            if (random() % 3 == 0)
                input += '\0';
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("%d inputs\n", rounds);
    return 0;
}
#endif
