#!/bin/sh
# Runs the tests of a build so that they can write only into temporary
# folders: the source tree and the build tree are read-only, except the
# build's Testing/ folder (ctest's own), and /tmp, /dev/shm and HOME are
# empty and private to the run (a mount namespace of its own). A test that
# writes into either tree fails there and then; whatever the run leaves in
# /tmp, /dev/shm or HOME was written outside a temporary folder or not
# cleaned up, and is listed, and the run fails. Window tests get an X server
# of the run's own when there is no display (tools/with-display.sh).
#
#   tools/sealed-ctest.sh <build folder> [ctest arguments...]
#   tools/sealed-ctest.sh --can-seal     (exit 0 when this machine can seal)
set -eu
tools=$(cd "$(dirname "$0")" && pwd)

# Root makes the mount namespace itself; anyone else through a user
# namespace of their own, where they are root.
unshare_command() {
    if [ "$(id -u)" -eq 0 ]; then
        echo "unshare --mount --propagation private"
    else
        echo "unshare --user --map-root-user --mount --propagation private"
    fi
}
if [ "${1:-}" = "--can-seal" ]; then
    # shellcheck disable=SC2046
    exec $(unshare_command) sh -c 'mount -t tmpfs tarnel-seal /tmp' >/dev/null 2>&1
fi
if [ $# -lt 1 ]; then
    echo "usage: tools/sealed-ctest.sh <build folder> [ctest arguments...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
for tree in "$build" "$source"; do
    case "$tree/" in
    /tmp/* | /dev/shm/*)
        echo "sealed-ctest: $tree lies in /tmp or /dev/shm, which the sealed run replaces" >&2
        exit 2
        ;;
    esac
done
if ! "$tools/sealed-ctest.sh" --can-seal; then
    echo "sealed-ctest: this machine cannot make a mount namespace (unshare --mount)" >&2
    exit 2
fi
# The tests that find their cases when they run write their lists into the
# build tree: that happens here, before the trees are sealed.
"$tools/with-display.sh" ctest --test-dir "$build" -N >/dev/null
mkdir -p "$build/Testing"

# shellcheck disable=SC2016,SC2046
exec $(unshare_command) sh -eu -c '
    tools=$1 build=$2 source=$3
    shift 3
    # Testing/ is mounted onto itself first, so that it stays writable when
    # the tree around it is made read-only.
    seal() {
        mount --bind "$1" "$1"
        case "$build/" in
        "$1"/*) mount --bind "$build/Testing" "$build/Testing" ;;
        esac
        mount -o remount,bind,ro "$1"
    }
    if [ -n "$source" ] && [ -d "$source" ]; then
        seal "$source"
    fi
    case "$build/" in
    "$source"/*) [ -n "$source" ] || seal "$build" ;;
    *) seal "$build" ;;
    esac
    mount -t tmpfs -o mode=1777 tarnel-seal-tmp /tmp
    mount -t tmpfs -o mode=1777 tarnel-seal-shm /dev/shm
    export HOME=/tmp/.sealed-home
    mkdir -m 700 "$HOME"
    unset TMPDIR XDG_RUNTIME_DIR
    status=0
    "$tools/with-display.sh" ctest --test-dir "$build" "$@" || status=$?
    # What is left was written outside a temporary folder of a test, or
    # not removed by the test that made it. Not counted: the X server
    # leaves its socket folder behind, empty; every Java VM of the user
    # keeps its performance data in /tmp/hsperfdata_<user> (a file per
    # running VM), and the JACK library that the sound library loads keeps
    # its metadata store in /dev/shm/jack_db-<uid>, both shared by design.
    rmdir /tmp/.X11-unix 2>/dev/null || true
    rmdir /tmp/hsperfdata_* 2>/dev/null || true
    left=$( (find /tmp /dev/shm -mindepth 1 -maxdepth 4 ! -path "/tmp/.sealed-home*" \
                 ! -path "/dev/shm/jack_db-*"; \
             find "$HOME" -mindepth 1 -maxdepth 3) | sort)
    if [ -n "$left" ]; then
        echo "sealed-ctest: the tests left these outside their temporary folders:" >&2
        echo "$left" | head -50 >&2
        [ "$status" -ne 0 ] || status=1
    fi
    exit "$status"
' sealed-ctest "$tools" "$build" "$source" "$@"
