/* The device message that tasks exchange and that the VM library receives:
 * seven 32-bit words in host byte order, the source device, the event and
 * five parameters. A plain C record, so the simulator's kernel and the VM
 * library read one layout. */
#ifndef TARNEL_API_RECORDS_DEVICE_MESSAGE_H
#define TARNEL_API_RECORDS_DEVICE_MESSAGE_H

#include "RecordSize.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HandheldMessage {
    uint32_t device;
    uint32_t event;
    uint32_t subMessage;
    uint32_t word3;
    uint32_t word4;
    uint32_t word5;
    uint32_t word6;
} HandheldMessage;
TARNEL_RECORD_SIZE(HandheldMessage, 28);

#ifdef __cplusplus
}
#endif

#endif
