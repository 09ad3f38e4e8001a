/*
 * Relays frames between emulators and clients on one Unix socket and speaks the device's
 * multiplexer protocol for the clients. run() accepts connections and gives each a thread in
 * serve(), which passes whole frames through dispatch() to emulatorFrame() or clientFrame().
 * Packets for a device go through queue() and pump(), which keeps one host write in flight per
 * emulator. One mutex guards emulators, channels and clients, so frames are handled one at a time.
 * bind() must come before run(), and stop() wakes run() through a pipe.
 */
#include "DevMgrService.h"

#include "DevMgrFrames.h"
#include "PlatformError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnel::platform {

using namespace devmgr;

namespace {

// The multiplexer's control codes and sizes that the host side uses.
enum : std::uint8_t {
    // These codes are the first byte of a control message, which is the data of a packet on
    // channel 0. They go to the device as they stand, so renumbering one breaks the exchange.
    kOpenRequest = 7,
    kOpenAccept = 8,
    kOpenReject = 9,
    kOpenConfirm = 10,
    kCloseRequest = 11,
    kCloseAck = 12,
    kAuthChallenge = 14,
    kAuthResponse = 15,
    kOpenComplete = 16,
    kAuthFailed = 17,
    kQosReply = 19,
    kInfoRequest = 5,
    kInfoReply = 6,
    kResetRequest = 3,
    kResetAck = 4,
};
// Size of the name field in an open request. clientFrame() accepts at most 15 bytes of name, so
// the field ends in at least one 0.
constexpr std::uint32_t kNameSize = 16;
// A packet with its 4-byte head must fit one host write, which leaves 2048 - 4 = 2044 bytes of
// data.
constexpr std::uint32_t kMaxData = kMaxHostWrite - 4;
constexpr std::uint16_t kPinInfo = 4;

// The length in the head counts the head too, low byte first: 300 bytes of data give 304, 0x0130,
// stored as 0x30, 0x01.
std::vector<std::uint8_t> muxPacket(std::uint8_t channel, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> packet{channel, 0, static_cast<std::uint8_t>(data.size() + 4),
                                     static_cast<std::uint8_t>((data.size() + 4) >> 8)};
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// Answers 0 when the two bytes do not both lie inside, so a caller cannot tell a short message
// from a stored 0.
std::uint16_t u16At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return offset + 2 <= bytes.size() ? static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)) : 0;
}

// An accepted socket and its role. Both flags start false, and dispatch() sets one of them. It is
// shared, because channels and queued packets refer to a client besides the thread that serves it.
struct Connection {
    int fd = -1;
    std::uint32_t id = 0;
    bool emulator = false;
    bool client = false;
    std::mutex sendMutex;

    void send(const std::vector<std::uint8_t>& frame) {
        std::lock_guard<std::mutex> lock(sendMutex);
        // A failed send shuts the socket down but does not close it. The serving thread's recv
        // then ends and serve() cleans up there, so a caller can go on walking its lists.
        if (!sendAll(fd, frame)) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
};
using ConnectionPtr = std::shared_ptr<Connection>;

// A channel starts as kOpening, enters kAuth when the device sends a challenge, and becomes kOpen
// on kOpenComplete, with or without a challenge before it.
enum class ChannelState { kOpening, kAuth, kOpen };

// A client's channel to a device, known by three numbers: the client uses `id`, `identifier` pairs
// the open request with the device's answer, and `handle` is the device's own number, -1 until it
// accepts.
struct Channel {
    std::uint32_t id = 0;
    ConnectionPtr client;
    std::string name;
    std::int32_t handle = -1;
    std::uint8_t identifier = 0;
    ChannelState state = ChannelState::kOpening;
    // Largest data length the device takes, read from its acceptance. While it is 0, kWrite
    // refuses any length.
    std::uint32_t mru = 0;
    // Highest packet number the device allows, counting from 0. The initial -1 allows none, 0
    // allows one packet, and 3 allows four.
    std::int64_t credit = -1;
    std::int64_t sent = 0;
    std::deque<std::vector<std::uint8_t>> waiting; // data for the device, waiting for credit
    std::deque<std::vector<std::uint8_t>> received; // packets for the client
};

struct Outgoing {
    std::vector<std::uint8_t> packet;
    ConnectionPtr client; // told kStatus once the device took it
};

// `connected` follows the emulator's connect and disconnect calls. `attached` turns true once the
// device has reported its PIN, and clients can list, open and reset only attached devices.
struct Emulator {
    ConnectionPtr connection;
    bool connected = false;
    bool attached = false;
    std::uint32_t pin = 0;
    std::deque<Outgoing> out;
    bool writeInFlight = false;
    ConnectionPtr inFlightClient;
    std::uint8_t nextIdentifier = 1;
    // A list, because references to a channel must stay valid while others are added or removed.
    std::list<Channel> channels;
    // Clients waiting for the device to acknowledge a reset.
    std::vector<ConnectionPtr> resetting;
    // Opens asked of the device whose client has gone (or closed them)
    // before the device answered, by identifier: an acceptance is closed
    // again, else the device's channel would stay half open and refuse every
    // later open.
    std::vector<std::uint8_t> abandoned;
};

} // namespace

