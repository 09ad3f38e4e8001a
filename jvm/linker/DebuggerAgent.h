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

} // namespace tarnel::jvm
