// JavaProgram: runs tarnel.usbtest.ChannelProgram under the JDK's java with
// the built library KOVUsbJni, in the environment the test gives (HOME,
// XDG_RUNTIME_DIR), and gives the lines the program wrote.
#pragma once

#include "platform/ChildProcess.h"

#include <fstream>
#include <string>
#include <vector>

namespace tarnel::usbjni::test {

struct JavaProgram {
    // "NAME=VALUE" entries in place of the test's own.
    std::vector<std::string> environment;

    // Starts the program with `mode`, writing to `out`, and `arguments`.
    platform::ChildProcess start(const std::string& mode, const std::string& out,
                                 const std::vector<std::string>& arguments = {}) const {
        std::vector<std::string> argv{USBJNI_JAVA, "-Xmx64m", std::string("-Djava.library.path=") + USBJNI_LIBRARY_DIR,
                                      "-cp", USBJNI_CLASSES, "tarnel.usbtest.ChannelProgram", mode, out};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> replacements = environment;
        // A sanitized library needs its run-time loaded first into a java
        // that has none of its own.
        if (std::string preload = USBJNI_SANITIZER_PRELOAD; !preload.empty()) {
            replacements.push_back("LD_PRELOAD=" + preload);
            replacements.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1");
        }
        platform::ChildProcess::Options options;
        options.environment = platform::ChildProcess::currentEnvironmentWith(replacements);
        return platform::ChildProcess::start(argv, options);
    }

    static std::vector<std::string> lines(const std::string& file) {
        std::vector<std::string> result;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
};

} // namespace tarnel::usbjni::test
