/* A C program using the flat exports: the header is plain C, and without a
 * simulator the connection fails at once with the documented text. */
#include "controller/TarnelController.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    const char* expected = "There is no Tarnel instance running with session name \"c-client-absent\".";
    char reply[128] = "unchanged";
    setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir-for-c-client", 1);
    TarnelSetTimeout(0);
    if (TarnelConnect("c-client-absent") != 0 || strcmp(TarnelGetLastError(), expected) != 0) {
        fprintf(stderr, "connect: %s\n", TarnelGetLastError());
        return 1;
    }
    if (TarnelSendFormattedCommand("Echo(%d)", 1) != 0 || strcmp(TarnelGetLastError(), "Not connected") != 0)
        return 2;
    if (TarnelHasResponse() != 0 || TarnelGetResponse(reply) != 0 || strcmp(reply, "unchanged") != 0)
        return 3;
    TarnelDisconnect();
    puts("C client ok");
    return 0;
}