// The detached serving threads use this by reference, so it must outlast them. run() waits for the
// last of them before it returns.
struct DevMgrService::State {
    std::string path;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::mutex mutex; // everything below
    std::map<std::uint32_t, Emulator> emulators; // by connection id
    std::map<std::uint32_t, ConnectionPtr> clients;
    // A connection's id is also the device number that clients see for an emulator.
    std::uint32_t nextConnection = 1;
    // Starts at 1, because a client frame too short to name a channel is looked up as channel 0
    // and must find nothing.
    std::uint32_t nextChannel = 1;
    // Live connections; each one's thread ends by itself and lets run()
    // know when it is gone.
    std::vector<ConnectionPtr> connections;
    std::condition_variable connectionEnded;

    // --- Emulator side ---

    void queue(Emulator& e, std::vector<std::uint8_t> packet, ConnectionPtr client = nullptr) {
        e.out.push_back(Outgoing{std::move(packet), std::move(client)});
        pump(e);
    }

    void queueControl(Emulator& e, std::vector<std::uint8_t> control) { queue(e, muxPacket(0, control)); }

    // Moves data the credit allows into the emulator's queue, then sends the head of that queue if
    // no write is in flight. It has to run after a change to the queue, the credit, a channel's
    // state or the in-flight flag, or packets stay behind until the next event.
    void pump(Emulator& e) {
        for (Channel& c : e.channels) {
            // The credit is inclusive: with credit 1, packets go at sent 0 and 1, and the loop
            // stops at 2.
            while (c.state == ChannelState::kOpen && !c.waiting.empty() && c.sent <= c.credit) {
                e.out.push_back(Outgoing{muxPacket(static_cast<std::uint8_t>(c.handle), c.waiting.front()), c.client});
                c.waiting.pop_front();
                ++c.sent;
            }
        }
        if (e.writeInFlight || e.out.empty() || !e.connected) {
            return;
        }
        Outgoing next = std::move(e.out.front());
        e.out.pop_front();
        // Stays set until kWriteDone or deviceGone() clears it. The client is kept beside it,
        // since the packet has left the queue by the time its status is due.
        e.writeInFlight = true;
        e.inFlightClient = next.client;
        e.connection->send(encodeFrame(kHostWrite, next.packet));
    }

    // Handles arrive as single bytes, so a lookup does not match a channel whose handle is still
    // -1.
    Channel* byHandle(Emulator& e, std::uint32_t handle) {
        for (Channel& c : e.channels) {
            if (c.handle == static_cast<std::int32_t>(handle)) {
                return &c;
            }
        }
        return nullptr;
    }

    Channel* byIdentifier(Emulator& e, std::uint8_t identifier) {
        for (Channel& c : e.channels) {
            // Channels that already have a handle are passed over, because identifiers repeat
            // after 255 and an accepted channel may carry the same one.
            if (c.handle < 0 && c.identifier == identifier) {
                return &c;
            }
        }
        return nullptr;
    }

