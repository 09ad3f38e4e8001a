/*
 * Serves a desktop that lists, fetches, loads and deletes modules and groups over a serial
 * channel. After connecting and passing the password handshake, the session handles one request at
 * a time until a handler returns false. The port below it frames each packet as a 4-byte header,
 * payload and CRC, and keeps the last one sent for repeats. Handlers return true while the
 * conversation can go on, even after refusing a request, and false when it must end. Incoming
 * packets share one header and payload buffer, so arguments are decoded before the next read. What
 * the caller must act on afterwards gathers in the outcome.
 */
#include "jvm/host/SerialLoader.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/host/CodFile.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/GroupStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/DeviceNatives.h"

#include <TarnelExports.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace tarnel::jvm {

namespace {

constexpr const char* kPrefix = "loader: ";
// The only rates that switchRate accepts; any other is refused before the channel is touched.
constexpr std::uint32_t kRates[] = {1382400, 921600, 691200, 460800, 345600, 230400, 115200, 28800, 21600, 9600};
constexpr std::uint32_t kPasswordHashBytes = 20;

// Numbers inside payloads are big-endian, while the length and CRC that writePacket adds around
// them go out low byte first.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A reply payload of big-endian numbers and texts, bounded by the send buffer.
class Reply {
public:
    // Keeps only the low 16 bits of the value.
    bool u16(std::uint32_t v) { return put({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); }
    bool u32(std::uint32_t v) {
        return put({static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    bool bytes(const void* p, std::uint32_t n) {
        // size_ never exceeds the capacity, so the subtraction cannot wrap. A field that does not
        // fit is left out whole, which lets the list replies stop at the first refusal and still
        // send complete entries.
        if (n > kLoaderPayloadBytes - size_) return false;
        std::memcpy(buffer_ + size_, p, n);
        size_ += n;
        return true;
    }
    const std::uint8_t* data() const { return buffer_; }
    std::uint32_t size() const { return size_; }

private:
    bool put(std::initializer_list<std::uint8_t> b) { return bytes(b.begin(), static_cast<std::uint32_t>(b.size())); }
    std::uint8_t buffer_[kLoaderPayloadBytes] = {};
    std::uint32_t size_ = 0;
};

// A password check with the 20-byte hash the desktop sends; the hash itself
// is never printed.
bool verifyPasswordHash(const std::uint8_t* hash) { return KovVerifyPassword(const_cast<std::uint8_t*>(hash)) != 0; }

// Whether the handle names an active module of the store (the desktop's
// numbers are checked against the store, never taken as records).
bool activeModule(std::uint32_t handle) {
    if (handle == 0) return false;
    for (std::uint32_t h = cmmFirstModule(true); h != 0; h = cmmNextModule(h, true))
        if (h == handle) return true;
    return false;
}

// The module's bytes as a ".cod" file holds them: the code record with the
// store's two record words as in a file, the data section, the trailers.
struct ModuleParts {
    std::vector<std::uint8_t> code, section, trailers;
    std::uint32_t total() const { return static_cast<std::uint32_t>(code.size() + section.size() + trailers.size()); }
};

// Copies the parts out of the store. The code record names its data record in the word at offset
// 28, and the first 8 bytes of that data record are left out. False when either record is absent
// or too short for the offsets read here.
bool moduleParts(std::uint32_t handle, ModuleParts& out) {
    std::uint32_t codeSize = 0, dataSize = 0;
    const std::uint8_t* code = cmmRecordBytes(handle, &codeSize);
    if (!code || codeSize < kCodHeaderBytes) return false;
    const std::uint8_t* data = cmmRecordBytes(cmmRecordWord(handle, 28), &dataSize);
    if (!data || dataSize < 8) return false;
    out.code.assign(code, code + codeSize);
    // Both record words, bytes 28 to 35, become 0xFF in the copy only; the stored record keeps its
    // links.
    std::memset(out.code.data() + 28, 0xFF, 8);
    // The section size stated in the header is capped by what the data record holds. With 108 data
    // bytes and a stated 60, the section gets 60 and the trailers 40; a stated 200 gives 100 and
    // no trailers.
    const std::uint32_t sectionSize = std::min<std::uint32_t>(rdU16(code + 40), dataSize - 8);
    out.section.assign(data + 8, data + 8 + sectionSize);
    out.trailers.assign(data + 8 + sectionSize, data + dataSize);
    return true;
}

// Aborted ends the transfer but keeps the session; Lost ends both.
enum class Step { Done, Aborted, Lost };

// Holds the state of one conversation. The port and the outcome are references, so both must
// outlive it.
class Session {
public:
    Session(LoaderPort& port, VmThread* thread, LoaderOutcome& outcome)
        : port_(port), thread_(thread), out_(outcome) {}

    bool handshake();
    // One request; false when the session ends.
    bool request();

private:
    bool status(std::uint8_t type, std::uint8_t second = 0) { return port_.sendStatus(type, second); }
    bool reply(const Reply& r) { return port_.writePacket(loader::kOk, 0, r.data(), r.size()); }
    // Answers a packet that does not fit the transfer under way. Unlike sendError it does not
    // flush the input itself, and the transfer goes on.
    bool wrongRequest() { return status(loader::kError, loader::kErrorLength); }
    std::string payloadName(std::uint32_t length) const;
    // A reply of the one handle, or 105 for none.
    bool handleReply(std::uint32_t handle);

    bool putModule(std::uint32_t size, std::uint32_t flags);
    bool commit(std::uint32_t module, std::uint32_t flags);
    bool deleteModule(std::uint32_t handle, bool mayDefer);
    bool moduleInfo(std::uint32_t handle);
    bool dependencyNames(std::uint32_t handle);
    bool getModule(std::uint32_t handle);
    Step stream(std::span<const std::uint8_t> part);
    bool listModules();
    bool findModule(std::uint32_t length);
    bool eventLogText(std::uint32_t index);
    bool switchRate(std::uint32_t rate);
    bool deviceInformation();
    bool findGroup(std::uint32_t length);
    bool getGroup(std::uint32_t group);
    bool putGroup(std::uint32_t size);
    // Receives `size` bytes in chunks, each handed to `take` at its offset;
    // Lost when the link failed, Aborted when the desktop gave up.
    template <typename Take>
    Step receiveChunks(std::uint32_t size, Take take);
    bool metrics(bool bootrom);

    LoaderPort& port_;
    // Handed to the module store for commits and deletions; null once a request has deleted all
    // modules or the persistent objects.
    VmThread* thread_;
    LoaderOutcome& out_;
    LoaderPacketHeader header_;
    // Overwritten by each readPacket, the ones inside transfers included. Nothing marks where the
    // text in it ends, so its length must come from header_.
    std::uint8_t payload_[kLoaderPayloadBytes] = {};
};

bool Session::handshake() {
    // A first packet other than the hello ends the session without an answer.
    if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes) || header_.type != loader::kHello) return false;
    // When the check succeeds with no password given, the desktop is not asked for one.
    if (JvmVerifyPassword(nullptr)) return status(loader::kPasswordAccepted);
    for (;;) {
        const std::uint32_t count = JvmPasswordFailureCount(), limit = JvmPasswordFailureLimit();
        // With a limit of 10 and 3 failures the desktop is told 7. The count travels in one byte,
        // hence the cap at 255; at or above the limit it is 0, which also avoids a wrapped
        // subtraction.
        const std::uint8_t left = static_cast<std::uint8_t>(count >= limit ? 0 : std::min<std::uint32_t>(limit - count, 255));
        if (!port_.writePacket(loader::kAttemptsLeft, 0, &left, 1)) return false;
        // The 0 has already gone out, so the desktop learns that no attempts are left before the
        // wipe starts.
        if (count >= limit) JvmWipeDevice(thread_);
        if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes)) return false;
        if (header_.type == loader::kGiveUp) {
            status(loader::kOk);
            return false;
        }
        // The length is tested first because the check takes only a pointer and needs all 20 bytes
        // to have arrived. Any other packet, or a wrong hash, leads round the loop to a fresh
        // count of attempts.
        if (header_.type == loader::kPassword && header_.length == kPasswordHashBytes && verifyPasswordHash(payload_))
            return status(loader::kPasswordAccepted);
    }
}

bool Session::request() {
    if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes)) return false;
    const std::uint32_t length = header_.length;
    // The payload length each request needs; -1: any (checked by the request).
    int need = 0;
    // Lengths are settled before the dispatch so that the be16 and be32 calls below read only
    // bytes that belong to this packet. A new request type needs an entry both here and in the
    // second switch.
    switch (header_.type) {
    case 0: case 106: case 107: case 109: case 113: case 114: case 115: case 120: case 121: case 130: need = 0; break;
    case 105: case 123: case 110: case 111: case 125: case 116: case 126: case 127: case 132: case 134: need = 2; break;
    case 102: case 103: case 124: case 129: case 133: need = 4; break;
    case 112: need = 1; break;
    // Name lookups vary in length; findModule and findGroup apply their own limit.
    case 128: case 131: need = -1; break;
    default:
        JvmPrintf(false, "%sunknown request: %d\n", kPrefix, header_.type);
        return status(loader::kUnknownRequest);
    }
    if (need >= 0 && length != static_cast<std::uint32_t>(need)) return port_.sendError(loader::kErrorLength);

    switch (header_.type) {
    case 0: return port_.resendLast();
    case 102: return switchRate(be32(payload_));
    // Bit 0x10 of the header's second byte becomes flag 2 of the later commit.
    case 103: return putModule(be32(payload_), (header_.second & 0x10) ? 2 : 0);
    case 105: return deleteModule(be16(payload_), false);
    case 123: return deleteModule(be16(payload_), true);
    case 106:
    case 107:
        if (header_.type == 106) vmDeleteAllModules();
        else vmDeletePersistentObjects();
        out_.resetNeeded = true;
        // Commits and deletions later in this session run without a thread.
        thread_ = nullptr;
        return status(loader::kOk);
    case 109: return listModules();
    case 110:
    case 125: return moduleInfo(be16(payload_));
    case 111: return dependencyNames(be16(payload_));
    case 112:
        JvmSetDebugMode(payload_[0] != 0);
        return status(loader::kOk);
    case 114: return status(loader::kOk);
    case 115: {
        Reply r;
        r.u32(vmEventLogCount());
        return reply(r);
    }
    case 116: return eventLogText(be16(payload_));
    case 124: {
        // Widened before multiplying, since 32 bits of milliseconds last only about 49 days:
        // 4,294,968 seconds already give 4,294,968,000, past the 32-bit limit.
        const std::uint64_t ms = std::uint64_t{be32(payload_)} * 1000;
        KovSetUTCTime(static_cast<std::uint32_t>(ms), static_cast<std::uint32_t>(ms >> 32));
        return status(loader::kOk);
    }
    case 126: return getModule(be16(payload_));
    case 127: {
        // Only checks a handle: an active one is echoed back, any other gets the no-such-module
        // status.
        const std::uint32_t module = be16(payload_);
        if (!activeModule(module)) return status(loader::kNoSuchModule);
        Reply r;
        r.u16(module);
        return reply(r);
    }
    case 128: return findModule(length);
    case 113: return deviceInformation();
    case 120:
    case 121: return metrics(header_.type == 121);
    case 129:
        RadioOnOff(be32(payload_));
        return status(loader::kOk);
    case 130: {
        Reply r;
        // Lists as many groups as one packet holds; the rest are dropped without a sign in the
        // reply.
        for (std::uint32_t g = cmgFirstGroup(); g != 0; g = cmgNextGroup(g))
            if (!r.u16(g)) break;
        return reply(r);
    }
    case 131: return findGroup(length);
    case 132: return getGroup(be16(payload_));
    case 133: return putGroup(be32(payload_));
    case 134: return status(cmgDeleteGroup(be16(payload_)) ? loader::kOk : loader::kNoSuchModule);
    default:
        // Requests on module groups and device figures this library does not serve.
        JvmPrintf(false, "%sunknown request: %d\n", kPrefix, header_.type);
        return status(loader::kUnknownRequest);
    }
}

