// DebuggerClient: a scripted Java debugger for the agent's tests. It speaks
// the command set over its end of a link: each command one frame (the code,
// then big-endian fields), each reply or event one frame.
#pragma once

#include "platform/LoopbackLink.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::jvm::test {

// One request field: a value of 1, 2, 4 or 8 bytes, or raw bytes.
struct Field {
    std::uint64_t value = 0;
    unsigned bytes = 4;
    std::string raw;
};
inline Field u8(std::uint64_t v) { return {v, 1, {}}; }
inline Field u32(std::uint64_t v) { return {v, 4, {}}; }
inline Field u64(std::uint64_t v) { return {v, 8, {}}; }
inline Field raw(std::string bytes) { return {0, 0, std::move(bytes)}; }

// A reply read field by field; reading past its end gives 0 and marks it overrun.
class Reply {
public:
    explicit Reply(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t take(unsigned n) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) {
            if (pos_ >= bytes_.size()) overrun_ = true;
            v = v << 8 | (pos_ < bytes_.size() ? bytes_[pos_] : 0u);
        }
        return v;
    }
    std::uint32_t u8() { return static_cast<std::uint32_t>(take(1)); }
    std::uint32_t u16() { return static_cast<std::uint32_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::string text() {
        const std::uint32_t n = u16();
        std::string s;
        for (std::uint32_t i = 0; i < n; ++i) s += static_cast<char>(u8());
        return s;
    }
    std::size_t size() const { return bytes_.size(); }
    // Every byte was read, and none beyond.
    bool consumed() const { return !overrun_ && pos_ == bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

class DebuggerClient {
public:
    explicit DebuggerClient(platform::LoopbackLink link) : link_(std::move(link)) {}

    bool send(std::uint8_t code, std::initializer_list<Field> fields = {}) {
        std::vector<std::uint8_t> frame{code};
        for (const Field& f : fields) {
            for (char c : f.raw) frame.push_back(static_cast<std::uint8_t>(c));
            for (unsigned i = f.bytes; i-- > 0;) frame.push_back(static_cast<std::uint8_t>(f.value >> (8 * i)));
        }
        return platform::sendFrame(link_, frame.data(), static_cast<std::uint32_t>(frame.size()));
    }
    bool sendFrame(const std::string& payload) {
        return platform::sendFrame(link_, payload.data(), static_cast<std::uint32_t>(payload.size()));
    }
    // The next frame; none when the link closed.
    std::optional<Reply> receive() {
        std::vector<std::uint8_t> buffer(0xFFFF);
        std::uint32_t n = 0;
        if (!platform::receiveFrame(link_, buffer.data(), 0xFFFF, &n)) return std::nullopt;
        buffer.resize(n);
        return Reply(std::move(buffer));
    }
    // A command and its reply.
    std::optional<Reply> call(std::uint8_t code, std::initializer_list<Field> fields = {}) {
        if (!send(code, fields)) return std::nullopt;
        return receive();
    }
    // The next event's code; 0 when the session ended.
    std::uint32_t event() {
        std::optional<Reply> r = receive();
        return r && r->size() == 1 ? r->u8() : 0;
    }
    void close() { link_.close(); }

private:
    platform::LoopbackLink link_;
};

} // namespace tarnel::jvm::test