    void failOpen(Emulator& e, Channel& c) {
        // Sent before drop(), which destroys the channel that holds the client and the id. The
        // caller's reference is dead afterwards.
        c.client->send(encodeFrame(kOpened, words({static_cast<std::uint32_t>(kFailed), c.id})));
        drop(e, c);
    }

    void drop(Emulator& e, Channel& c) {
        // Compares addresses, so exactly this channel goes, along with its waiting and received
        // packets.
        e.channels.remove_if([&](const Channel& other) { return &other == &c; });
    }

    // Closes the channel on the device, or, while its open is still with
    // the device, notes the open as abandoned.
    void closeOnDevice(Emulator& e, const Channel& c) {
        if (c.handle >= 0) {
            queueControl(e, {kCloseRequest, static_cast<std::uint8_t>(c.handle), 1, 0});
        } else {
            e.abandoned.push_back(c.identifier);
        }
    }

    // Whether the device's answer to an open with `identifier` is to an
    // abandoned one (which then is no longer noted).
    static bool wasAbandoned(Emulator& e, std::uint8_t identifier) {
        auto found = std::find(e.abandoned.begin(), e.abandoned.end(), identifier);
        if (found == e.abandoned.end()) {
            return false;
        }
        e.abandoned.erase(found);
        return true;
    }

    void channelClosed(Emulator& e, Channel& c) {
        // A client that was told of the open gets kClosed. One still waiting for it gets a failed
        // kOpened, so its request does not stay unanswered. The channel is destroyed either way.
        if (c.state == ChannelState::kOpen) {
            c.client->send(encodeFrame(kClosed, words({c.id})));
            drop(e, c);
        } else {
            failOpen(e, c);
        }
    }

    // Answers what clients still wait for, then returns the emulator to its unconnected state. The
    // map entry stays, so the same connection can connect again after a kDisconnect; serve()
    // removes it when the connection ends.
    void deviceGone(std::uint32_t id, Emulator& e) {
        // Each call destroys the front channel, which is what ends this loop.
        while (!e.channels.empty()) {
            channelClosed(e, e.channels.front());
        }
        if (e.inFlightClient) {
            e.inFlightClient->send(encodeFrame(kStatus, words({static_cast<std::uint32_t>(kNoDevice)})));
        }
        for (Outgoing& o : e.out) {
            if (o.client) {
                o.client->send(encodeFrame(kStatus, words({static_cast<std::uint32_t>(kNoDevice)})));
            }
        }
        e.out.clear();
        e.writeInFlight = false;
        e.inFlightClient.reset();
        answerResets(e, kNoDevice);
        e.abandoned.clear();
        // A removal is reported only for a device whose arrival was announced.
        if (e.attached) {
            for (auto& [clientId, client] : clients) {
                client->send(encodeFrame(kRemoved, words({id})));
            }
        }
        e.attached = false;
        e.connected = false;
    }

    void answerResets(Emulator& e, std::int32_t status) {
        // Resets are not told apart: one acknowledgement answers every client on the list.
        for (const ConnectionPtr& client : e.resetting) {
            client->send(encodeFrame(kStatus, words({static_cast<std::uint32_t>(status)})));
        }
        e.resetting.clear();
    }

