#!/bin/sh
# Checks the VM library's dynamic symbols: it defines PagerMain alone, and
# every symbol it needs is one of tarnel's exports or comes from a system
# library it depends on (never a simulator symbol); and it holds no device
# arena of its own.
# Usage: CheckLibrarySymbols.sh <library> <exports.list>
set -eu
library=$1
exports=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nm -D --defined-only "$library" | awk '{ print $3 }' | sed 's/@.*//' | sort -u > "$work/defined"
if [ "$(cat "$work/defined")" != "PagerMain" ]; then
    echo "the library defines more than PagerMain:"; cat "$work/defined"; exit 1
fi

# The library never reserves device memory of its own: the simulator's arena
# is the only one in the process.
if nm -C "$library" | grep -q 'DeviceArena'; then
    echo "the library contains the device arena"; exit 1
fi

# The image and compression code is the library's own: it needs none of
# the libraries that serve as its references in tests.
if readelf -d "$library" | grep NEEDED | grep -E -q 'lib(png|gif|jpeg|turbojpeg|z)[.0-9]*\.so'; then
    echo "the library needs an image or compression library:"
    readelf -d "$library" | grep NEEDED; exit 1
fi

grep -v '^#' "$exports" | awk 'NF { print $1 }' | sort -u > "$work/exports"
# Symbols of the system libraries the library was linked against.
ldd "$library" | awk '/=>/ && $3 ~ /^\// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }' | while read -r needed; do
    nm -D --defined-only "$needed" | awk '{ print $3 }' | sed 's/@.*//'
done | sort -u > "$work/system"
nm -D --undefined-only "$library" | awk '$1 == "U" { print $2 }' | sed 's/@.*//' | sort -u > "$work/needed"

status=0
while read -r name; do
    if grep -qx "$name" "$work/exports"; then continue; fi
    if grep -qx "$name" "$work/system"; then continue; fi
    echo "undefined symbol neither exported by tarnel nor from a system library: $name"
    status=1
done < "$work/needed"
case $(cat "$work/needed") in *tarnel*) echo "the library binds a tarnel symbol"; status=1 ;; esac
[ $status -eq 0 ] && echo "PagerMain alone; $(wc -l < "$work/needed") undefined symbols all accounted for"
exit $status
