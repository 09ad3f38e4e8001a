#!/bin/sh
# Installs what is missing, builds what running needs (the program, the data
# archive and the libraries the program loads; no tests), and starts the
# simulator (under Xvfb when there is no display). Arguments are passed to
# the simulator.
#
# Without arguments the simulator runs the stand-in handheld application
# build/bin/libtarnel_test_app_echo.so, which writes a line on the screen and
# shows every character typed on the device: the virtual machine library
# cannot run yet, as the device's file system and services it starts on are
# not built. Close the window, choose Exit from the menu, or press Ctrl-C to end.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="tarnel tarnel_data tarnel_test_app_echo"
# The virtual machine library, when the tree builds it.
if cmake --build build --target help 2>/dev/null | grep '^JvmTarnelSimulator:' >/dev/null; then
    targets="$targets JvmTarnelSimulator"
fi
# shellcheck disable=SC2086
cmake --build build -j "$(nproc)" --target $targets

prog=build/bin/tarnel
if [ $# -eq 0 ]; then
    app=build/bin/libtarnel_test_app_echo.so
    echo "run: starting the simulator with the stand-in application $app" >&2
    set -- "/app=$(pwd)/$app"
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" "$@"
fi
exec "$prog" "$@"
