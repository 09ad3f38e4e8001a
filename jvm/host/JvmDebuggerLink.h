// JvmDebuggerLink: the transport to the Java debugger (host slots 20, 21).
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnel::jvm {

// The debugger's port in the product; the link's functions take the port.
// The VM option JvmDebuggerPort:<n> names another one (tests listen on
// ephemeral ports).
inline constexpr std::uint16_t kDebuggerPort = 3563;
std::uint16_t JvmDebuggerPort();

// Connects the command and the interrupt connection to 127.0.0.1:port and
// starts the interrupt reader; the command socket, or -1.
int JvmDebuggerConnect(std::uint16_t port);
// Closes both connections and joins the reader.
void JvmDebuggerClose();
// One frame: a 16-bit big-endian length, then the payload. The payload's
// length, or 0 (an empty frame, or no frame: a lost link or a frame longer
// than the capacity, after which the link is closed).
std::uint32_t JvmDebuggerReadFrame(int socket, void* buffer, std::uint32_t capacity);
bool JvmDebuggerWriteFrame(int socket, const void* data, std::uint32_t length);
// Hands the command socket to the VM's debugger agent: 0 on success. By
// default the VM's attach service (the agent's command loop runs at once);
// tests put their own in place, and null restores the default.
using DebuggerHandOver = std::uint32_t (*)(int commandSocket);
void JvmSetDebuggerHandOver(DebuggerHandOver handOver);
// Connects to the debugger on `port` and hands the link to the VM; shows
// the progress on the screen and starts the one-second debugger poll timer.
bool JvmDebuggerAttach(std::uint16_t port);
// The same on the port of JvmDebuggerPort().
bool JvmDebuggerAttach();

// Set by the interrupt reader for each byte the debugger sends (which also
// asks an attached agent for a break).
std::atomic<bool>& jvmDebuggerInterruptFlag();

} // namespace tarnel::jvm
