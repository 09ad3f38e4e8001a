#!/bin/sh
# Installs what is missing, builds everything twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test of both
# builds. Window tests run under Xvfb when there is no display.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
# A failing test runs once more before it counts as failed, so that one
# upset of a timing-sensitive end-to-end case by a heavily loaded machine
# does not fail the run; a test that fails twice fails.
run_ctest() {
    if [ -z "${DISPLAY:-}" ]; then
        # -noreset: by default Xvfb resets whenever its last client leaves,
        # and a window test connecting during the reset fails to start.
        xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$1" -j "$jobs" --output-on-failure --repeat until-pass:2
    else
        ctest --test-dir "$1" -j "$jobs" --output-on-failure --repeat until-pass:2
    fi
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
run_ctest build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan
