// tarnel-vcom: the virtual COM-port service. Started with the port numbers
// it offers; runs until it gets "quit" on its input or a termination signal.
#include "VcomService.h"

#include "platform/PlatformError.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A signal handler receives no context argument, so the service reaches it through this pointer;
// it is null whenever there is nothing to stop.
tarnel::platform::vcom::Service* running = nullptr;

void onTerminate(int) {
    if (running != nullptr) {
        running->stop();
    }
}

// The result 2 is the exit status for bad arguments, distinct from 1 for a service that failed.
int usage() {
    std::fprintf(stderr, "usage: tarnel-vcom [--trace] PORT...\n"
                         "  offers COM PORT (1..255) to desktop programs and to the simulator\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool trace = false;
    std::vector<int> ports;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--trace") {
            trace = true;
            continue;
        }
        char* end = nullptr;
        const long number = std::strtol(word.c_str(), &end, 10);
        // The end pointer rejects trailing text such as "12x", and the range test also catches
        // strtol's clamped result on overflow. An empty word needs its own test, because its end
        // pointer already stands on the terminator.
        if (word.empty() || *end != '\0' || number < 1 || number > 255) {
            std::fprintf(stderr, "tarnel-vcom: not a port number: %s\n", word.c_str());
            return usage();
        }
        ports.push_back(static_cast<int>(number));
    }
    if (ports.empty()) {
        return usage();
    }
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        tarnel::platform::vcom::Service service(ports, trace, stdout);
        // Set before the handlers are installed, so that they find the service from their first
        // call.
        running = &service;
        std::signal(SIGTERM, onTerminate);
        std::signal(SIGINT, onTerminate);
        service.run(STDIN_FILENO);
        running = nullptr;
    } catch (const tarnel::platform::PlatformError& failure) {
        std::fprintf(stderr, "tarnel-vcom: %s\n", failure.what());
        return 1;
    }
    return 0;
}