bool Session::switchRate(std::uint32_t rate) {
    if (!LoaderPort::rateAllowed(rate)) return status(loader::kRateRefused);
    // The OK must leave at the old rate, because the desktop is still listening at it; only then
    // does the channel change.
    if (!status(loader::kOk)) return false;
    JvmPrintf(false, "%sswitching baud to %d\n", kPrefix, static_cast<int>(rate));
    port_.channel().setRate(rate);
    return true;
}

// `take` answers above 0 when it stored the chunk, 0 when it refused and has already told the
// desktop, and below 0 when the session must end. A size of 0 is Done at once and `take` is never
// called.
template <typename Take>
Step Session::receiveChunks(std::uint32_t size, Take take) {
    std::uint32_t got = 0;
    while (got < size) {
        if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes)) return Step::Lost;
        const std::uint32_t length = header_.length;
        bool sent = true;
        if (header_.type == loader::kResend) {
            sent = port_.resendLast();
        } else if (header_.type == loader::kAbort) {
            JvmPrintf(false, "%saborted by desktop\n", kPrefix);
            return Step::Aborted;
        } else if (header_.type != loader::kChunk || length > size - got) {
            sent = wrongRequest();
        } else {
            const int taken = take(payload_, got, length);
            if (taken <= 0) return taken < 0 ? Step::Lost : Step::Aborted;
            got += length;
            // The last chunk is left unanswered because the caller's final status answers it. For
            // 25 bytes sent as 10, 10 and 5, two OKs go out here and the third reply is the result
            // of the commit.
            if (got < size) sent = status(loader::kOk);
        }
        if (!sent) return Step::Lost;
    }
    return Step::Done;
}

