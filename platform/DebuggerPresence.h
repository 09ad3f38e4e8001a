// DebuggerPresence: whether a native debugger traces this process.
#pragma once

namespace tarnel::platform {

// True when /proc/self/status names a tracer (TracerPid other than 0).
bool debuggerAttached();
// Stops in the attached debugger with a breakpoint trap; false (and no
// trap) when no debugger is attached, which would otherwise end the process.
bool breakIntoDebugger();

} // namespace tarnel::platform
