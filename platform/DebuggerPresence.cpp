/*
 * Scans the process's own status file for its tracer and raises SIGTRAP only when there is one.
 */
#include "platform/DebuggerPresence.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace tarnel::platform {

bool debuggerAttached() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            int pid = 0;
            // An unreadable number counts as no tracer, the same answer as when the file cannot be
            // opened.
            traced = std::sscanf(line + 10, "%d", &pid) == 1 && pid != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}

bool breakIntoDebugger() {
    if (!debuggerAttached()) return false;
    std::raise(SIGTRAP);
    return true;
}

} // namespace tarnel::platform