    // Takes a control message of code, handle, one more byte and identifier. The first check makes
    // these four readable; cases that read further check the size themselves.
    void controlFromDevice(std::uint32_t id, Emulator& e, const std::vector<std::uint8_t>& p) {
        if (p.size() < 4) {
            return;
        }
        std::uint8_t code = p[0];
        std::uint8_t handle = p[1];
        switch (code) {
        case kInfoReply:
            // The word at 12 needs 12 + 4 = 16 bytes. Testing `attached` keeps a repeated reply
            // from announcing the device twice.
            if (u16At(p, 6) == kPinInfo && p.size() >= 16 && !e.attached) {
                e.pin = *wordAt(p, 12);
                e.attached = true;
                for (auto& [clientId, client] : clients) {
                    client->send(encodeFrame(kArrived, words({id, e.pin})));
                }
            }
            break;
        case kOpenAccept: {
            Channel* c = byIdentifier(e, p[3]);
            if (c == nullptr) {
                if (wasAbandoned(e, p[3])) {
                    queueControl(e, {kCloseRequest, handle, 1, 0});
                }
                break;
            }
            // From here on the channel is found by handle and no longer by identifier.
            c->handle = handle;
            // Options are read in 4-byte steps from offset 20. One that starts with 2 holds the
            // size in its next two bytes: 2, 0, 4, 0 gives 0x0400 = 1024.
            for (std::size_t option = 20; option + 4 <= p.size(); option += 4) {
                if (p[option] == 2) {
                    c->mru = u16At(p, option + 1);
                }
            }
            queueControl(e, {kOpenConfirm, handle, 0, c->identifier});
            break;
        }
        case kOpenReject:
            if (Channel* c = byIdentifier(e, p[3]); c != nullptr) {
                failOpen(e, *c);
            } else {
                // Only the note is removed: after a rejection there is no channel on the device to
                // close.
                wasAbandoned(e, p[3]);
            }
            break;
        case kOpenComplete:
            // The state check lets a repeated completion pass without a second kOpened.
            if (Channel* c = byHandle(e, handle); c != nullptr && c->state != ChannelState::kOpen) {
                c->state = ChannelState::kOpen;
                c->client->send(encodeFrame(kOpened, words({static_cast<std::uint32_t>(kOk), c->id})));
                pump(e);
            }
            break;
        case kAuthChallenge:
        case kAuthFailed: {
            Channel* c = byHandle(e, handle);
            if (c == nullptr || p.size() < 12) {
                break;
            }
            if (p[4] == 0) {
                failOpen(e, *c); // the device closes the channel itself
                break;
            }
            // Both codes lead here, so after a kAuthFailed with a nonzero byte 4 the client gets a
            // challenge again and may send another answer.
            c->state = ChannelState::kAuth;
            c->client->send(encodeFrame(kChallenge, words({c->id, *wordAt(p, 8)})));
            break;
        }
        case kResetAck:
            answerResets(e, kOk);
            break;
        case kQosReply:
            if (Channel* c = byHandle(e, handle); c != nullptr && p.size() >= 8) {
                // The value replaces the old credit and is not added to it, since `sent` counts
                // from the channel's start.
                c->credit = static_cast<std::int32_t>(*wordAt(p, 4));
                pump(e);
            }
            break;
        case kCloseRequest:
            // Acknowledged even when no channel here has the handle.
            queueControl(e, {kCloseAck, p[1], p[2], p[3]});
            if (Channel* c = byHandle(e, handle); c != nullptr) {
                channelClosed(e, *c);
            }
            break;
        default:
            break;
        }
    }

    void packetFromDevice(std::uint32_t id, Emulator& e, const std::vector<std::uint8_t>& packet) {
        if (packet.size() < 4) {
            return;
        }
        std::uint32_t total = u16At(packet, 2);
        // The length includes the head, so 4 is the least and means no data. Bytes beyond the
        // length are ignored.
        if (total < 4 || total > packet.size()) {
            return;
        }
        std::vector<std::uint8_t> data(packet.begin() + 4, packet.begin() + total);
        if (packet[0] == 0) {
            controlFromDevice(id, e, data);
            return;
        }
        Channel* c = byHandle(e, packet[0]);
        if (c == nullptr || c->state != ChannelState::kOpen) {
            return;
        }
        c->received.push_back(std::move(data));
        // Only a notice: the packet stays in `received` until the client fetches it with kRead.
        c->client->send(encodeFrame(kPacketAvailable, words({c->id})));
    }

