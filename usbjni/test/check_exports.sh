#!/bin/sh
# Fails unless the defined dynamic symbols of the library are exactly its
# six Java natives.
set -eu
lib="$1"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' \
    | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
expected=$(sort <<'NAMES'
Java_net_kov_usb_USBConnection_00024AuthThread_run
Java_net_kov_usb_USBConnection_closeChannelImpl
Java_net_kov_usb_USBConnection_getAttachedDevices
Java_net_kov_usb_USBConnection_openChannelImpl
Java_net_kov_usb_USBConnection_receivePacketImpl
Java_net_kov_usb_USBConnection_sendPacketImpl
NAMES
)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ:"; printf '%s\n' "$actual"; exit 1
fi
echo "exports ok"
