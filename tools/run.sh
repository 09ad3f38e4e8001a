#!/bin/sh
# Installs what is missing, builds, and starts the simulator (under Xvfb when
# there is no display). Arguments are passed to the simulator.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

prog=build/bin/tarnel
if [ ! -x "$prog" ]; then
    # The simulator program is not built yet: run the first program there is.
    for p in build/bin/tarnel-config build/bin/toolrun; do
        if [ -x "$p" ]; then
            echo "run: the simulator program is not built yet; running $p instead" >&2
            prog=$p
            break
        fi
    done
fi
if [ ! -x "$prog" ]; then
    echo "run: no program is built yet; the libraries and tests are built" >&2
    exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" "$@"
fi
exec "$prog" "$@"
