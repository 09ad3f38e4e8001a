/*
 * Splits one USB pipe into named channels that share a node pool and a single transmitter. The
 * host asks for a channel by name on control channel 0; the owning task accepts with
 * usbOpenChannel or refuses with usbCloseChannel, and a password exchange may follow before data
 * can flow. handlePacketReceived copies incoming data into buffers the application has supplied.
 * Outgoing packets wait in per-channel queues until sendNextPacket picks one, and handlePacketSent
 * frees the transmitter for the next. usbMuxOn must set up channel 0 and start the first read
 * before this exchange can begin.
 */
#include "UsbMux.h"

#include "api/Exports.h"
#include "common/src/EngineeringScreens.h"
#include "platform/ByteReader.h"
#include "platform/DeviceArena.h"
#include "util/LogPrint.h"

#include <algorithm>
#include <cstring>

namespace tarnel::usb_mux {

namespace {

const char* const kSource = "common/firmware/usb/usbmux";
#define MUX_LOG(level, ...) LogPrint(level, kSource, __LINE__, __VA_ARGS__)

// Shared by the transmit and receive queues of all channels, control packets included. When no
// node is free, enqueue returns false and its callers report a failure.
constexpr std::uint32_t kQueueNodes = 80;
// Compared with openChannelCount, which includes the control channel. With that and seven
// application channels open the count is 8, and the next OPEN_REQUEST is refused.
constexpr std::uint32_t kOpenLimit = 8;
// The highest maxTb and maxRb a channel may register with, which bounds how many pool nodes one
// channel can hold for its own data.
constexpr std::uint32_t kMaxBuffers = 3;
constexpr std::uint32_t kAttempts = 10;
// Sized by OPEN_ACCEPT: 4 header bytes and the name end at offset 20, and five options of 4 bytes
// follow, 20 + 5 * 4 = 40.
constexpr std::uint32_t kControlPacketSize = 40;
// Control packets shorter than the longest fixed field they are read at are
// read as if padded with zero bytes.
constexpr std::uint32_t kLongestControlRead = kAuthResponseSize;

// Holds the address of a packet, not a copy, so the buffer must stay valid and unchanged while its
// node is queued. A node is either in one queue or on the free list, linked through next in both
// cases.
struct QueueNode {
    QueueNode* next;
    void* buffer;
    std::uint32_t length;
};

// A circular singly linked list whose tail points to its head.
struct PacketQueue {
    // Null when the queue is empty. Keeping the tail gives both ends in one step, since the head
    // is tail->next.
    QueueNode* tail;
    std::uint32_t count;
};

struct UsbMuxChannel {
    char name[kNameSize];
    // The task that registered the channel. It receives the channel's notices and is the one task
    // allowed to deregister it.
    std::uint8_t ownerTask;
    // The packet now with the driver stays at the head here until handlePacketSent removes it, so
    // it counts towards maxTb.
    PacketQueue txQueue;
    PacketQueue rxQueue;
    // Copied from the registration and sent to the host in OPEN_ACCEPT. Sends are held to mtu and
    // maxTb, receive buffers to mru and maxRb.
    std::uint16_t option0Value, mtu, maxTb, mru, maxRb;
    // Zero-based number of the last data packet received in this session, or -1 before the first.
    std::int32_t rxSequence;
    // Normal path: kDead, kEst on the host's request, kEst2 when the owner accepts, then kOpen,
    // with kAuth in between when a password is needed. receiveState compares states by their
    // numeric order, and stateName uses the number as an index.
    std::int32_t state;
    // Holds the OPEN_ACCEPT, OPEN_REJECT or CLOSE_REQUEST that the application's own calls
    // produce, and is queued by address.
    std::uint8_t controlPacket[kControlPacketSize];
    std::uint8_t qosReply[kQosReplySize];
    // The last short answer to a host request about this channel, queued
    // from here (see handleControlPacket).
    std::uint8_t controlAnswer[kControlPacketSize];
    // Byte 3 of the host's OPEN_REQUEST, returned in the accept or reject so that the answer
    // carries the request's own identifier.
    std::uint8_t openIdentifier;
    // The challenge last sent for this channel. buildAuth replaces it with each answer, so a
    // response is checked against the latest one.
    std::uint32_t authChallenge;
};

struct MuxState {
    UsbMuxChannel channels[kChannelCount];
    QueueNode nodes[kQueueNodes];
    QueueNode* freeNodes;
    // Cleared by resetState, which makes the next enqueue link the nodes again into one free list.
    bool poolBuilt;
    // Counts channels in kOpen, not those still in the handshake. closeChannel therefore lowers it
    // just for a channel that had reached kOpen.
    std::uint32_t openChannelCount;
    // The channel whose packet was sent last, or -1 for none. handlePacketSent uses it to find the
    // finished packet, and sendNextPacket to decide where its search starts.
    std::int32_t lastTxChannel;
    // False from the moment sendNextPacket claims the transmitter until handlePacketSent. It
    // guards txHeader and sendRequest, which exist once for all channels.
    bool txIdle;
    // The one channel whose notices are suppressed, or -1 for none.
    std::int32_t quietChannel;
    std::uint8_t usbReadBuffer[kMaxPacket];
    // The control channel's single receive buffer. It goes back in the queue at the end of
    // handleControlPacket.
    std::uint8_t controlRxBuffer[kMaxPacket];
    std::uint8_t controlAnswerBuffer[kMaxPacket];
    std::uint8_t txHeader[kHeaderSize];
    UsbReadRequest readRequest;
    UsbSendRequest sendRequest;
    // Two ranges, each stored as its end followed by its start: words 0 and 1 are the first range,
    // words 2 and 3 the second.
    std::uint32_t memoryRanges[4];
    bool rangesRead;
};

MuxState g;
UsbMuxPort* g_port = nullptr;

// Falls back to exportPort() while no port has been set, or after setPort(nullptr).
UsbMuxPort& port() { return g_port != nullptr ? *g_port : exportPort(); }

void resetState() {
    // Zero bytes mean no names, empty queues and an unbuilt node pool. The fields set below are
    // those whose idle value is not zero.
    std::memset(&g, 0, sizeof g);
    g.lastTxChannel = -1;
    g.txIdle = true;
    g.quietChannel = -1;
}

// --- Queues (interrupts disabled) ---

class Disabled {
public:
    // Keeps the value that disableInterrupts returned and hands it back at the end of the scope,
    // so one section can sit inside another, as enqueue does within usbSendPacket.
    Disabled() : previous_(port().disableInterrupts()) {}
    ~Disabled() { port().restoreInterrupts(previous_); }
    Disabled(const Disabled&) = delete;
    Disabled& operator=(const Disabled&) = delete;

private:
    std::uint8_t previous_;
};

// Appends in constant time. Starting empty, adding A gives A.next = A and tail = A; adding B gives
// B.next = A, A.next = B and tail = B, so tail->next is still A, the oldest. Returns false with
// the queue unchanged when the pool is used up.
bool enqueue(PacketQueue& queue, void* buffer, std::uint32_t length) {
    Disabled off;
    if (!g.poolBuilt) {
        for (std::uint32_t i = 0; i + 1 < kQueueNodes; ++i) {
            g.nodes[i].next = &g.nodes[i + 1];
        }
        g.nodes[kQueueNodes - 1].next = nullptr;
        g.freeNodes = &g.nodes[0];
        g.poolBuilt = true;
    }
    QueueNode* node = g.freeNodes;
    if (node == nullptr) {
        return false;
    }
    g.freeNodes = node->next;
    node->buffer = buffer;
    node->length = length;
    if (queue.tail == nullptr) {
        node->next = node;
    } else {
        // The new node must take over the link to the head before the old tail is pointed at it,
        // or the head would be lost.
        node->next = queue.tail->next;
        queue.tail->next = node;
    }
    queue.tail = node;
    ++queue.count;
    return true;
}

// The head's buffer and length; an empty queue gives null and -1.
bool peek(const PacketQueue& queue, void*& buffer, std::int32_t& length) {
    Disabled off;
    if (queue.tail == nullptr) {
        buffer = nullptr;
        length = -1;
        return false;
    }
    // The node stays queued. Both users, sendNextPacket and handlePacketReceived, need the buffer
    // while it still belongs to the queue.
    buffer = queue.tail->next->buffer;
    length = static_cast<std::int32_t>(queue.tail->next->length);
    return true;
}

// Removes the oldest entry and returns its node to the pool. The buffer itself passes to the
// caller, which decides whether to tell the owner.
bool dequeue(PacketQueue& queue, void*& buffer, std::int32_t& length) {
    Disabled off;
    if (queue.tail == nullptr) {
        buffer = nullptr;
        length = -1;
        return false;
    }
    QueueNode* head = queue.tail->next;
    buffer = head->buffer;
    length = static_cast<std::int32_t>(head->length);
    // Head and tail are the same node when one entry is left, so the queue becomes empty instead
    // of linking to a freed node.
    if (head == queue.tail) {
        queue.tail = nullptr;
    } else {
        queue.tail->next = head->next;
    }
    head->next = g.freeNodes;
    g.freeNodes = head;
    --queue.count;
    return true;
}

// --- Notices ---

// A device address for a notice; buffers were checked when they were given.
std::uint32_t deviceAddress(const void* buffer) {
    const platform::DeviceArena& arena = platform::DeviceArena::global();
    return arena.contains(buffer) ? arena.toDevice(buffer) : 0;
}

// Posts a seven-word message to the channel's owner. The handle indexes the table directly, so
// callers must pass one below kChannelCount. Nothing is posted for the quiet channel or once a
// failure is in progress.
void notify(std::uint32_t handle, std::uint32_t event, std::uint32_t length = 0, const void* buffer = nullptr) {
    if (static_cast<std::int32_t>(handle) == g.quietChannel || port().failureInProgress()) {
        return;
    }
    // The buffer travels as a device address; null, or a pointer outside the arena, is sent as 0.
    std::uint32_t words[7] = {kDeviceUsb, event, handle, length, buffer != nullptr ? deviceAddress(buffer) : 0, 0, 0};
    port().post(g.channels[handle].ownerTask, words);
}

void failure(const char* text) { port().catastrophicFailure(text, kFailureCode); }

// The first name byte doubles as the in-use flag, which is why empty names are refused at
// registration and deregistering clears the name.
bool isRegistered(const UsbMuxChannel& channel) { return channel.name[0] != '\0'; }

// --- Internal operations ---

void startRead() {
    // There is one read buffer, so a new read may start only when the previous packet has been
    // dealt with.
    g.readRequest = UsbReadRequest{kMuxPipe, g.usbReadBuffer, kMaxPacket};
    port().usbRead(g.readRequest);
}

// Moves a channel to kDead and empties both queues without sending the host anything; callers that
// want a CLOSE_REQUEST or CLOSE_ACK queue it themselves. A channel that is already dead is left
// alone, so a repeated call does not lower the open count twice.
void closeChannel(std::uint32_t handle) {
    UsbMuxChannel& channel = g.channels[handle];
    if (channel.state == kDead) {
        return;
    }
    if (channel.state == kOpen) {
        --g.openChannelCount;
    }
    // Set before the queues are emptied, so that sendState and receiveState refuse new buffers
    // while the old ones are removed.
    channel.state = kDead;
    while (channel.txQueue.count > 0) {
        void* buffer;
        std::int32_t length;
        if (!dequeue(channel.txQueue, buffer, length)) {
            MUX_LOG(1, "Dequeue from channel %d (tx) failed", handle);
            failure("closeChannel dequeue (tx) failed");
            break;
        }
        // The owner gets each unsent buffer back with a discard notice. Channel 0 sends internal
        // buffers, which have no owner to tell.
        if (handle != 0) {
            notify(handle, USB_CHANNEL_TX_DISCARDED, static_cast<std::uint32_t>(length), buffer);
        }
    }
    // Receive buffers are taken off without a notice of their own; the owner learns of the end
    // from USB_CHANNEL_CLOSED where the caller posts it.
    while (channel.rxQueue.count > 0) {
        void* buffer;
        std::int32_t length;
        if (!dequeue(channel.rxQueue, buffer, length)) {
            MUX_LOG(1, "Dequeue from channel %d (rx) failed", handle);
            failure("closeChannel dequeue (rx) failed");
            break;
        }
    }
    MUX_LOG(0, "MUX: Closed Channel %x", handle);
    channel.rxSequence = -1;
}

// Gives channels turns: the search starts one past the last sender and wraps round, so after
// channel 2 it looks at 3 first and at 2 last, and a busy channel cannot hold the pipe. From -1 it
// starts at channel 0. Does nothing while a packet is out or when no open channel has one waiting,
// so callers may use it freely after queueing.
void sendNextPacket() {
    for (int i = 0; i < kChannelCount; ++i) {
        int candidate = (g.lastTxChannel + 1 + i) % kChannelCount;
        UsbMuxChannel& channel = g.channels[candidate];
        if (channel.state != kOpen) {
            continue;
        }
        void* buffer;
        std::int32_t length;
        {
            // Testing txIdle and claiming it must happen as one step; otherwise two callers could
            // both find the transmitter idle and overwrite the shared header.
            Disabled off;
            if (!g.txIdle || channel.txQueue.count == 0) {
                continue;
            }
            // The packet is peeked, not removed, because handlePacketSent still needs its buffer
            // and length for the notice.
            if (!peek(channel.txQueue, buffer, length)) {
                MUX_LOG(1, "MUX: bad peek on channel %d TxQueue", candidate);
                failure("MUX: sendNextPacket peeking error");
                return;
            }
            writeHeader(g.txHeader, static_cast<std::uint8_t>(candidate), static_cast<std::uint32_t>(length));
            g.lastTxChannel = candidate;
            g.txIdle = false;
        }
        g.sendRequest = UsbSendRequest{kMuxPipe, g.txHeader, kHeaderSize, buffer, static_cast<std::uint32_t>(length)};
        port().usbSend(g.sendRequest);
        return;
    }
}

// Queues a packet built in a channel's control buffer on the control
// channel.
bool queueControl(std::uint8_t* packet, std::uint32_t length) {
    // Only the address is queued, so the bytes must hold until handlePacketSent takes the packet
    // off the queue.
    return enqueue(g.channels[0].txQueue, packet, length);
}

// The number of the last packet the host may send, counting from 0. With rxSequence -1 and 3
// buffers queued it is 2, so packets 0, 1 and 2 fit. Receiving packet 0 gives 0 + 2, still 2, and
// adding another buffer raises it to 3.
std::uint32_t receiveCredit(const UsbMuxChannel& channel) {
    return static_cast<std::uint32_t>(channel.rxSequence + static_cast<std::int32_t>(channel.rxQueue.count));
}

int findChannelByName(const std::uint8_t* name) {
    for (int i = 0; i < kChannelCount; ++i) {
        const UsbMuxChannel& channel = g.channels[i];
        // Free slots must be skipped, because their zeroed name would match a request that carries
        // an empty name.
        if (isRegistered(channel) &&
            std::strncmp(channel.name, reinterpret_cast<const char*>(name), kNameSize) == 0) {
            return i;
        }
    }
    return -1;
}

// Handle checks shared by the channel operations: 0 when the handle names
// a registered application channel, else the result with its line logged.
std::uint32_t checkHandle(std::uint32_t handle, const char* operation, bool allowControl = false) {
    // The handle is unsigned, so a negative value passed by an application becomes a large one and
    // is caught by the upper bound.
    if ((!allowControl && handle == 0) || handle >= kChannelCount) {
        MUX_LOG(1, "%s: Invalid channel handle (%d)", operation, handle);
        return kBadHandle;
    }
    if (!isRegistered(g.channels[handle])) {
        MUX_LOG(1, "%s: No channel registered with specified handle (%d)", operation, handle);
        return kBadHandle;
    }
    return kOk;
}

// --- Control packets ---

std::uint32_t attemptsLeft() {
    std::uint32_t failures = port().passwordFailureCount();
    std::uint32_t left = failures < kAttempts ? kAttempts - failures : 0;
    return std::min(left, port().authFailuresLeft()) & 0xFF;
}

// AUTH_CHALLENGE or AUTH_FAILED into the answer buffer; a challenge with no
// attempts left goes out as AUTH_FAILED.
std::uint32_t buildAuth(const std::uint8_t* request, UsbMuxChannel& channel, std::uint8_t code) {
    std::uint8_t* answer = g.controlAnswerBuffer;
    // The request's 4-byte header gives the answer its handle and identifier; the code byte is
    // replaced below.
    std::memcpy(answer, request, 4);
    std::uint32_t left = attemptsLeft();
    answer[0] = (code == AUTH_CHALLENGE && left == 0) ? static_cast<std::uint8_t>(AUTH_FAILED) : code;
    // handleControlPacketSent reads this byte back after transmission, and a 0 in an AUTH_FAILED
    // has lasting effects there.
    answer[4] = static_cast<std::uint8_t>(left);
    answer[5] = 0;
    writeU16(answer + 6, 4);
    // A new challenge goes out with failures too, so the host can answer again without reopening
    // the channel.
    channel.authChallenge = port().authChallenge();
    writeU32(answer + 8, channel.authChallenge);
    return kAuthSize;
}

// Rebuilds the expected response as the SHA-1 of the 4 challenge bytes followed by the stored
// password hash. The password itself is not needed.
bool digestMatches(const std::uint8_t* given, std::uint32_t challenge) {
    std::uint8_t input[4 + kDigestSize];
    writeU32(input, challenge);
    std::uint8_t hash[kDigestSize];
    port().passwordHash(hash);
    std::memcpy(input + 4, hash, kDigestSize);
    std::uint8_t expected[kDigestSize];
    KovSHA1Hash(input, sizeof input, expected);
    std::uint8_t difference = 0;
    // Differences are collected over the whole digest with no early exit, so the time taken does
    // not show how many leading bytes were right.
    for (std::uint32_t i = 0; i < kDigestSize; ++i) {
        difference |= static_cast<std::uint8_t>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

// Handles one request from the host in three stages: the switch builds an answer and may record a
// notice, the receive buffer is queued again, then the answer is queued and the notice posted. The
// packet must lie in a buffer of at least kLongestControlRead bytes, because short packets are
// padded in place.
void handleControlPacket(std::uint8_t* packet, std::uint32_t length) {
    if (length < kLongestControlRead) {
        std::memset(packet + length, 0, kLongestControlRead - length);
    }
    const platform::ByteReader in(packet, std::max(length, kLongestControlRead));
    std::uint8_t* answer = g.controlAnswerBuffer;
    std::uint32_t answerLength = 0;
    std::uint8_t code = packet[0];
    std::uint8_t handle = packet[1];
    // Null when the host names a handle outside the table; the cases below must test it before
    // they use the channel.
    UsbMuxChannel* channel = handle < kChannelCount ? &g.channels[handle] : nullptr;
    std::uint32_t noticeEvent = 0;
    std::uint32_t noticeHandle = 0;

    // Copies the request's first 4 bytes, replaces the code and zeroes the rest. The size must be
    // at least 4, or size - 4 would wrap.
    auto echoHeader = [&](std::uint8_t answerCode, std::uint32_t size) {
        std::memcpy(answer, packet, 4);
        answer[0] = answerCode;
        std::memset(answer + 4, 0, size - 4);
        answerLength = size;
    };
    // The last step of both ways to open, with or without a password. Its callers have already
    // checked that channel is not null.
    auto opened = [&] {
        channel->state = kOpen;
        ++g.openChannelCount;
        echoHeader(OPEN_COMPLETE, 4);
        noticeEvent = USB_CHANNEL_OPENED;
        noticeHandle = handle;
    };

    bool failing = port().failureInProgress();
    if (length < 4) {
        // No control header: nothing to answer.
    } else if (failing && code != ECHO_REQUEST && code != RESET_REQUEST && code != INFO_REQUEST && code != OPEN_REQUEST) {
        // While a failure is in progress, requests other than echo, reset, info and open get this
        // fixed refusal and change no channel.
        answer[0] = FAILURE_REJECT;
        answer[1] = kNoChannel;
        answer[2] = 1;
        answer[3] = packet[3];
        answer[4] = answer[5] = 0;
        answerLength = kShortRejectSize;
    } else {
        switch (code) {
        case CODE_REJECT:
            MUX_LOG(1, "Received CODE_REJECT from the host (this should *never* happen!!!)");
            port().stopUsb();
            break;
        case ECHO_REQUEST:
            std::memmove(answer, packet, length);
            answer[0] = ECHO_REPLY;
            answerLength = std::max(length, 4u);
            break;
        case RESET_REQUEST:
            echoHeader(RESET_ACK, 4);
            break;
        case INFO_REQUEST: {
            // A packet too short to hold a type reads as 0 because of the padding.
            std::uint16_t type = in.u16At(6).value_or(0);
            std::memcpy(answer, packet, 4);
            answer[0] = INFO_REPLY;
            std::uint8_t* data = answer + 8;
            std::uint32_t dataLength = 0;
            switch (type) {
            case kInfoZeros:
                dataLength = 20;
                std::memset(data, 0, dataLength);
                break;
            case kInfoBootromMetrics:
                // The call with null supplies the size, which is capped so that the 8-byte header
                // and the data together stay within kMaxPacket.
                dataLength = std::min(port().bootromMetrics(nullptr), kMaxPacket - 8);
                if (dataLength == port().bootromMetrics(nullptr)) {
                    port().bootromMetrics(data);
                }
                break;
            case kInfoMetrics:
                dataLength = std::min(port().metrics(nullptr), kMaxPacket - 8);
                if (dataLength == port().metrics(nullptr)) {
                    port().metrics(data);
                }
                break;
            case kInfoPin: {
                std::uint8_t record[64] = {};
                port().deviceInfo(record);
                // The reply's first word is record byte 1 widened to 32 bits, the second is the
                // record's word at offset 4.
                writeU32(data, record[1]);
                writeU32(data + 4, platform::ByteReader(record, sizeof record).u32At(4).value_or(0));
                dataLength = 8;
                break;
            }
            case kInfoOne:
                writeU32(data, 1);
                dataLength = 4;
                break;
            default:
                // An unknown type is answered with type 0 and no data, a reply of 8 bytes.
                type = 0;
                break;
            }
            writeU16(answer + 4, static_cast<std::uint16_t>(dataLength));
            writeU16(answer + 6, type);
            // With kInfoZeros, for example, the reply is 8 + 20 = 28 bytes.
            answerLength = 8 + dataLength;
            break;
        }
        // Only a refusal is answered here. A request that passes moves the channel to kEst and
        // notifies the owner, whose later usbOpenChannel or usbCloseChannel sends the accept or
        // reject.
        case OPEN_REQUEST: {
            int found = findChannelByName(packet + 4);
            std::uint16_t reason = 0;
            if (found < 0) {
                MUX_LOG(0, "OPEN_REQUEST failed: Channel name not found");
                reason = kNameNotFound;
            } else if (g.channels[found].state != kDead) {
                MUX_LOG(0, "OPEN_REQUEST failed: Attempt to open already opened channel");
                reason = kAlreadyOpen;
            } else if (g.openChannelCount >= kOpenLimit) {
                MUX_LOG(0, "OPEN_REQUEST failed: 0x%x channels alread open.", g.openChannelCount);
                reason = kTooManyOpen;
            } else {
                MUX_LOG(0, "OPEN_REQUEST success.");
            }
            // During a failure no channel but the control channel can be opened; others are
            // reported as if their name did not exist.
            if (failing && found != 0) {
                reason = kNameNotFound;
            }
            if (reason != 0) {
                // The refusal repeats the request's header and name, 20 bytes, and puts the reason
                // behind them.
                std::memmove(answer, packet, 20);
                answer[0] = OPEN_REJECT;
                writeU16(answer + 20, reason);
                answerLength = kOpenRejectSize;
            } else {
                UsbMuxChannel& target = g.channels[found];
                target.openIdentifier = packet[3];
                target.state = kEst;
                noticeEvent = USB_CHANNEL_OPEN_REQUEST;
                noticeHandle = static_cast<std::uint32_t>(found);
            }
            break;
        }
        case OPEN_CONFIRM:
            // Accepted only after usbOpenChannel has sent OPEN_ACCEPT. A confirm in another state
            // is dropped without an answer.
            if (channel == nullptr || channel->state != kEst2) {
                break;
            }
            if (port().verifyPassword(nullptr)) {
                opened();
            } else {
                // A password is set, so the channel waits in kAuth until an AUTH_RESPONSE matches
                // the challenge sent here.
                channel->state = kAuth;
                answerLength = buildAuth(packet, *channel, AUTH_CHALLENGE);
            }
            break;
        case AUTH_RESPONSE: {
            if (channel == nullptr || channel->state != kAuth) {
                break;
            }
            // A digest of the wrong size is refused before any comparison, and the failure counts
            // stay as they are.
            if (in.u16At(6) != kDigestSize) {
                answerLength = buildAuth(packet, *channel, AUTH_FAILED);
                break;
            }
            // Asked again because the answer may have changed since the challenge went out.
            bool noPassword = port().verifyPassword(nullptr);
            if (noPassword || digestMatches(packet + 8, channel->authChallenge)) {
                if (!noPassword) {
                    std::uint8_t hash[kDigestSize];
                    port().passwordHash(hash);
                    port().verifyPassword(hash);
                }
                opened();
            } else {
                // Counted before buildAuth, which reads the remaining attempts for its answer. The
                // channel stays in kAuth, so the host may respond to the new challenge.
                port().countPasswordFailure();
                port().countAuthFailure();
                answerLength = buildAuth(packet, *channel, AUTH_FAILED);
            }
            break;
        }
        case CLOSE_REQUEST:
            if (channel == nullptr || channel->state == kDead) {
                echoHeader(CLOSE_REJECT, kShortRejectSize);
            } else {
                closeChannel(handle);
                // Posted after closeChannel, so the owner receives its discarded packets first and
                // the close last.
                notify(handle, USB_CHANNEL_CLOSED);
                echoHeader(CLOSE_ACK, 4);
            }
            break;
        case CLOSE_ACK:
        case CLOSE_REJECT:
            break;
        case QOS_REQUEST:
            echoHeader(QOS_REPLY, kQosReplySize);
            // An unknown handle is given a credit of 0.
            writeU32(answer + 4, channel != nullptr ? receiveCredit(*channel) : 0);
            break;
        default: {
            // The answer is the rejected packet behind a header of its own, cut
            // to the request's length.
            answerLength = std::clamp(length, 4u, kMaxData);
            // For a 12-byte request the answer is 12 bytes long: the new 4-byte header and the
            // first 8 bytes of the request.
            std::memmove(answer + 4, packet, answerLength - 4);
            answer[0] = CODE_REJECT;
            answer[1] = packet[1];
            answer[2] = packet[2];
            answer[3] = packet[3];
            break;
        }
        }
    }
    // Queued again only now because the switch reads the packet from this buffer. Without it the
    // control channel would have no receive buffer, and handlePacketReceived would drop the host's
    // next request.
    if (!enqueue(g.channels[0].rxQueue, g.controlRxBuffer, kMaxPacket)) {
        failure("Couldn't add generic Control Channel RX buffer");
    }
    if (answerLength > 0) {
        // The answer buffer serves every request and is queued by address:
        // a short answer about a channel goes out from that channel's own
        // copy, so answers for different channels queued behind a packet
        // still with the driver stay apart.
        std::uint8_t* queued = answer;
        if (channel != nullptr && answerLength <= kControlPacketSize) {
            std::memcpy(channel->controlAnswer, answer, answerLength);
            queued = channel->controlAnswer;
        }
        if (!queueControl(queued, answerLength)) {
            failure("Couldn't send MUX Control Channel Packet");
        }
    }
    // The owner is told after the answer is queued, so a control packet it causes in response goes
    // out behind that answer.
    if (noticeEvent != 0) {
        notify(noticeHandle, noticeEvent);
    }
    sendNextPacket();
}

// Carries out the steps that must wait until the host has been sent the answer. Resetting or
// wiping while handling the request would come before the reply had left.
void handleControlPacketSent(const std::uint8_t* packet, std::int32_t length) {
    if (length < 1) {
        return;
    }
    if (packet[0] == RESET_ACK) {
        port().stopUsb();
        MUX_LOG(1, "MUX: Calling RESET_DEVICE");
        // The host's reset request takes effect here, once RESET_ACK has been transmitted.
        port().initiateReset();
    } else if (packet[0] == AUTH_FAILED && length >= static_cast<std::int32_t>(kAuthSize) && packet[4] == 0) {
        // An AUTH_FAILED with 0 attempts left closes the channel and wipes the file system. The
        // handle comes from the packet, hence the range check before it is used.
        if (packet[1] < kChannelCount) {
            closeChannel(packet[1]);
        }
        port().wipeFileSystem();
    }
}

// The device address range check of receive buffers, in 64-bit arithmetic.
bool inMemoryRanges(std::uint32_t address, std::uint32_t length) {
    // The ranges are fetched on first use and kept until resetState.
    if (!g.rangesRead) {
        port().hardwareInfo(g.memoryRanges);
        g.rangesRead = true;
    }
    std::uint64_t start = address;
    // The 64-bit sum cannot wrap: 0xFFFFFF00 + 0x200 gives 0x100000100, which fails the range
    // test, where 32 bits would give 0x100 and might pass.
    std::uint64_t end = start + length;
    for (int range = 0; range < 2; ++range) {
        std::uint64_t rangeEnd = g.memoryRanges[2 * range];
        std::uint64_t rangeStart = g.memoryRanges[2 * range + 1];
        if (rangeStart <= start && end < rangeEnd) {
            return true;
        }
    }
    return false;
}

// The device address of a whole application buffer, or false when it is
// not inside the device arena.
bool toDevice(const void* buffer, std::uint32_t length, std::uint32_t& address) {
    const platform::DeviceArena& arena = platform::DeviceArena::global();
    // A length of 0 is tested as 1 byte, so the start address itself still has to lie in the
    // arena.
    if (buffer == nullptr || !arena.contains(buffer, std::max<std::size_t>(length, 1))) {
        return false;
    }
    address = arena.toDevice(buffer);
    return true;
}

} // namespace

// Clears the whole multiplexer state along with the change, so existing registrations and queued
// buffers are gone and channels must be registered again.
void setPort(UsbMuxPort* newPort) {
    g_port = newPort;
    resetState();
}

// --- Channel operations ---

std::uint32_t usbRegisterChannel(const char* name, int* handle, const ChannelParameters* params) {
    MUX_LOG(0, "MUX: UsbRegisterChannel called");
    std::size_t nameLength = name != nullptr ? strnlen(name, kNameSize) : 0;
    // A length equal to kNameSize means no terminator was found within the field. Stored names
    // therefore have at least one zero byte at the end.
    if (nameLength == 0 || nameLength >= kNameSize) {
        MUX_LOG(1, "UsbRegisterChannel: Invalid channel name");
        return kBadName;
    }
    for (const UsbMuxChannel& channel : g.channels) {
        if (isRegistered(channel) && std::strncmp(channel.name, name, kNameSize) == 0) {
            MUX_LOG(1, "UsbRegisterChannel: Channel already registered");
            return kBadHandle;
        }
    }
    if (params == nullptr || handle == nullptr) {
        MUX_LOG(1, "Invalid ChannelParameters variable length");
        return kBadParameters;
    }
    if (params->maxRb > kMaxBuffers || params->maxTb > kMaxBuffers) {
        MUX_LOG(1, "UsbRegisterChannel: Invalid maximum transmit or receive buffers (rcv: %d; trm: %d)",
                params->maxRb, params->maxTb);
        return kBadBufferCount;
    }
    if (params->version != kParametersVersion) {
        return kBadParameters;
    }
    if (params->length != sizeof(ChannelParameters)) {
        MUX_LOG(1, "Invalid ChannelParameters variable length");
        return kBadParameters;
    }
    for (std::uint32_t i = 1; i < kChannelCount; ++i) {
        UsbMuxChannel& channel = g.channels[i];
        if (isRegistered(channel)) {
            continue;
        }
        MUX_LOG(0, "MUX: Registering Channel %x", i);
        // Zero fill matters beyond the terminator, because the name is sent to the host as a whole
        // field.
        std::memset(channel.name, 0, kNameSize);
        std::memcpy(channel.name, name, nameLength);
        channel.ownerTask = port().currentTask();
        channel.option0Value = params->option0Value;
        channel.mtu = params->mtu;
        channel.maxTb = params->maxTb;
        channel.mru = params->mru;
        channel.maxRb = params->maxRb;
        *handle = static_cast<int>(i);
        return kOk;
    }
    MUX_LOG(1, "UsbRegisterChannel: Too many channels registered");
    return kTooManyChannels;
}

// Frees the slot for another registration. Only the owner task may do this, and a channel that is
// not dead is closed first.
std::uint32_t usbDeRegisterChannel(std::uint32_t handle) {
    MUX_LOG(0, "MUX: UsbDeRegisterChannel called");
    if (handle == 0 || handle >= kChannelCount) {
        MUX_LOG(1, "UsbDeRegisterChannel: Invalid channel handle (%d)", handle);
        return kBadHandle;
    }
    UsbMuxChannel& channel = g.channels[handle];
    if (!isRegistered(channel)) {
        MUX_LOG(1, "UsbDeRegisterChannel: No channel registered with specified handle (handle=%d)", handle);
        return kBadHandle;
    }
    std::uint8_t current = port().currentTask();
    if (current != channel.ownerTask) {
        MUX_LOG(1, "UsbDeRegisterChannel: Channel must be de-registered by owner task (owner=0x%x; current=0x%x)",
                channel.ownerTask, current);
        return kBadHandle;
    }
    // Must come before the name and owner are cleared: usbCloseChannel needs the name to accept
    // the handle, and the notices need the owner. The state test avoids the kWrongState that a
    // dead channel would return.
    if (channel.state != kDead && usbCloseChannel(handle) != kOk) {
        failure("UsbDeRegisterChannel: Unable to close an open channel");
    }
    MUX_LOG(0, "MUX: Deregistering channel %x", handle);
    std::memset(channel.name, 0, kNameSize);
    channel.ownerTask = 0;
    channel.option0Value = channel.mtu = channel.maxTb = channel.mru = channel.maxRb = 0;
    return kOk;
}

// The owner's consent to a pending OPEN_REQUEST. It sends OPEN_ACCEPT with the channel's limits;
// data can be sent only after the host has confirmed and passed the password check, when
// USB_CHANNEL_OPENED is posted.
std::uint32_t usbOpenChannel(std::uint32_t handle) {
    if (std::uint32_t result = checkHandle(handle, "UsbOpenChannel"); result != kOk) {
        return result;
    }
    UsbMuxChannel& channel = g.channels[handle];
    if (channel.state != kEst) {
        if (static_cast<std::int32_t>(handle) != g.quietChannel) {
            MUX_LOG(1, "UsbOpenChannel: Specified channel isn't ready to be opened (handle=%d; state=0x%x)", handle,
                    channel.state);
        }
        return kWrongState;
    }
    // Set before the accept is queued, because an OPEN_CONFIRM is ignored unless the channel is in
    // kEst2.
    channel.state = kEst2;
    MUX_LOG(0, "MUX: Opened Channel %x", handle);
    channel.rxSequence = -1;
    std::uint8_t* p = channel.controlPacket;
    p[0] = OPEN_ACCEPT;
    p[1] = static_cast<std::uint8_t>(handle);
    p[2] = 0;
    p[3] = channel.openIdentifier;
    std::memcpy(p + 4, channel.name, kNameSize);
    const std::uint16_t values[5] = {channel.option0Value, channel.mtu, channel.mru, channel.maxRb, channel.maxTb};
    for (int i = 0; i < 5; ++i) {
        // Option i takes 4 bytes from 20 + 4 * i: its index, a 16-bit value and a zero. Option 3,
        // maxRb, starts at byte 32.
        std::uint8_t* option = p + 20 + 4 * i;
        option[0] = static_cast<std::uint8_t>(i);
        writeU16(option + 1, values[i]);
        option[3] = 0;
    }
    if (!queueControl(p, kOpenAcceptSize)) {
        MUX_LOG(0, "MUX:  Channel %x NOT opened!!!", handle);
        channel.state = kEst;
        failure("MUX: control channel -- out of nodes");
    }
    sendNextPacket();
    return kOk;
}

// Does one of two things by state: refuses a request still waiting in kEst, or closes a channel
// that has been accepted. The refusal posts no notice, since the owner is the one that declined.
std::uint32_t usbCloseChannel(std::uint32_t handle) {
    if (std::uint32_t result = checkHandle(handle, "UsbCloseChannel"); result != kOk) {
        return result;
    }
    UsbMuxChannel& channel = g.channels[handle];
    if (channel.state == kDead) {
        MUX_LOG(1, "UsbCloseChannel: Channel cannot be closed from current state (handle=%d; state=0x%x)", handle,
                channel.state);
        return kWrongState;
    }
    MUX_LOG(0, "MUX: UsbCloseChannel %x", handle);
    std::int32_t previous = channel.state;
    std::uint8_t* p = channel.controlPacket;
    std::uint32_t length;
    if (previous == kEst) {
        channel.state = kDead;
        p[0] = OPEN_REJECT;
        p[1] = kNoChannel;
        p[2] = 0;
        p[3] = channel.openIdentifier;
        std::memcpy(p + 4, channel.name, kNameSize);
        writeU16(p + 20, kRefusedByApplication);
        length = kOpenRejectSize;
    } else {
        p[0] = CLOSE_REQUEST;
        p[1] = static_cast<std::uint8_t>(handle);
        p[2] = 1;
        p[3] = 0;
        length = 4;
        // Empties the queues and hands back unsent buffers first, so that the closed notice is the
        // last one of the session.
        closeChannel(handle);
        notify(handle, USB_CHANNEL_CLOSED);
    }
    if (!queueControl(p, length)) {
        MUX_LOG(0, "MUX:  Channel %x NOT Closed!", handle);
        channel.state = previous;
        failure("MUX: control channel -- out of nodes");
    }
    sendNextPacket();
    return kOk;
}

// The checks of a channel's state and queue that the application's
// operations make first and again, with interrupts disabled, right before
// they queue: the exports called in between are points where the
// multiplexer task may run and close the channel, and a buffer queued on a
// closed channel would come back in its next session.
std::uint32_t sendState(const UsbMuxChannel& channel, std::uint32_t handle) {
    if (channel.state != kOpen) {
        MUX_LOG(1, "UsbSendPacket: Specified channel isn't open (handle=%d; state=0x%x", handle, channel.state);
        return kWrongState;
    }
    return kOk;
}

std::uint32_t sendRoom(const UsbMuxChannel& channel) {
    // The packet with the driver is counted. With maxTb 2, one in transmission and one waiting, a
    // third is refused until handlePacketSent removes the first.
    if (channel.txQueue.count >= channel.maxTb) {
        MUX_LOG(1, "UsbSendPacket: Number of buffers is already equal to Max Transmit Buffers");
        return kBufferRefused;
    }
    return kOk;
}

// Buffers are taken from Est2 on: an application that accepted the channel
// adds them while the host may already be answering the password
// challenge, and a buffer refused then is credit the host never gets.
std::uint32_t receiveState(const UsbMuxChannel& channel, std::uint32_t handle) {
    // Relies on kDead and kEst being numbered below kEst2, with kAuth and kOpen above it.
    if (channel.state < kEst2) {
        MUX_LOG(1, "UsbAddReceiveBuffer: Channel is in invalid state for this call (handle=%d; state=0x%x)", handle,
                channel.state);
        return kWrongState;
    }
    return kOk;
}

std::uint32_t receiveRoom(const UsbMuxChannel& channel) {
    if (channel.rxQueue.count >= channel.maxRb) {
        MUX_LOG(1, "UsbAddReceiveBuffer: Number of buffers is already equal to Max Receive Buffers");
        return kBufferRefused;
    }
    return kOk;
}

// Queues the application's buffer without copying it. The owner must leave it untouched until
// USB_CHANNEL_TX_DONE or USB_CHANNEL_TX_DISCARDED returns it.
std::uint32_t usbSendPacket(std::uint32_t handle, void* buffer, std::uint32_t length) {
    if (std::uint32_t result = checkHandle(handle, "UsbSendPacket"); result != kOk) {
        return result;
    }
    UsbMuxChannel& channel = g.channels[handle];
    if (std::uint32_t result = sendState(channel, handle); result != kOk) {
        return result;
    }
    if (length > channel.mtu) {
        MUX_LOG(1, "UsbSendPacket: Buffer provided is larger than Max Transmit Unit");
        return kBufferRefused;
    }
    // Reported as success, but nothing is queued and no done notice will follow.
    if (length == 0) {
        MUX_LOG(1, "Why are you sending a 0 length packet?");
        return kOk;
    }
    if (std::uint32_t result = sendRoom(channel); result != kOk) {
        return result;
    }
    std::uint32_t address;
    // The device address is not used further here; the conversion serves as the test that the
    // whole buffer lies in the arena, which notices need later.
    if (!toDevice(buffer, length, address)) {
        MUX_LOG(1, "UsbSendPacket: Buffer is not in device memory");
        return kBufferRefused;
    }
    {
        Disabled off;
        if (std::uint32_t result = sendState(channel, handle); result != kOk) {
            return result;
        }
        if (std::uint32_t result = sendRoom(channel); result != kOk) {
            return result;
        }
        if (!enqueue(channel.txQueue, buffer, length)) {
            MUX_LOG(0, "MUX:  Channel %x packet not sent!", handle);
            failure("MUX: out of nodes");
            return kOk;
        }
    }
    sendNextPacket();
    return kOk;
}

// Lends a buffer for one incoming packet and tells the host its new credit. The buffer comes back
// with USB_CHANNEL_RX and must be added again to receive more, or the credit stops growing.
std::uint32_t usbAddReceiveBuffer(std::uint32_t handle, void* buffer, std::uint32_t length) {
    if (std::uint32_t result = checkHandle(handle, "UsbAddReceiveBuffer"); result != kOk) {
        return result;
    }
    UsbMuxChannel& channel = g.channels[handle];
    if (std::uint32_t result = receiveState(channel, handle); result != kOk) {
        return result;
    }
    // The host may send packets up to mru, so a smaller buffer could not take them all.
    if (length < channel.mru) {
        MUX_LOG(1, "UsbAddReceiveBuffer: Buffer provided is smaller than Max Receive Unit");
        return kBufferRefused;
    }
    if (std::uint32_t result = receiveRoom(channel); result != kOk) {
        return result;
    }
    // The length test is still needed when mru is 0, since a length of 0 passes the check above.
    if (buffer == nullptr || length == 0) {
        MUX_LOG(1, "UsbAddReceiveBuffer: Invalid buffer pointer or size");
        return kBufferRefused;
    }
    std::uint32_t address = 0;
    if (!toDevice(buffer, length, address) || !inMemoryRanges(address, length)) {
        MUX_LOG(0, "MUX: Apps attempted to add buffer 0x%X, length 0x%X",
                address != 0 ? address : static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer)),
                length);
        return kBufferRefused;
    }
    {
        Disabled off;
        if (std::uint32_t result = receiveState(channel, handle); result != kOk) {
            return result;
        }
        if (std::uint32_t result = receiveRoom(channel); result != kOk) {
            return result;
        }
        if (!enqueue(channel.rxQueue, buffer, length)) {
            MUX_LOG(0, "MUX:  Channel %x -- receive buffer not added!", handle);
            failure("MUX: out of nodes");
            return kOk;
        }
    }
    // The reply has a buffer of its own: an OPEN_ACCEPT still queued in
    // controlPacket must not be overwritten before it is sent. Replies
    // queued behind each other share it and carry the latest credit.
    std::uint8_t* p = channel.qosReply;
    p[0] = QOS_REPLY;
    p[1] = static_cast<std::uint8_t>(handle);
    p[2] = 1;
    p[3] = 0;
    writeU32(p + 4, receiveCredit(channel));
    if (!queueControl(p, kQosReplySize)) {
        MUX_LOG(0, "MUX:  QOS Reply not sent -- out of nodes!");
        failure("MUX: control channel out of nodes");
    }
    sendNextPacket();
    return kOk;
}

std::uint32_t usbGetBufferInfo(std::uint32_t handle, int* txCount, int* rxCount) {
    if (std::uint32_t result = checkHandle(handle, "UsbGetBufferInfo"); result != kOk) {
        return result;
    }
    const UsbMuxChannel& channel = g.channels[handle];
    if (channel.state != kOpen) {
        if (static_cast<std::int32_t>(handle) != g.quietChannel) {
            MUX_LOG(1, "UsbGetBufferInfo: Specified channel isn't open (handle=%d; state=0x%x)", handle,
                    channel.state);
        }
        return kWrongState;
    }
    if (txCount != nullptr) {
        *txCount = static_cast<int>(channel.txQueue.count);
    }
    if (rxCount != nullptr) {
        *rxCount = static_cast<int>(channel.rxQueue.count);
    }
    return kOk;
}

// Works in any state, as it returns what was registered and not what was agreed with the host.
std::uint32_t usbGetChannelParameters(std::uint32_t handle, ChannelParameters* out) {
    if (std::uint32_t result = checkHandle(handle, "UsbGetChannelParameters"); result != kOk) {
        return result;
    }
    if (out == nullptr) {
        return kBadParameters;
    }
    const UsbMuxChannel& channel = g.channels[handle];
    out->version = kParametersVersion;
    out->length = sizeof(ChannelParameters);
    out->option0Value = channel.option0Value;
    out->mtu = channel.mtu;
    out->maxTb = channel.maxTb;
    out->mru = channel.mru;
    out->maxRb = channel.maxRb;
    return kOk;
}

std::uint32_t usbRedirectedPasswordChallenge(std::uint32_t, std::uint32_t) { return 0; }

std::uint32_t usbGetChannelName(std::uint32_t handle, char* name) {
    // The control channel is allowed here, once usbMuxOn has given it a name.
    if (std::uint32_t result = checkHandle(handle, "UsbGetChannelName", true); result != kOk) {
        return result;
    }
    if (name == nullptr) {
        MUX_LOG(1, "UsbGetChannelName: Invalid channelName buffer");
        return kBadParameters;
    }
    // Copies the whole field, so the caller's buffer must hold kNameSize bytes.
    std::memcpy(name, g.channels[handle].name, kNameSize);
    return kOk;
}

// There is room for one quiet channel: a second call replaces the first, and a flag of 0 ends the
// silence whatever handle is passed.
void stopUsbMessages(std::uint32_t flag, std::uint32_t handle) {
    g.quietChannel = flag != 0 ? static_cast<std::int32_t>(handle) : -1;
}

// --- Driven by the multiplexer task ---

void usbMuxOn() {
    UsbMuxChannel& control = g.channels[0];
    // A control channel that the host closed keeps its queues until now.
    void* buffer;
    std::int32_t length;
    // Left in place, old answers would be sent first and the shared receive buffer would be queued
    // twice.
    while (dequeue(control.txQueue, buffer, length)) {
    }
    while (dequeue(control.rxQueue, buffer, length)) {
    }
    std::memset(control.name, 0, kNameSize);
    std::memcpy(control.name, kControlChannelName, sizeof kControlChannelName);
    control.ownerTask = 0;
    if (!enqueue(control.rxQueue, g.controlRxBuffer, kMaxPacket)) {
        failure("Couldn't add generic Control Channel RX buffer");
    }
    control.mtu = control.mru = static_cast<std::uint16_t>(kMaxPacket);
    control.state = kOpen;
    g.openChannelCount = 1;
    g.lastTxChannel = -1;
    g.txIdle = true;
    MUX_LOG(0, "MUX: Usbmux turned on");
    MUX_LOG(0, "MUX: Starting a UsbRead");
    startRead();
}

// Closes locally and sends the host nothing. Application channels stay registered, so their names
// can be requested again after the next usbMuxOn.
void usbMuxOff() {
    closeChannel(0);
    MUX_LOG(0, "MUX: Turning UsbMuxOff");
    for (std::uint32_t i = 1; i < kChannelCount; ++i) {
        if (g.channels[i].state != kDead) {
            closeChannel(i);
            notify(i, USB_CHANNEL_CLOSED);
        }
    }
}

// Byte 0 of the header is the channel and the 16-bit value at offset 2 is the total length, header
// included. A packet with a bad length, for a channel that is not open, or with no buffer large
// enough is dropped without a notice; the next read starts in every case.
void handlePacketReceived() {
    const std::uint8_t* packet = g.usbReadBuffer;
    std::uint32_t received = std::min(port().bytesReceived(), kMaxPacket);
    std::uint32_t handle = packet[0];
    // A read too short for the length field gives 0, which fails the test against kHeaderSize
    // below.
    std::uint32_t total = platform::ByteReader(packet, received).u16At(2).value_or(0);
    if (handle < kChannelCount && total >= kHeaderSize && total <= received) {
        std::uint32_t length = total - kHeaderSize;
        UsbMuxChannel& channel = g.channels[handle];
        void* buffer;
        std::int32_t bufferLength;
        if (peek(channel.rxQueue, buffer, bufferLength) && channel.state == kOpen &&
            length <= static_cast<std::uint32_t>(bufferLength)) {
            std::memcpy(buffer, packet + kHeaderSize, length);
            if (!dequeue(channel.rxQueue, buffer, bufferLength)) {
                MUX_LOG(1, "MUX: RxQueueing error -- attempting USB_PACKET_RECEIVED on bad channel (%d)", handle);
                failure("MUX: RxQueueing error");
            } else if (handle == 0) {
                handleControlPacket(static_cast<std::uint8_t*>(buffer), length);
            } else {
                // The sequence goes up by one as the queue goes down by one, so the credit the
                // host holds stays the same until a buffer is added.
                ++channel.rxSequence;
                notify(handle, USB_CHANNEL_RX, length, buffer);
            }
        }
    }
    // Must come last, because the next read overwrites usbReadBuffer, from which the packet was
    // copied above.
    startRead();
}

// Finishes the packet that sendNextPacket started: takes it off the queue, returns it to its owner
// or acts on it if it was a control packet, then starts the next.
void handlePacketSent() {
    std::int32_t last = g.lastTxChannel;
    // A channel closed during the transmission has already emptied its queue and reported the
    // buffer as discarded, so there is nothing to remove.
    if (last >= 0 && last < kChannelCount && g.channels[last].state == kOpen) {
        UsbMuxChannel& channel = g.channels[last];
        void* buffer;
        std::int32_t length;
        if (!dequeue(channel.txQueue, buffer, length)) {
            MUX_LOG(1, "MUX: TxQueueing error -- attempting USB_PACKET_SENT on bad channel (%d)", last);
            failure("MUX: TxQueueing error");
        } else if (last == 0) {
            handleControlPacketSent(static_cast<const std::uint8_t*>(buffer), length);
        } else {
            notify(static_cast<std::uint32_t>(last), USB_CHANNEL_TX_DONE, static_cast<std::uint32_t>(length), buffer);
        }
    }
    // Set even when nothing was dequeued; otherwise one closed channel would stop transmission on
    // the others.
    g.txIdle = true;
    sendNextPacket();
}

// --- The "USB port information" engineering screen ---

namespace {

// Fixed lines ahead of the channel list: items 0 to 2 are values, 3 is blank and 4 holds the
// column titles.
constexpr std::uint32_t kScreenItems = 5;
constexpr std::uint32_t kHeadingFlag = 0x20;
// The USB power state: nothing in the system changes it.
constexpr std::uint8_t kPowerState = 8;

std::uint32_t recordWord(const void* record, int index) {
    std::uint32_t value;
    // Copied bytewise, so the record needs no particular alignment.
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + 4 * index, 4);
    return value;
}

void setRecordWord(void* record, int index, std::uint32_t value) {
    std::memcpy(static_cast<std::uint8_t*>(record) + 4 * index, &value, 4);
}

std::uint32_t registeredCount() {
    return static_cast<std::uint32_t>(std::count_if(std::begin(g.channels), std::end(g.channels), isRegistered));
}

std::int32_t portScreenInfo(void* info) {
    // With the control channel and two applications registered this gives 5 + 3 = 8 items,
    // numbered 0 to 7.
    setRecordWord(info, eng_screens::screen_info::kCount, kScreenItems + registeredCount());
    return eng_screens::kDone;
}

std::int32_t portItemInfo(const void* reference, void* out) {
    if (reference == nullptr || out == nullptr) {
        return eng_screens::kBadArgument;
    }
    std::uint32_t index = recordWord(reference, eng_screens::reference::kIndex);
    setRecordWord(out, 0, index == 3 || index == 4 ? kHeadingFlag : 0);
    setRecordWord(out, 1, 0);
    setRecordWord(out, 2, 0);
    return eng_screens::kDone;
}

const char* powerName(std::uint8_t state) {
    switch (state) {
    case 1: return "Charge Power";
    case 2: return "Boot Power";
    case 4: return "No Power";
    case 8: return "Suspend Power";
    case 12: return "Invalid State";
    case 16: return "Adapter Power";
    case 247: return "Clear Suspend Power";
    default: return nullptr;
    }
}

const char* stateName(std::int32_t state) {
    // Indexed by the state number, so the order must follow the state constants, with kOpen last.
    static const char* const names[] = {"Dead", "Est", "Est2", "Auth", "AuthNoUI", "Open"};
    return state >= 0 && state <= kOpen ? names[state] : nullptr;
}

// Writes the text of one item into a buffer named by a device address in the record. The reference
// gives the item index and, in word 3, the column: 0 for the left, other values for the right.
std::int32_t portItemData(const void* reference, void* record) {
    if (reference == nullptr || record == nullptr) {
        return eng_screens::kBadArgument;
    }
    std::uint32_t address = recordWord(record, eng_screens::text_buffer::kBuffer);
    auto size = static_cast<std::int32_t>(recordWord(record, eng_screens::text_buffer::kSize));
    const platform::DeviceArena& arena = platform::DeviceArena::global();
    // Size is signed here, so a huge value turns negative and is refused. The whole buffer must
    // lie in the arena before the address becomes a pointer.
    if (address == 0 || size <= 0 || !arena.containsDevice(address, static_cast<std::size_t>(size))) {
        return eng_screens::kBadArgument;
    }
    char* text = static_cast<char*>(arena.toPointer(address));
    std::uint32_t index = recordWord(reference, eng_screens::reference::kIndex);
    std::uint32_t column = recordWord(reference, 3);
    switch (index) {
    case 0:
        return KovSprintf(text, size, "Connected: %s", port().isConnected() ? "true" : "false");
    case 1:
        return KovSprintf(text, size, "Cur Address: 0x%04x", port().usbAddress());
    case 2:
        if (const char* name = powerName(kPowerState)) {
            return KovSprintf(text, size, "Power: %s", name);
        }
        return KovSprintf(text, size, "Power: Unknown (%d)", kPowerState);
    case 4:
        return KovSprintf(text, size, column == 0 ? "Handle  State      Name" : "MRU    maxRb  MTU    maxTb");
    default:
        break;
    }
    // Items 5 on: the registered channels in table order.
    std::uint32_t wanted = index >= kScreenItems ? index - kScreenItems : kChannelCount;
    // Counts down over registered channels: item 6 gives wanted 1, which skips the first one and
    // shows the second. Item 3 starts at kChannelCount, which cannot reach 0 in the loop, so it
    // ends as empty text.
    for (std::uint32_t handle = 0; handle < kChannelCount; ++handle) {
        const UsbMuxChannel& channel = g.channels[handle];
        if (!isRegistered(channel) || wanted-- != 0) {
            continue;
        }
        if (column != 0) {
            return KovSprintf(text, size, "%4d   %3d      %4d   %3d", channel.mru, channel.maxRb, channel.mtu,
                              channel.maxTb);
        }
        // The state name padded with blanks to 10 characters.
        char state[24];
        if (const char* name = stateName(channel.state)) {
            KovSprintf(state, sizeof state, "%s", name);
        } else {
            KovSprintf(state, sizeof state, "?? (%d)", channel.state);
        }
        std::size_t length = std::strlen(state);
        for (; length < 10; ++length) {
            state[length] = ' ';
        }
        state[length] = '\0';
        // One byte longer than the stored field, so the copy ends in a zero whatever the field
        // holds.
        char name[kNameSize + 1] = {};
        std::memcpy(name, channel.name, kNameSize);
        return KovSprintf(text, size, "%3d     %s%s", handle, state, name);
    }
    text[0] = '\0';
    return 0;
}

constexpr eng_screens::Screen kPortScreen{kScreenItems, {0, 2, 0}, &portScreenInfo, &portItemInfo, &portItemData,
                                          nullptr,      nullptr,   "USB port information"};

} // namespace

std::uint32_t portInfoScreen() {
    // A function-local static is initialised once, so the screen is registered on the first call
    // and later calls return the same token.
    static const std::uint32_t token = eng_screens::registerScreen(&kPortScreen);
    return token;
}

std::int32_t channelState(std::uint32_t handle) {
    // A handle outside the table reads as a dead channel, not as an error.
    return handle < kChannelCount ? g.channels[handle].state : kDead;
}

} // namespace tarnel::usb_mux