// Loads a module in three steps: an OK invites the data, the chunks build a pending module, and
// commit decides whether it stays. Each way out before the commit abandons what was created.
bool Session::putModule(std::uint32_t size, std::uint32_t flags) {
    JvmPrintf(false, "%sputModule\n", kPrefix);
    if (!status(loader::kOk)) return false;
    std::uint32_t module = 0;
    const Step s = receiveChunks(size, [&](const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t length) {
        // The first chunk must carry the file header, since it is checked and the module created
        // from that chunk alone. Later chunks are written at their offsets.
        if (offset == 0) {
            if (!codHeaderValid({bytes, length})) {
                JvmPrintf(false, "%sinvalid code file header\n", kPrefix);
                // The refusal has been sent, so 0 drops the transfer and keeps the session; -1
                // reports that even the refusal could not be sent.
                return status(loader::kRefused) ? 0 : -1;
            }
            module = cmmCreateModule(size, bytes, length);
            if (!module) {
                JvmPrintf(false, "%screate failed; %d bytes\n", kPrefix, static_cast<int>(size));
                return status(loader::kNoRoom) ? 0 : -1;
            }
            return 1;
        }
        // 0 means success for this call, unlike cmmCreateModule, where 0 is failure.
        if (cmmWriteModule(module, bytes, offset, length) == 0) return 1;
        cmmAbandonModule(module);
        // Cleared so that the cleanup after the transfer does not abandon the same module twice.
        module = 0;
        return status(loader::kRefused) ? 0 : -1;
    });
    if (s != Step::Done) {
        if (module) cmmAbandonModule(module);
        return s == Step::Aborted;
    }
    return commit(module, flags);
}

