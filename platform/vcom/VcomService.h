// VcomService: the virtual COM-port service behind tarnel-vcom.
//
// For each port it offers it holds the master of a pseudo-terminal whose
// slave is linked at "<base>/vcom/COM<n>" (the desktop side) and listens on
// "<base>/vcom/COM<n>.control" (the control device, platform/VirtualCom.h)
// for one simulator of the same user; a second simulator is refused with
// EBUSY. The desktop side's DTR is asserted while a desktop program holds
// the slave open (seen through inotify and the master's hang-up state). A
// pseudo-terminal carries no break, so a break is reported only when the
// test interface asks for one. Bytes the simulator writes while no desktop
// program holds the port are dropped, as on a wire without a listener.
//
// Test interface: lines on the command input, "break <n>" (a break on port
// n), "echo <text>" (writes the text, after everything written before) and
// "quit"; with tracing on, every request is written to the output as
// "COM<n> request 0x<code> <payload size> 0x<first word>". The output's
// first line is "ready" once every port is offered.
#pragma once

#include "platform/VirtualCom.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::platform::vcom {

class Service {
public:
    // Throws PlatformError when a port cannot be offered.
    Service(const std::vector<int>& ports, bool trace, std::FILE* output);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Serves until "quit" on `commandFd` (-1: none) or stop().
    void run(int commandFd);
    // Any thread or a signal handler.
    void stop();

private:
    struct Port;

    void accept(Port& port);
    void serveClient(Port& port);
    void handleRequest(Port& port, const Frame& frame);
    void complete(Port& port, std::uint32_t code, std::vector<std::uint8_t> payload);
    void dropClient(Port& port);
    void refreshDtr(Port& port);
    void completeLineWait(Port& port);
    void completeReceiveWait(Port& port);
    bool command(const std::string& line);
    Port* findPort(int number);

    std::vector<std::unique_ptr<Port>> ports_;
    bool trace_;
    std::FILE* output_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    // Re-checks of the DTR state left after a desktop program's close (the
    // close is announced before the slave is released).
    int dtrRechecks_ = 0;
};

} // namespace tarnel::platform::vcom