    void emulatorFrame(std::uint32_t id, const Frame& frame) {
        Emulator& e = emulators[id];
        // In the cases below kResult goes out first, so the simulator sees the result of its call
        // ahead of any request the call sets off.
        switch (frame.type) {
        case kConnect:
            e.connection->send(encodeWordFrame(kResult, 0));
            // A repeated kConnect gets its result but starts no second read or info request.
            if (!e.connected) {
                e.connected = true;
                // Starts the read cycle: each kReadReady is followed by another kHostRead for as
                // long as the emulator is connected.
                e.connection->send(encodeWordFrame(kHostRead, 1));
                std::vector<std::uint8_t> info{kInfoRequest, 0xFF, 0, 0, 0, 0, kPinInfo, 0};
                queueControl(e, info);
            }
            break;
        case kDisconnect:
            e.connection->send(encodeWordFrame(kResult, 0));
            deviceGone(id, e);
            break;
        case kWriteDone:
            e.connection->send(encodeWordFrame(kResult, 0));
            // Must be cleared before pump(), which sends nothing while it is set.
            e.writeInFlight = false;
            if (e.inFlightClient) {
                e.inFlightClient->send(encodeFrame(kStatus, words({static_cast<std::uint32_t>(kOk)})));
                e.inFlightClient.reset();
            }
            pump(e);
            break;
        case kReadReady:
            e.connection->send(encodeWordFrame(kResult, 0));
            packetFromDevice(id, e, frame.payload);
            if (e.connected) {
                e.connection->send(encodeWordFrame(kHostRead, 1));
            }
            break;
        default:
            break; // answers to the service's questions, low battery
        }
    }

    // --- Client side ---

    std::pair<Emulator*, Channel*> findChannel(std::uint32_t channelId, const ConnectionPtr& client) {
        for (auto& [id, e] : emulators) {
            for (Channel& c : e.channels) {
                // The client is compared too, so a client cannot reach another's channel by its
                // number.
                if (c.id == channelId && c.client == client) {
                    return {&e, &c};
                }
            }
        }
        return {nullptr, nullptr};
    }