bool Session::commit(std::uint32_t module, std::uint32_t flags) {
    // Module 0 comes from a transfer of size 0, where no chunk ever created one. It takes the
    // not-pending result and ends as a plain refusal.
    const std::uint32_t r = module ? cmmCommitModule(thread_, module, flags, false, 0) : kCommitNotPending;
    if (r == kCommitAdded || r == kCommitScheduled) {
        // A scheduled commit takes the success path too, but additionally asks the caller for a
        // reset.
        if (r == kCommitScheduled) out_.resetNeeded = true;
        out_.modulesChanged = true;
        return status(loader::kOk);
    }
    // Whatever the reason for the refusal, the pending module is given up before the desktop hears
    // of it.
    if (module) cmmAbandonModule(module);
    switch (r) {
    case kCommitNoHash:
    case kCommitUnsigned: return status(loader::kSignatureFailure);
    case kCommitIncompatible: return status(loader::kIncompatible);
    case kCommitForbidden: return status(loader::kForbidden);
    default: return status(loader::kRefused);
    }
}

// mayDefer is what separates request 123 from 105. The handle comes from the desktop, so it is
// looked up among the active modules before the store acts on it.
bool Session::deleteModule(std::uint32_t handle, bool mayDefer) {
    if (!activeModule(handle)) return status(loader::kRefused);
    switch (cmmDeleteModule(thread_, handle, mayDefer)) {
    case kDeleteDone:
        out_.modulesChanged = true;
        return status(loader::kOk);
    case kDeleteScheduled:
        // A scheduled deletion asks for a reset but does not report the modules as changed.
        out_.resetNeeded = true;
        return status(loader::kOk);
    case kDeleteForbidden: return status(loader::kDeletionForbidden);
    case kDeleteInUse:
    case kDeleteObjectsAlive: return status(loader::kInUse);
    default: return status(loader::kRefused);
    }
}

