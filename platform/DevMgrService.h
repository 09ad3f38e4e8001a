// DevMgrService: the desktop device manager of this user's session, our
// stand-in for the PC's USB device manager. It serves simulators only.
//
// It listens on one Unix stream socket, <base>/devmgr (RuntimeDir), and
// accepts peers of the same user only (SO_PEERCRED); each peer holds its own
// connection. A simulator registers (EmulatorLink) and connects and
// disconnects as its USB cable changes; a connected simulator is an
// attached device once it has told its PIN. Clients (DeviceManager) list the
// attached devices, hear of arrivals and removals, and open channels by
// name, answer password challenges, write and read packets and close them.
//
// For each connected simulator the service speaks the host side of the
// channel multiplexer's control protocol: it asks the device's PIN, opens
// channels by name, passes a password challenge to the client that asked for
// the channel (no answer closes the channel and fails the open), keeps to
// each channel's receive credit and receive unit, and closes channels. It
// hands a simulator one packet of at most 2048 bytes at a time.
//
// run() serves until stop(); a connection that breaks ends that peer's
// part: a simulator's devices are removed, a client's channels are closed.
#pragma once

#include <memory>
#include <string>

namespace tarnel::platform {

class DevMgrService {
public:
    DevMgrService();
    ~DevMgrService();
    DevMgrService(const DevMgrService&) = delete;
    DevMgrService& operator=(const DevMgrService&) = delete;

    // Binds the socket (replacing a stale one); throws PlatformError when
    // another service answers there or the socket cannot be made.
    void bind();
    // Serves until stop(); every connection is closed on return.
    void run();
    // Ends run() from any thread (or a signal handler's helper thread).
    void stop();
    const std::string& path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tarnel::platform
