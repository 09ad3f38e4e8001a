#!/bin/sh
# The check of sealed test runs (tools/sealed-ctest.sh): small fixture builds
# whose one test writes somewhere are run sealed; a write into the build or
# source tree and anything left in /tmp, /dev/shm or HOME must fail the run
# and be named, and a test that keeps to a temporary folder of its own must
# pass. With TARNEL_WRITE_CHECK_FULL=1 every other test of the build then
# runs sealed as well (as long as the whole suite takes; tools/test.sh runs
# the suite sealed anyway).
#
#   tools/sealed-check.sh <build folder>
# Exit status 77 (skipped) when the machine cannot seal.
set -eu
tools=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
if ! "$tools/sealed-ctest.sh" --can-seal; then
    echo "sealed-check: this machine cannot make a mount namespace: skipped"
    exit 77
fi
# The fixtures lie in ctest's own folder of the build, which a sealed run
# leaves writable (a private /tmp would hide them from the nested run).
mkdir -p "$build/Testing"
fixtures=$(mktemp -d "$build/Testing/sealed-check-XXXXXX")
trap 'rm -rf "$fixtures"' EXIT

failures=0
# check <case> <test command> <expected: "pass" or a text the failed run names>
check() {
    tree=$fixtures/$1
    mkdir -p "$tree/build" "$tree/source"
    echo "CMAKE_HOME_DIRECTORY:INTERNAL=$tree/source" >"$tree/build/CMakeCache.txt"
    echo "add_test(the_test sh -c \"$2\")" >"$tree/build/CTestTestfile.cmake"
    status=0
    "$tools/sealed-ctest.sh" "$tree/build" --output-on-failure >"$tree/output" 2>&1 || status=$?
    if [ "$3" = pass ]; then
        if [ "$status" -ne 0 ]; then
            echo "FAIL $1: the sealed run failed (status $status):"
            cat "$tree/output"
            failures=$((failures + 1))
        fi
    elif [ "$status" -eq 0 ] || ! grep -qF -- "$3" "$tree/output"; then
        echo "FAIL $1: the sealed run (status $status) does not fail naming \"$3\":"
        cat "$tree/output"
        failures=$((failures + 1))
    fi
    echo "checked $1"
}

check keeps-to-a-temporary-folder \
    'd=\$(mktemp -d) && echo x >\$d/f && rm -r \$d' pass
check writes-into-the-build-tree \
    "echo x >$fixtures/writes-into-the-build-tree/build/out" "Read-only file system"
check writes-into-the-source-tree \
    "echo x >$fixtures/writes-into-the-source-tree/source/out" "Read-only file system"
check leaves-a-fixed-name-in-tmp \
    'mkdir /tmp/tarnel-fixed-name' "/tmp/tarnel-fixed-name"
check leaves-its-temporary-folder-behind \
    'mktemp -d /tmp/tarnel-kept-XXXXXX' "/tmp/tarnel-kept-"
check leaves-shared-memory \
    'echo x >/dev/shm/tarnel-segment' "/dev/shm/tarnel-segment"
check writes-into-home \
    'mkdir -p \$HOME/.config/tarnel' "/tmp/.sealed-home/.config"

if [ "$failures" -ne 0 ]; then
    echo "sealed-check: $failures case(s) failed"
    exit 1
fi
if [ "${TARNEL_WRITE_CHECK_FULL:-}" = 1 ]; then
    exec "$tools/sealed-ctest.sh" "$build" -E '^sealed_run_check$' -j "$(nproc)" --output-on-failure
fi