bool Session::listModules() {
    Reply r;
    for (std::uint32_t h = cmmFirstModule(true); h != 0; h = cmmNextModule(h, true))
        if (!r.u16(h)) break;
    return reply(r);
}

bool Session::moduleInfo(std::uint32_t handle) {
    if (!activeModule(handle)) return status(loader::kNoSuchModule);
    ModuleParts parts;
    char name[128] = "", version[128] = "";
    if (!moduleParts(handle, parts)) return status(loader::kNoSuchModule);
    cmmModuleName(handle, name, sizeof name);
    cmmModuleVersion(handle, version, sizeof version);
    const std::uint32_t size = parts.total();
    std::uint32_t flags = 0;
    if (cmmModuleFlags(handle) & kModuleInstaller) flags |= 2;
    if (rdU16(parts.code.data() + 42) & (1u << 5)) flags |= 4;
    Reply r;
    const auto nameLength = static_cast<std::uint32_t>(std::strlen(name));
    const auto versionLength = static_cast<std::uint32_t>(std::strlen(version));
    // The size goes out twice, first cut to 16 bits and later in full: 70000 is sent as 4464 here
    // and as 70000 after the version text.
    r.u16(size & 0xFFFF);
    r.u32(cmmModuleTimestamp(handle));
    // Both texts are sent as a length and their bytes, without the ending zero.
    r.u16(nameLength);
    r.bytes(name, nameLength);
    r.u16(versionLength);
    r.bytes(version, versionLength);
    r.u32(size);
    r.u32(flags);
    return reply(r);
}

// A name payload: its bytes up to the first zero, never read past them.
std::string Session::payloadName(std::uint32_t length) const {
    const auto* text = reinterpret_cast<const char*>(payload_);
    // strnlen stops at the packet's own length, so a name sent without a zero does not pick up
    // bytes left over from an earlier packet.
    return std::string(text, strnlen(text, length));
}

