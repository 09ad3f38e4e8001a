/* The device message that tasks exchange and that the VM library receives:
 * seven 32-bit words in host byte order, the source device, the event and
 * five parameters. A plain C record, so the simulator's kernel and the VM
 * library read one layout, with the device numbers and the events that both
 * sides name. */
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

/* The source devices of messages (the `device` word). */
enum {
    DEVICE_SYSTEM = 1,
    DEVICE_KEYPAD = 2,
    DEVICE_RTC = 3,
    DEVICE_TIMER = 4,
    DEVICE_SERIAL = 5,
    DEVICE_RADIO = 6,
    DEVICE_HOLSTER = 7,
    DEVICE_TICK_TIME = 8, /* events 0x80 and 0x88 carry a tick time in word 6 */
    DEVICE_SIM = 9,
    DEVICE_ALERT = 10,
    DEVICE_PERIPHERAL = 11,
    DEVICE_USB = 14,
    DEVICE_EXPANSION = 15,
    DEVICE_SMARTCARD = 16,
    DEVICE_AUDIO = 21,
    DEVICE_GPS = 23,
    DEVICE_MELODY = 24,
    DEVICE_BLUETOOTH = 25,
    DEVICE_DISPLAY = 119,
    DEVICE_BRN_SERIAL = 120,
    DEVICE_SERIAL_DEBUG = 122,
    DEVICE_USB_MUX = 124, /* the USB multiplexer's own messages */
    DEVICE_USER = 128     /* and above */
};

/* Events of DEVICE_KEYPAD. */
enum {
    KEYPAD_KEY_DOWN = 0x201,
    KEYPAD_KEY_REPEAT = 0x202,
    KEYPAD_KEY_UP = 0x203,
    KEYPAD_THUMBWHEEL_DOWN = 0x204,
    KEYPAD_THUMBWHEEL_UP = 0x205,
    KEYPAD_ROLL_DOWN = 0x206,
    KEYPAD_ROLL_UP = 0x207,
    KEYPAD_KEY_STATUS = 0x208
};

/* Events of DEVICE_SYSTEM and DEVICE_RTC. */
enum {
    SYSTEM_BACKLIGHT_CHANGED = 0x140,
    RTC_TIME_CHANGED = 0x301
};

#ifdef __cplusplus
}

inline bool operator==(const HandheldMessage& a, const HandheldMessage& b) {
    return a.device == b.device && a.event == b.event && a.subMessage == b.subMessage && a.word3 == b.word3 &&
           a.word4 == b.word4 && a.word5 == b.word5 && a.word6 == b.word6;
}
#endif

#endif