    // Some requests are answered here, others when the device reacts: an accepted kOpen leads to
    // kOpened or kChallenge, a queued kWrite gets its status on kWriteDone, and a kReset gets it
    // on the acknowledgement.
    void clientFrame(const ConnectionPtr& client, const Frame& frame) {
        auto status = [&](std::int32_t value) {
            client->send(encodeFrame(kStatus, words({static_cast<std::uint32_t>(value)})));
        };
        switch (frame.type) {
        case kList: {
            std::vector<std::uint8_t> payload;
            for (auto& [id, e] : emulators) {
                if (e.attached) {
                    std::vector<std::uint8_t> pair = words({id, e.pin});
                    payload.insert(payload.end(), pair.begin(), pair.end());
                }
            }
            client->send(encodeFrame(kDevices, payload));
            break;
        }
        case kOpen: {
            auto device = wordAt(frame.payload, 0);
            // A payload too short to name a device is treated like an unknown device.
            auto found = device ? emulators.find(*device) : emulators.end();
            std::size_t nameLength = frame.payload.size() > 4 ? frame.payload.size() - 4 : 0;
            if (found == emulators.end() || !found->second.attached || nameLength == 0 || nameLength >= kNameSize) {
                client->send(encodeFrame(kOpened, words({static_cast<std::uint32_t>(kNoDevice), 0})));
                break;
            }
            Emulator& e = found->second;
            Channel c;
            c.id = nextChannel++;
            c.client = client;
            c.name.assign(frame.payload.begin() + 4, frame.payload.end());
            c.identifier = e.nextIdentifier++;
            // The 8-bit counter wraps from 255 to 0, and 0 is passed over.
            if (e.nextIdentifier == 0) {
                e.nextIdentifier = 1;
            }
            std::vector<std::uint8_t> request{kOpenRequest, 0xFF, 0, c.identifier};
            // Growing the request to 4 + 16 = 20 bytes fills the name field with 0, which pads a
            // shorter name.
            request.resize(4 + kNameSize, 0);
            std::copy(c.name.begin(), c.name.end(), request.begin() + 4);
            // The request is built before this line because `c` is moved from here.
            e.channels.push_back(std::move(c));
            queueControl(e, request);
            break;
        }
        case kAnswer: {
            auto [e, c] = findChannel(wordAt(frame.payload, 0).value_or(0), client);
            if (c == nullptr || c->state != ChannelState::kAuth) {
                break;
            }
            // Anything but 20 bytes after the channel id gives up the open: the device is asked to
            // close the channel and the client gets a failed kOpened.
            if (frame.payload.size() != 4 + 20) {
                queueControl(*e, {kCloseRequest, static_cast<std::uint8_t>(c->handle), 1, 0});
                failOpen(*e, *c);
                break;
            }
            // Bytes 6 and 7 hold the digest's length, 20. The channel stays in kAuth until the
            // device completes the open or ends it.
            std::vector<std::uint8_t> response{kAuthResponse, static_cast<std::uint8_t>(c->handle), 0, c->identifier,
                                               0, 0, 20, 0};
            response.insert(response.end(), frame.payload.begin() + 4, frame.payload.end());
            queueControl(*e, response);
            break;
        }
        case kWrite: {
            auto [e, c] = findChannel(wordAt(frame.payload, 0).value_or(0), client);
            if (c == nullptr || c->state != ChannelState::kOpen) {
                status(kNoDevice);
                break;
            }
            // Finding a channel means the payload held its 4-byte id, so the subtraction cannot
            // wrap below 0.
            std::size_t length = frame.payload.size() - 4;
            // The smaller limit counts: with an mru of 1024, 1025 bytes are refused, and with 4096
            // the limit is 2044.
            if (length == 0 || length > std::min<std::uint32_t>(c->mru, kMaxData)) {
                status(kFailed);
                break;
            }
            c->waiting.emplace_back(frame.payload.begin() + 4, frame.payload.end());
            pump(*e);
            break;
        }
        case kRead: {
            auto [e, c] = findChannel(wordAt(frame.payload, 0).value_or(0), client);
            // An empty queue is answered with kFailed at once; the request is not held until data
            // arrives.
            if (c == nullptr || c->received.empty()) {
                client->send(encodeFrame(kPacket, words({static_cast<std::uint32_t>(kFailed)})));
                break;
            }
            std::vector<std::uint8_t> packet = std::move(c->received.front());
            c->received.pop_front();
            client->send(encodeFrame(kPacket, words({static_cast<std::uint32_t>(kOk)}, packet.data(), packet.size())));
            break;
        }
        case kReset: {
            auto device = wordAt(frame.payload, 0);
            auto found = device ? emulators.find(*device) : emulators.end();
            if (found == emulators.end() || !found->second.attached) {
                status(kNoDevice);
                break;
            }
            Emulator& e = found->second;
            e.resetting.push_back(client);
            queueControl(e, {kResetRequest, 0xFF, 0, e.nextIdentifier});
            break;
        }
        case kClose: {
            auto [e, c] = findChannel(wordAt(frame.payload, 0).value_or(0), client);
            if (c == nullptr) {
                status(kFailed);
                break;
            }
            // Comes before drop(), which destroys the handle and identifier it needs.
            closeOnDevice(*e, *c);
            drop(*e, *c);
            status(kOk);
            break;
        }
        default:
            break;
        }
    }

    // Removes the references to the client before serve() closes its socket, so no later send uses
    // a descriptor number that may have been given out again. Its packets already in the
    // emulator's queue still go out, but report to nobody.
    void clientGone(const ConnectionPtr& client) {
        clients.erase(client->id);
        for (auto& [id, e] : emulators) {
            for (auto it = e.channels.begin(); it != e.channels.end();) {
                if (it->client == client) {
                    closeOnDevice(e, *it);
                    it = e.channels.erase(it);
                } else {
                    ++it;
                }
            }
            if (e.inFlightClient == client) {
                e.inFlightClient.reset();
            }
            e.resetting.erase(std::remove(e.resetting.begin(), e.resetting.end(), client), e.resetting.end());
            for (Outgoing& o : e.out) {
                if (o.client == client) {
                    o.client.reset();
                }
            }
        }
    }

    // --- Connections ---

