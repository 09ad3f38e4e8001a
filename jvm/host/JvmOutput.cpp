// The one output path of the library: every diagnostic line goes to the
// host debugger output (standard error), the debug file with its local-time
// stamp, the on-screen debug line when enabled and, on request, the event log.
#include "jvm/host/HostLayer.h"
#include "jvm/host/VmSystem.h"

#include "jvm/core/VmServices.h"
#include "jvm/natives/ObjectServices.h"
#include "platform/LocalTime.h"

#include <TarnelExports.h>

#include <cstdio>
#include <cstring>

namespace tarnel::jvm {

namespace {
std::FILE* gDebugFile = nullptr;
}

void JvmOpenDebugFile(const char* path) {
    JvmCloseDebugFile();
    if (path && *path) gDebugFile = std::fopen(path, "w");
}

void JvmCloseDebugFile() {
    if (gDebugFile) std::fclose(gDebugFile);
    gDebugFile = nullptr;
}

void JvmWriteDebugFileText(const char* text) {
    if (!gDebugFile) return;
    std::fputs(text, gDebugFile);
    std::fflush(gDebugFile);
}

ActivityMark::ActivityMark(std::uint32_t code) : saved_(vmStatusBlock().activity) { vmStatusBlock().activity = code; }
ActivityMark::~ActivityMark() { vmStatusBlock().activity = saved_; }

void JvmWriteDebugLine(const char* text) {
    const std::size_t n = std::strlen(text);
    const bool ends = n > 0 && text[n - 1] == '\n';
    // The host debugger output: one whole line per call.
    std::fprintf(stderr, "%s%s", text, ends ? "" : "\n");
    if (!gDebugFile) return;
    const platform::LocalTime t = platform::localTimeNow();
    char stamp[128];
    KovSprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d.%03d\t", t.day, t.month, t.year, t.hour, t.minute,
               t.second, t.millisecond);
    std::fputs(stamp, gDebugFile);
    std::fputs(text, gDebugFile);
    if (!ends) std::fputc('\n', gDebugFile);
    std::fflush(gDebugFile);
}

int JvmLogLine(bool logToEventLog, const char* text) {
    char line[256];
    std::snprintf(line, sizeof line, "%s", text);
    JvmWriteDebugLine(line);
    vmDebuggerPrint(line);  // an attached debugger sees each line as it is written
    int length = 0;
    for (char* c = line; *c; ++c, ++length)
        if (*c == '\n') *c = ' ';
    JvmHostState& host = jvmHost();
    if (host.debugMessages) {
        const int height = static_cast<int>(host.lcdConfig[6] | host.lcdConfig[7] << 8);
        LcdPutStringXY(0, height - 10, "                                            ", -1, 0);
        LcdPutStringXY(host.screenToggle ? 1 : 0, height - 10, line, -1, 0);
        host.screenToggle = !host.screenToggle;
        LcdUpdate();
    }
    // The event log gets the line without one trailing space; the result is
    // the length with it.
    if (length > 0 && line[length - 1] == ' ') line[length - 1] = 0;
    if (logToEventLog && vmMainThread()) vmLogEventText(vmGlobalInstance(), line);
    return length;
}

int JvmPrintf(bool logToEventLog, const char* format, ...) {
    char line[256];
    std::va_list args;
    va_start(args, format);
    KovVsprintf(line, sizeof line, format, args);
    va_end(args);
    return JvmLogLine(logToEventLog, line);
}

} // namespace tarnel::jvm
