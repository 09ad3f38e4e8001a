#!/bin/sh
# Lists the defined dynamic symbols of the controller library and fails on
# any that is not one of its own functions.
set -eu
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
[ -n "$symbols" ] || { echo "no exported symbols in $lib"; exit 1; }
foreign=$(printf '%s\n' "$symbols" | grep -v -E '^(Tarnel[A-Za-z]+|tarnel::controller::[A-Za-z]+\(.*\))$' \
    | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
if [ -n "$foreign" ]; then
    echo "foreign exported symbols:"; printf '%s\n' "$foreign"; exit 1
fi
for name in TarnelSetTimeout TarnelConnect TarnelDisconnect TarnelSendCommand \
            TarnelSendFormattedCommand TarnelGetResponse TarnelHasResponse TarnelGetLastError; do
    printf '%s\n' "$symbols" | grep -qx "$name" || { echo "missing export $name"; exit 1; }
done
echo "exports ok"