    void serve(ConnectionPtr connection) {
        receiveFrames(connection->fd, [&](Frame& frame) {
            // Taken per frame, so a thread blocked in recv holds up no other connection.
            std::lock_guard<std::mutex> lock(mutex);
            dispatch(connection, frame);
            return true;
        });
        // Held to the end, so closing the socket and leaving the list are one step for run(),
        // which shuts down the listed descriptors under the same lock.
        std::lock_guard<std::mutex> lock(mutex);
        if (connection->emulator) {
            auto found = emulators.find(connection->id);
            if (found != emulators.end()) {
                deviceGone(connection->id, found->second);
                emulators.erase(found);
            }
        } else if (connection->client) {
            clientGone(connection);
        }
        ::shutdown(connection->fd, SHUT_RDWR);
        ::close(connection->fd);
        connections.erase(std::remove(connections.begin(), connections.end(), connection), connections.end());
        connectionEnded.notify_all();
    }

    void dispatch(const ConnectionPtr& connection, const Frame& frame) {
        // Until kRegister or kHello sets the role, other frames are dropped without an answer. The
        // role does not change afterwards.
        if (!connection->emulator && !connection->client) {
            if (frame.type == kRegister) {
                connection->emulator = true;
                emulators[connection->id].connection = connection;
            } else if (frame.type == kHello) {
                connection->client = true;
                clients[connection->id] = connection;
            }
            return;
        }
        if (connection->emulator) {
            emulatorFrame(connection->id, frame);
        } else {
            clientFrame(connection, frame);
        }
    }
};

DevMgrService::DevMgrService() : state_(std::make_unique<State>()) {
    // Made in the constructor, so a stop() that comes before run() is not lost.
    if (::pipe2(state_->wakeFds, O_CLOEXEC) != 0) {
        throw PlatformError("pipe2", errno);
    }
}

// run() must have returned before this, as it waits for the threads that use State.
DevMgrService::~DevMgrService() {
    stop();
    for (int fd : state_->wakeFds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (state_->listenFd >= 0) {
        ::close(state_->listenFd);
        ::unlink(state_->path.c_str());
    }
}

const std::string& DevMgrService::path() const { return state_->path; }

void DevMgrService::bind() {
    state_->path = socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (state_->path.size() >= sizeof address.sun_path) {
        throw PlatformError("socket path too long", ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, state_->path.c_str(), state_->path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw PlatformError("socket", errno);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved here because the probe calls below overwrite errno.
        int error = errno;
        // A socket left by a service that ended: nobody answers on it.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answered = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        // The tests run in order: the file is unlinked and bound again only when the address is in
        // use and nobody answered, so a running service keeps its socket.
        if (error != EADDRINUSE || answered || ::unlink(state_->path.c_str()) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw PlatformError(answered ? "another device manager runs at " + state_->path : "bind", error);
        }
    }
    if (::listen(fd, 16) != 0) {
        int error = errno;
        ::close(fd);
        throw PlatformError("listen", error);
    }
    // Set last, because the destructor unlinks the path only when this is set. After a failed
    // bind() another service's socket file therefore stays.
    state_->listenFd = fd;
}

void DevMgrService::run() {
    State& s = *state_;
    while (!s.stopping) {
        pollfd fds[2] = {{s.listenFd, POLLIN, 0}, {s.wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The byte from stop() is never read, so the pipe stays readable and a later poll would
        // return at once too.
        if (fds[1].revents != 0 || s.stopping) {
            break;
        }
        int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel reports the peer's user id, and connections from other users are closed
        // before a thread is started for them.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            connection->id = s.nextConnection++;
            // Listed before the thread starts, because serve() takes the entry out and the wait
            // below depends on the list.
            s.connections.push_back(connection);
        }
        std::thread([&s, connection] { s.serve(connection); }).detach();
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    // Shutdown makes each blocked recv return, while closing is left to the serving thread. The
    // wait releases the lock so that those threads can clean up.
    for (const ConnectionPtr& connection : s.connections) {
        ::shutdown(connection->fd, SHUT_RDWR);
    }
    s.connectionEnded.wait(lock, [&s] { return s.connections.empty(); });
}

void DevMgrService::stop() {
    // The exchange lets only the first call write, so repeated calls have no further effect.
    if (!state_->stopping.exchange(true)) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(state_->wakeFds[1], &byte, 1);
    }
}

} // namespace tarnel::platform
