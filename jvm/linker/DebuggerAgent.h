// DebuggerAgent: serves a Java debugger on the PC.
//
// The host layer connects the debugger and moves frames (a 16-bit big-endian
// length, then the payload) through host slots 20 and 21; the agent owns what
// travels inside them. The VM is stopped exactly while the agent's command
// loop runs: at attach, and after each event it sends (one byte: 131 to
// 156). Commands are one frame each (the first byte the code, big-endian
// fields behind it), answered by one reply frame; a resume or step command
// (2 to 6) lets the VM run on. While a session exists the interpreter runs
// its checking path (the single-step view of the handler table), so every
// instruction passes the agent's breakpoint, step, watch and return checks.
//
// A session ends when a frame cannot be moved, when the debugger sends a
// code it may not send (anything but 82 and 83 before it authenticated, a
// code outside 1-112 or an unassigned one), after a refused password (one
// guess per connection), or at detach; the VM then runs on as before.
#pragma once

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmStatus.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmInstance;
struct VmThread;

inline constexpr VmStatus kSessionExists = 8;
inline constexpr VmStatus kSessionLost = 11;

// Attach: runs the command loop at once (the VM stops until the debugger
// resumes it). 8 when a session exists; the loop's non-zero result (the
// debugger went away or broke the protocol) when it ends the session; else 0.
VmStatus vmDebuggerSessionStart(VmInstance* vm, int connection);
// Detach: the normal handler view again (unless the profiler keeps the
// checking path), no session; 0.
VmStatus vmDebuggerSessionEnd(VmInstance* vm);
// Asks the session to stop the VM at the next instruction or when the run
// loop regains control. Safe from any thread; a request made while no
// session exists is dropped at the next attach.
void vmDebuggerSetBreakRequest(VmInstance* vm);

// A native's request to an attached debugger (events 151 to 156: names,
// counts, storage and types of fields and methods the VM does not know).
// The request (a class, an argument and, for text requests, a buffer of
// `size` bytes) is sent as the event, and the VM stops until the debugger
// resumes it: it reads the request (command 105) and answers with a text
// (106, copied into the buffer, terminated) or 8 bytes (107, into
// `answer`). False when no session exists or the event was not served.
bool vmDebuggerRequest(VmThread* t, std::uint8_t event, ClassRef cls, std::uint32_t argument, char* text,
                       std::uint32_t size, std::uint8_t (&answer)[8]);

} // namespace tarnel::jvm