bool Session::dependencyNames(std::uint32_t handle) {
    if (!activeModule(handle)) return status(loader::kNoSuchModule);
    // Names cut at their last '-' (a version suffix), without the module's
    // own base name and without repeats, as far as one packet holds them.
    auto base = [](const char* name) {
        std::string s(name);
        // Only the last dash counts: "lib-core-3" becomes "lib-core", and a name without a dash
        // stays whole.
        const std::size_t dash = s.rfind('-');
        return dash == std::string::npos ? s : s.substr(0, dash);
    };
    char name[128];
    const std::string own = cmmModuleName(handle, name, sizeof name) ? base(name) : std::string();
    std::vector<std::string> listed;
    Reply r;
    // Slots are tried from 1 upward until one yields no name, so a gap would end the list.
    for (std::uint32_t slot = 1; cmmModuleSlotName(handle, slot, name, sizeof name); ++slot) {
        const std::string b = base(name);
        if (b == own || std::find(listed.begin(), listed.end(), b) != listed.end()) continue;
        // The extra byte is the ending zero, which separates the names in the reply. The first
        // name that does not fit ends the list, even if a shorter one would follow.
        if (!r.bytes(b.c_str(), static_cast<std::uint32_t>(b.size() + 1))) break;
        listed.push_back(b);
    }
    return reply(r);
}

bool Session::findModule(std::uint32_t length) {
    if (length > kLoaderNameBytes) return port_.sendError(loader::kErrorLength);
    // A handle of 0 from the search becomes the no-such-module status in handleReply.
    return handleReply(cmmFindModuleByName(payloadName(length).c_str(), true));
}

bool Session::findGroup(std::uint32_t length) {
    if (length > kLoaderNameBytes) return port_.sendError(loader::kErrorLength);
    return handleReply(cmgFindGroup(payloadName(length)));
}

bool Session::handleReply(std::uint32_t handle) {
    if (!handle) return status(loader::kNoSuchModule);
    Reply r;
    r.u16(handle);
    return reply(r);
}

bool Session::eventLogText(std::uint32_t index) {
    // Two bytes of the payload go to the length field and one extra byte here to the ending zero,
    // so the longest text fills the packet exactly. An index past the log leaves the text empty
    // and sends length 0.
    char text[kLoaderPayloadBytes - 2 + 1] = "";
    if (index < vmEventLogCount()) vmEventLogEntryText(index, text, sizeof text);
    const auto length = static_cast<std::uint32_t>(strnlen(text, sizeof text - 1));
    Reply r;
    r.u16(length);
    r.bytes(text, length);
    return reply(r);
}

bool Session::deviceInformation() {
    // Zeroed first, so fields the call leaves unset are sent as 0. The reply has no field names;
    // the desktop can tell the values apart only by their order.
    alignas(4) std::uint8_t info[64] = {};
    KovGetDeviceInfo(info);
    Reply r;
    r.u32(rdU32(info + 40));  // hardware id
    r.u32(rdU32(info + 4));   // PIN
    r.u32(0);
    r.u32(0x03080000);
    const std::uint8_t radio = devCachedDeviceByte();
    // The ESN for radio values 1 and 2; the radio's PAT parameters are not
    // reachable through the simulator's exports, so other values send 0.
    r.u32(radio == 1 || radio == 2 ? rdU32(info + 20) : 0);
    r.u32(static_cast<std::uint32_t>(devBrandingValue()));
    r.u32(RadioOnOff(3));
    return reply(r);
}

bool Session::metrics(bool bootrom) {
    // The size first: metrics that do not fit one packet end the session.
    const std::uint32_t size = bootrom ? KovGetBootromMetricsBinary(nullptr) : KovGetMetricsBinary(nullptr);
    if (size > kLoaderPayloadBytes) return false;
    alignas(8) std::uint8_t bytes[kLoaderPayloadBytes];
    const std::uint32_t filled = bootrom ? KovGetBootromMetricsBinary(bytes) : KovGetMetricsBinary(bytes);
    // The two calls may report different sizes. Taking the smaller keeps the reply within the size
    // checked above and leaves out bytes of the buffer that were not filled.
    return port_.writePacket(loader::kOk, 0, bytes, std::min(size, filled));
}

