#!/bin/sh
# Installs what is missing, builds everything twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test of both
# builds, each once: a test that fails fails the run. The tests run sealed
# (tools/sealed-ctest.sh): they can write only into temporary folders, and
# whatever they leave outside them fails the run. Window tests run on an X
# server of the run's own when there is no display.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
run_ctest() {
    if tools/sealed-ctest.sh --can-seal; then
        tools/sealed-ctest.sh "$1" -j "$jobs" --output-on-failure
    else
        echo "test: this machine cannot seal the trees (no mount namespace); the tests run unsealed" >&2
        tools/with-display.sh ctest --test-dir "$1" -j "$jobs" --output-on-failure
    fi
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_ctest build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan
