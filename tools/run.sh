#!/bin/sh
# Installs what is missing, builds what running needs (the program, the data
# archive and the libraries the program loads; no tests), and starts the
# simulator (under Xvfb when there is no display). Arguments are passed to
# the simulator.
#
# Without arguments the simulator runs the handheld's virtual machine library
# build/bin/libJvmTarnelSimulator.so on the colour handheld; with no code
# installed it shows its code screen and waits. Close the window, choose Exit
# from the menu, or press Ctrl-C to end.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarnel tarnel_data JvmTarnelSimulator tarnel_test_app_echo

prog=build/bin/tarnel
if [ $# -eq 0 ]; then
    app=build/bin/libJvmTarnelSimulator.so
    echo "run: starting the simulator with the virtual machine library $app" >&2
    set -- /handheld=zephra-colour "/app=$(pwd)/$app"
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" "$@"
fi
exec "$prog" "$@"