// The desktop sets the pace: each chunk request releases one data packet. With room for 10 bytes
// per packet, a part of 25 takes three requests and leaves as 10, 10 and 5. An empty part is Done
// without reading a packet.
Step Session::stream(std::span<const std::uint8_t> part) {
    std::size_t at = 0;
    while (at < part.size()) {
        if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes)) return Step::Lost;
        bool sent = true;
        if (header_.type == loader::kChunk) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kLoaderPayloadBytes, part.size() - at));
            sent = port_.writePacket(loader::kData, 0, part.data() + at, n);
            // The position moves on with the first sending. A repeat comes from the port's saved
            // packet, so it must not touch this offset.
            at += n;
        } else if (header_.type == loader::kResend) {
            sent = port_.resendLast();
        } else if (header_.type == loader::kAbort) {
            JvmPrintf(false, "%saborted by desktop\n", kPrefix);
            return Step::Aborted;
        } else {
            sent = wrongRequest();
        }
        if (!sent) return Step::Lost;
    }
    return Step::Done;
}

bool Session::getGroup(std::uint32_t group) {
    std::uint32_t size = 0;
    const std::uint8_t* payload = cmgIsGroup(group) ? cmgGroupPayload(group, &size) : nullptr;
    if (!payload) return status(loader::kNoSuchModule);
    JvmPrintf(false, "%sgetGroup\n", kPrefix);
    const std::vector<std::uint8_t> bytes(payload, payload + size);  // flash may move while the line waits
    Reply r;
    // The size goes out ahead of the data, so the desktop knows how many bytes to ask for.
    r.u32(size);
    if (!reply(r)) return false;
    const Step s = stream(bytes);
    if (s != Step::Done) return s == Step::Aborted;
    // Once the data is out, one more packet is awaited and answered with OK, whatever its type.
    if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes)) return false;
    return status(loader::kOk);
}

bool Session::putGroup(std::uint32_t size) {
    JvmPrintf(false, "%sputGroup\n", kPrefix);
    const std::uint32_t group = cmgCreateGroup(size);
    if (!group) {
        status(loader::kNoRoom);
        // Unlike putModule, a lack of room here ends the session after the status is sent.
        return false;
    }
    if (!status(loader::kOk)) {
        cmgFreeGroup(group);
        return false;
    }
    const Step s = receiveChunks(size, [&](const std::uint8_t* bytes, std::uint32_t offset, std::uint32_t length) {
        // A failed write counts as Lost, so the group is freed and the session ends. A finished
        // transfer that fails the commit is also freed, but the session continues.
        return cmgWriteGroup(group, bytes, offset, length) ? 1 : -1;
    });
    if (s != Step::Done) {
        cmgFreeGroup(group);
        return s == Step::Aborted;
    }
    if (cmgCommitGroup(group)) return status(loader::kOk);
    cmgFreeGroup(group);
    return status(loader::kGroupInvalid);
}

// Works on copies of the parts, so changes in the store during the slow transfer do not reach the
// bytes being sent.
bool Session::getModule(std::uint32_t handle) {
    ModuleParts parts;
    if (!activeModule(handle) || !moduleParts(handle, parts)) return status(loader::kNoSuchModule);
    JvmPrintf(false, "%sgetModule %d\n", kPrefix, static_cast<int>(handle));
    Reply r;
    r.u32(parts.total());
    if (!reply(r)) return false;
    // Each part is streamed separately, so no packet spans two of them. With room for 10 bytes,
    // parts of 25 and 5 leave as 10, 10, 5 and 5, and the announced total still equals the sum.
    for (const std::vector<std::uint8_t>* part : {&parts.code, &parts.section, &parts.trailers}) {
        const Step s = stream(*part);
        if (s == Step::Lost) return false;
        if (s == Step::Aborted) return true;
    }
    if (!port_.readPacket(header_, payload_, kLoaderPayloadBytes)) return false;
    return status(loader::kOk);
}

} // namespace

std::uint32_t LoaderPort::packetCrc(const std::uint8_t* header, const std::uint8_t* payload, std::uint32_t length) {
    // The payload continues from the header's running value, so damage to the type or length shows
    // up as well. Reading and writing share this function and must keep agreeing on the start
    // value.
    std::uint32_t crc = crc32Update(0xFFFFFFFF, header, 4);
    return crc32Update(crc, payload, static_cast<std::int32_t>(length));
}

bool LoaderPort::rateAllowed(std::uint32_t rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

bool LoaderPort::readPacket(LoaderPacketHeader& header, std::uint8_t* payload, std::uint32_t capacity) {
    std::uint8_t head[4];
    if (!channel_.receive(head, sizeof head)) return false;
    header.type = head[0];
    header.second = head[1];
    header.length = rdU16(head + 2);
    // Checked before any payload is received, because the length comes from the line and the
    // caller's buffer holds only `capacity` bytes.
    if (header.length > capacity || header.length > kLoaderPayloadBytes) {
        sendError(loader::kErrorLength);
        return false;
    }
    std::uint8_t crc[4];
    // An empty payload skips the receive call, but the CRC follows in either case.
    if ((header.length && !channel_.receive(payload, header.length)) || !channel_.receive(crc, sizeof crc)) return false;
    // A mismatch is reported to the desktop and then returned as a failed read, which the
    // session's callers treat as the end of the conversation.
    if (rdU32(crc) != packetCrc(head, payload, header.length)) {
        sendError(loader::kErrorCrc);
        return false;
    }
    return true;
}

bool LoaderPort::writePacket(std::uint8_t type, std::uint8_t second, const std::uint8_t* payload, std::uint32_t length) {
    if (length > kLoaderPayloadBytes) return false;
    // The packet is built in last_ so that resendLast can repeat it byte for byte. The size test
    // comes first, so a rejected payload leaves the previous packet available.
    last_.assign({type, second, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
    if (length) last_.insert(last_.end(), payload, payload + length);
    const std::uint32_t crc = packetCrc(last_.data(), last_.data() + 4, length);
    // Low byte first: a CRC of 0x11223344 is sent as 44 33 22 11.
    for (int i = 0; i < 4; ++i) last_.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return channel_.send(last_.data(), static_cast<std::uint32_t>(last_.size()));
}

bool LoaderPort::sendError(std::uint8_t code) {
    // Input still waiting belongs to the exchange that failed; left there, it could be read as the
    // header of the next packet.
    channel_.flushInput();
    return sendStatus(loader::kError, code);
}

bool LoaderPort::resendLast() {
    // A repeat asked for before anything was sent has no packet to return and gets the length
    // error.
    if (last_.empty()) return sendStatus(loader::kError, loader::kErrorLength);
    return channel_.send(last_.data(), static_cast<std::uint32_t>(last_.size()));
}

// Runs one session from connection to end. The outcome is returned on each path, so changes made
// before a broken link still reach the caller, and `connected` separates a failed connection from
// a failed handshake.
LoaderOutcome JvmRunLoaderSession(LoaderChannel& channel, VmThread* thread) {
    LoaderOutcome outcome;
    LoaderPort port(channel);
    Session session(port, thread, outcome);
    JvmPrintf(false, "%sconnect\n", kPrefix);
    if (!channel.connect()) return outcome;
    outcome.connected = true;
    JvmPrintf(false, "%shandshake\n", kPrefix);
    if (!session.handshake()) return outcome;
    while (session.request()) {
    }
    return outcome;
}

} // namespace tarnel::jvm
