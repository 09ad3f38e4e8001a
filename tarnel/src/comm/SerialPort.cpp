/*
 * Holds helpers for serial port implementations: a port number check, a logged open failure and
 * the joining of a port's thread.
 */
#include "comm/SerialPort.h"

#include "kernel/ProcessorLock.h"
#include "util/LogPrint.h"

#include <cstdio>

namespace tarnel {

bool isPortNumber(int number) {
    return number >= 0 && number <= 255;
}

void throwOpenFailure(const char* source, int line, int port, int error) {
    char text[64];
    std::snprintf(text, sizeof text, "Could not open COM%d (error %d)", port, error);
    LogPrint(1, source, line, "%s", text);
    throw SerialException(text);
}

void joinPortThread(SystemThread& thread) {
    {
        // The processor lock is given up while waiting, since the ending thread may need it.
        ProcessorLock::Released released;
        thread.join();
    }
    thread = SystemThread();
}

} // namespace tarnel
