// EmulatorLink: a simulator's connection to the device-manager service, over
// which it is an emulated USB device that desktop programs can reach.
//
// open() connects to the service's socket (<base>/devmgr, see RuntimeDir),
// checks that the service runs as the same user (SO_PEERCRED) and
// registers; it answers null while no service runs. The simulator's calls
// (connect, disconnect, write done, read ready) wait for the service's
// result; a link that breaks fails them with kLinkLost. The service's calls
// arrive on the link's receive thread as EmulatorLinkEvents, whose answers
// (the address, the power, a read request's result) the link sends back.
// When the connection breaks, linkLost() runs once on the receive thread.
// The destructor closes the connection and joins the receive thread; it must
// not run on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnel::platform {

class EmulatorLinkEvents {
public:
    virtual ~EmulatorLinkEvents() = default;
    // The host wrote data for the device (at most 2048 bytes).
    virtual void hostWrite(const std::uint8_t* data, std::uint32_t length) = 0;
    // The host asks for data; the result (87 or 997) goes back to it.
    virtual std::uint32_t hostRead(std::uint32_t argument) = 0;
    // The first `size` bytes of the device's address block.
    virtual std::vector<std::uint8_t> address(std::uint32_t size) = 0;
    virtual std::uint32_t power() = 0;
    virtual void cancel() = 0;
    virtual void lowBattery() = 0;
    virtual void linkLost() = 0;
};

class EmulatorLink {
public:
    static constexpr std::int32_t kLinkLost = -1;

    virtual ~EmulatorLink() = default;
    // Each answers the service's result (0 for success) or kLinkLost.
    virtual std::int32_t connect() = 0;
    virtual std::int32_t disconnect() = 0;
    virtual std::int32_t writeDone(std::uint32_t length) = 0;
    virtual std::int32_t readReady(const std::uint8_t* packet, std::uint32_t length) = 0;

    // The service's link, or null when none answers. Tests put a fake in its
    // place with setConnector (an empty function restores the service's).
    static std::unique_ptr<EmulatorLink> open(EmulatorLinkEvents& events);
    using Connector = std::function<std::unique_ptr<EmulatorLink>(EmulatorLinkEvents&)>;
    static void setConnector(Connector connector);
};

} // namespace tarnel::platform
