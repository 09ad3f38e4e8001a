/*
 * Keeps one process-wide connection to a simulator as a pair of message slots: a sender for
 * commands and a receiver for replies. Connect opens the sender, retrying until its attempts run
 * out; the receiver is made lazily by the first HasResponse or GetResponse, which announces its
 * path through SendCommand. Slot exceptions are caught here and become a false result, with a text
 * that fail() stores for the caller. The extern "C" functions turn null pointers, variable
 * arguments and fixed buffers into calls of the C++ ones, and share their state.
 */
#include "controller/TarnelController.h"

#include "controller/ListenerQuote.h"
#include "platform/Mailslot.h"
#include "platform/PlatformError.h"
#include "platform/RuntimeDir.h"

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tarnel::controller {
namespace {

using platform::Mailslot;
using platform::MailslotKind;
using platform::MailslotReceiver;
using platform::MailslotSender;
using platform::PlatformError;

constexpr auto kAttemptPause = std::chrono::milliseconds(500);
// One byte of a message is kept for the terminating NUL that SendCommand adds.
constexpr std::size_t kMaxCommandLength = Mailslot::kMaxMessage - 1;

// Process-wide connection state (one connection per process).
struct State {
    std::unique_ptr<MailslotSender> server;
    // The reply slot; `listenerTried` stays set after a failed creation so
    // it is not retried during this connection.
    std::unique_ptr<MailslotReceiver> client;
    bool listenerTried = false;
    int timeoutSeconds = 10;
    std::string lastError;
};

// Built on first use and not locked, which is why calls must come from one thread at a time.
State& state() {
    static State s;
    return s;
}

void fail(std::string text) {
    state().lastError = std::move(text);
}

// Turns the exception into null, so that Connect can simply try again.
std::unique_ptr<MailslotSender> tryOpenServer(const std::string& sessionName) {
    try {
        return std::make_unique<MailslotSender>(MailslotKind::Server, sessionName);
    } catch (const PlatformError&) {
        return nullptr;
    }
}

// Creates the reply slot and tells the simulator to write there; once per
// connection.
void registerListener() {
    State& s = state();
    if (s.listenerTried)
        return;
    s.listenerTried = true;
    try {
        s.client = std::make_unique<MailslotReceiver>(MailslotKind::Client, std::to_string(::getpid()));
    } catch (const PlatformError&) {
        return;  // reads report "Listener error"
    }
    // Sent only after the slot exists, so the simulator can open it as soon as it reads the
    // command.
    SendCommand("Listen( " + quoteListenerArgument(s.client->path()) + " )");
}

} // namespace

void SetTimeout(int seconds) {
    state().timeoutSeconds = seconds;
}

bool Connect(const std::string& sessionName) {
    State& s = state();
    if (s.server)
        return true;
    const std::string failure =
        "There is no Tarnel instance running with session name \"" + sessionName + "\".";
    // A name that cannot be a slot name can never be served: no attempts.
    if (!platform::RuntimeDir::isSafeName(sessionName)) {
        fail(failure);
        return false;
    }
    const int timeout = s.timeoutSeconds;
    // The default of 10 seconds gives 20 attempts, each failed one followed by a 500 ms pause; 0
    // or less gives one attempt and no pause.
    const int attempts = timeout > 0 ? 2 * timeout : 1;
    for (int i = 0; i < attempts; ++i) {
        if ((s.server = tryOpenServer(sessionName)))
            return true;
        if (timeout > 0)
            std::this_thread::sleep_for(kAttemptPause);
    }
    fail(failure);
    return false;
}

// The time-out and the last error outlive the connection. Clearing listenerTried lets the next
// connection create its slot and send Listen again.
void Disconnect() {
    State& s = state();
    s.server.reset();
    s.client.reset();
    s.listenerTried = false;
}

bool SendCommand(const std::string& text) {
    State& s = state();
    if (!s.server) {
        fail("Not connected");
        return false;
    }
    if (text.size() > kMaxCommandLength) {
        fail("Command too long (at most " + std::to_string(kMaxCommandLength) + " characters)");
        return false;
    }
    // "RaiseWindow" lets the simulator bring its window to the front; the
    // desktop needs no permission for that here, so there is nothing to grant.
    try {
        // The size includes the NUL that c_str() guarantees, so the receiver can find the end of
        // the text.
        s.server->send(std::span<const char>(text.c_str(), text.size() + 1));
    } catch (const PlatformError&) {
        fail("Communications error");
        return false;
    }
    return true;
}

bool GetResponse(std::string& reply) {
    State& s = state();
    if (!s.server) {
        fail("Not connected");
        return false;
    }
    registerListener();
    if (!s.client) {
        fail("Listener error");
        return false;
    }
    std::array<char, Mailslot::kMaxMessage> buffer {};
    std::optional<std::size_t> n;
    try {
        // An exception leaves n empty, so it ends in the same "Listener error" as a receive
        // without a value.
        n = s.client->receive(buffer);
    } catch (const PlatformError&) {
    }
    if (!n) {
        fail("Listener error");
        return false;
    }
    // The text stops at the first NUL; a message without one is taken whole.
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', *n));
    reply.assign(buffer.data(), end ? static_cast<std::size_t>(end - buffer.data()) : *n);
    return true;
}

bool HasResponse() {
    State& s = state();
    if (!s.server)
        return false;
    registerListener();
    if (!s.client)
        return true;  // the following GetResponse reports the failure
    try {
        // Tests for a message, not for its size, so a waiting empty one counts too.
        return s.client->nextMessageSize().has_value();
    } catch (const PlatformError&) {
        return true;
    }
}

} // namespace tarnel::controller

using namespace tarnel::controller;

extern "C" {

void TarnelSetTimeout(int seconds) {
    SetTimeout(seconds);
}

int TarnelConnect(const char* sessionName) {
    return Connect(sessionName ? sessionName : "") ? 1 : 0;
}

void TarnelDisconnect(void) {
    Disconnect();
}

int TarnelSendCommand(const char* text) {
    return SendCommand(text ? text : "") ? 1 : 0;
}

int TarnelSendFormattedCommand(const char* format, ...) {
    if (format == nullptr)
        return TarnelSendCommand(nullptr);
    std::array<char, 128> small {};
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy.
    va_copy(again, args);
    int length = std::vsnprintf(small.data(), small.size(), format, args);
    va_end(args);
    std::string text;
    if (length < 0) {
        va_end(again);
        fail("Communications error");
        return 0;
    }
    // vsnprintf returns the full length even when it cuts the text: 127 characters fit with their
    // NUL, while 128 need the second pass into a larger buffer.
    if (static_cast<std::size_t>(length) < small.size()) {
        text.assign(small.data(), static_cast<std::size_t>(length));
    } else {
        std::unique_ptr<char[]> big(new char[static_cast<std::size_t>(length) + 1]);
        std::vsnprintf(big.get(), static_cast<std::size_t>(length) + 1, format, again);
        text.assign(big.get(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return SendCommand(text) ? 1 : 0;
}

int TarnelGetResponse(char* buffer) {
    std::string reply;
    if (!GetResponse(reply))
        return 0;
    if (buffer != nullptr) {
        // At most 127 characters plus the NUL fill the caller's 128 bytes; the rest of a longer
        // reply is dropped.
        const std::size_t n = std::min<std::size_t>(reply.size(), 127);
        std::memcpy(buffer, reply.data(), n);
        buffer[n] = '\0';
    }
    return 1;
}

int TarnelHasResponse(void) {
    return HasResponse() ? 1 : 0;
}

const char* TarnelGetLastError(void) {
    return state().lastError.c_str();
}

} // extern "C"
