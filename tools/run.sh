#!/bin/sh
# Installs what is missing, builds what running needs (the program, the data
# archive and the libraries the program loads; no tests), and starts the
# simulator (under Xvfb when there is no display). Arguments are passed to
# the simulator.
#
# Without arguments, or with only simulator options such as
# /handheld=zephra-classic, the simulator runs the demonstration Java
# application (examples/launcher, laid out in build/java-apps/launcher/ beside
# a link to the virtual machine library) on the colour handheld, or on the
# handheld named. An /app= argument runs that library instead:
#   tools/run.sh /app=$PWD/build/bin/libJvmTarnelSimulator.so   the code screen
#   tools/run.sh /app=<folder>/libJvmTarnelSimulator.so         the Java program
#     whose net_kov_app_manager.cod lies in <folder> (cmake/TarnelJavaApp.cmake)
# Close the window, choose Exit from the menu, or press Ctrl-C to end.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarnel tarnel_data JvmTarnelSimulator tarnel_test_app_echo launcher

prog=build/bin/tarnel
handheld=/handheld=zephra-colour
app=
for arg in "$@"; do
    case $arg in
    /handheld=*) handheld= ;;
    /app=*) app=given ;;
    esac
done
if [ -z "$app" ]; then
    app=build/java-apps/launcher/libJvmTarnelSimulator.so
    echo "run: starting the simulator with the demonstration application in $(dirname "$app")" >&2
    set -- "$@" "/app=$(pwd)/$app"
    if [ -n "$handheld" ]; then
        set -- "$handheld" "$@"
    fi
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$prog" "$@"
fi
exec "$prog" "$@"
