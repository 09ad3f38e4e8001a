#!/bin/sh
# Checks that the natives library calls nothing the host layer's library
# defines: the host layer sits above the natives (it serves the native table
# and starts the device natives), and the natives reach its services only
# through the table it registers with the core (jvm/core/HostServices.h).
# Usage: CheckNoHostLinks.sh <libjvm_natives.a> <libjvm_host.a>
set -eu
natives=$1
host=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

nm --defined-only "$host" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TWDBRVu]/ { print $3 }' | sort -u > "$work/host"
nm --undefined-only "$natives" 2>/dev/null | awk '$1 == "U" { print $2 }' | sort -u > "$work/needed"
comm -12 "$work/host" "$work/needed" > "$work/both"
if [ -s "$work/both" ]; then
    echo "the natives call host-layer functions directly (call them through hostsvc:: instead):"
    c++filt < "$work/both"
    exit 1
fi
echo "the natives link nothing of the host layer ($(wc -l < "$work/needed") undefined symbols)"
