// tarnel-devmgr: serves this user's simulators to desktop programs over
// named USB channels until SIGINT or SIGTERM. It exits with 1 when it cannot
// listen (another service runs, or the runtime folder is unusable).
#include "platform/DevMgrService.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    tarnel::platform::DevMgrService service;
    try {
        service.bind();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnel-devmgr: %s\n", error.what());
        return 1;
    }
    std::printf("tarnel-devmgr: serving on %s\n", service.path().c_str());
    std::fflush(stdout);
    std::thread waiter([&service, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        service.stop();
    });
    service.run();
    if (waiter.joinable()) {
        // run() ends only after stop(), which the waiter called.
        waiter.join();
    }
    return 0;
}
