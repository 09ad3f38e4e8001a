/*
 * Plays the USB host and the device services against the multiplexer, with one slot for the posted
 * read and one for the packet being sent. usbRead keeps a pointer to the multiplexer's request
 * until writeRaw fills its buffer and calls handlePacketReceived; usbSend stores a copy of the
 * outgoing packet until take hands it to the test and calls handlePacketSent. Both slots are
 * emptied before those calls, because the multiplexer may refill them from inside. The constructor
 * installs the object as the port and the destructor removes it, so it must outlive every
 * multiplexer call made through it.
 */
#include "ScriptedHost.h"

#include "api/Exports.h"
#include "platform/DeviceArena.h"

#include <algorithm>
#include <cstring>

namespace tarnel::usb_mux::testing {

Bytes control(std::uint8_t code, std::uint8_t channel, std::uint8_t flag, std::uint8_t id, const Bytes& body) {
    Bytes packet{code, channel, flag, id};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

Bytes openRequest(const std::string& name, std::uint8_t id) {
    Bytes body(kNameSize, 0);
    // Shorter names are padded with zeros and longer ones cut at 16 bytes, so a name of 16
    // characters goes out without a terminating zero.
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), kNameSize), body.begin());
    return control(OPEN_REQUEST, kNoChannel, 0, id, body);
}

Bytes authDigest(std::uint32_t challenge, const std::array<std::uint8_t, kDigestSize>& hash) {
    std::uint8_t input[4 + kDigestSize];
    // The hashed input is 24 bytes: the challenge in little-endian order, then the 20 bytes of the
    // hash.
    writeU32(input, challenge);
    std::copy(hash.begin(), hash.end(), input + 4);
    Bytes digest(kDigestSize);
    KovSHA1Hash(input, sizeof input, digest.data());
    return digest;
}

Bytes authResponse(std::uint8_t channel, const Bytes& digest, std::uint16_t digestLength) {
    Bytes body(4, 0);
    // The stated length is independent of the digest's real size, so a test can claim 19 bytes
    // while sending 20.
    writeU16(body.data() + 2, digestLength);
    body.insert(body.end(), digest.begin(), digest.end());
    return control(AUTH_RESPONSE, channel, 0, 0x44, body);
}

std::uint8_t* deviceBuffer(std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(platform::DeviceArena::global().allocate(size));
    // A recognisable fill lets a test see which bytes the multiplexer has left alone.
    std::memset(p, 0xEE, size);
    return p;
}

ScriptedHost::ScriptedHost() {
    // A hash of twenty 0xFF bytes stands for "no password"; hasPassword looks for one byte that
    // differs.
    hash.fill(0xFF);
    setPort(this);
}

ScriptedHost::~ScriptedHost() { setPort(nullptr); }

void ScriptedHost::setPassword(std::uint8_t fill) { hash.fill(fill); }

bool ScriptedHost::hasPassword() const {
    return std::any_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b != 0xFF; });
}

bool ScriptedHost::write(std::uint8_t channel, const Bytes& data) {
    Bytes packet(kHeaderSize);
    writeHeader(packet.data(), channel, static_cast<std::uint32_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    return writeRaw(packet);
}

bool ScriptedHost::writeRaw(const Bytes& bytes) {
    if (read_ == nullptr) {
        return false;
    }
    UsbReadRequest* request = read_;
    // Cleared before the packet is reported, because the multiplexer can post its next read from
    // inside that call; clearing afterwards would lose it.
    read_ = nullptr;
    // A packet longer than the posted read is cut to the read's length, and bytesReceived then
    // reports the shortened count.
    received_ = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), request->length));
    if (received_ > 0) {
        std::memcpy(request->buffer, bytes.data(), received_);
    }
    handlePacketReceived();
    return true;
}

std::optional<Bytes> ScriptedHost::take() {
    std::optional<Bytes> packet = std::move(inFlight_);
    // Moving from an optional leaves it holding a value, so it is emptied explicitly. Without
    // this, usbSend would record a second packet when the next one follows during
    // handlePacketSent.
    inFlight_.reset();
    if (packet) {
        handlePacketSent();
    }
    return packet;
}

std::vector<Bytes> ScriptedHost::takeAll() {
    std::vector<Bytes> all;
    while (auto packet = take()) {
        all.push_back(std::move(*packet));
    }
    return all;
}

std::vector<Notice> ScriptedHost::takeNotices() {
    std::vector<Notice> taken = std::move(notices);
    notices.clear();
    return taken;
}

void ScriptedHost::usbRead(UsbReadRequest& request) {
    ++readsStarted;
    read_ = &request;
}

void ScriptedHost::usbSend(UsbSendRequest& request) {
    if (inFlight_) {
        // The clash is recorded for the test to check, and the newer packet then replaces the
        // older one.
        failures.push_back("second packet handed to the driver");
    }
    Bytes packet(static_cast<const std::uint8_t*>(request.header),
                 static_cast<const std::uint8_t*>(request.header) + request.headerLength);
    const auto* data = static_cast<const std::uint8_t*>(request.data);
    packet.insert(packet.end(), data, data + request.dataLength);
    inFlight_ = std::move(packet);
}

void ScriptedHost::post(std::uint8_t target, const std::uint32_t (&words)[7]) {
    Notice notice{target, {}};
    std::copy(std::begin(words), std::end(words), notice.words.begin());
    notices.push_back(notice);
}

void ScriptedHost::catastrophicFailure(const char* text, int code) {
    failures.push_back(std::string(text) + " (" + std::to_string(code) + ")");
}

bool ScriptedHost::verifyPassword(const std::uint8_t* given) {
    // A null hash asks whether the device has no password; neither counter changes on this path.
    if (given == nullptr) {
        return !hasPassword();
    }
    if (std::equal(hash.begin(), hash.end(), given)) {
        passwordFailures = 0;
        authFailures = 0;
        return true;
    }
    ++passwordFailures;
    return false;
}

void ScriptedHost::passwordHash(std::uint8_t (&out)[kDigestSize]) { std::copy(hash.begin(), hash.end(), out); }

void ScriptedHost::deviceInfo(std::uint8_t (&record)[64]) {
    std::memset(record, 0, sizeof record);
    record[1] = radio;
    writeU32(record + 4, pin);
}

void ScriptedHost::hardwareInfo(std::uint32_t (&record)[4]) {
    // Gives the test's hook a chance to run in the middle of an application's call, before the
    // ranges are returned.
    safePoint();
    ++hardwareInfoReads;
    std::copy(std::begin(ranges), std::end(ranges), record);
}

std::uint32_t ScriptedHost::bootromMetrics(void* buffer) {
    if (buffer != nullptr) {
        std::memset(buffer, 0xB0, 436);
    }
    return 436;
}

std::uint32_t ScriptedHost::metrics(void* buffer) {
    if (buffer != nullptr) {
        std::memset(buffer, 0x3E, 312);
    }
    return 312;
}

} // namespace tarnel::usb_mux::testing
