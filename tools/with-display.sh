#!/bin/sh
# Runs a command with an X display: the one DISPLAY names, or when there is
# none an X server of the command's own (Xvfb, 1280x1024x24), which ends with
# the command. The server picks a free display number itself (-displayfd),
# so that runs started at the same moment never race for one number.
# -noreset: by default Xvfb resets whenever its last client leaves, and a
# window test connecting during the reset fails to start.
#
#   tools/with-display.sh <command> [arguments...]
set -eu
if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-display-XXXXXX")
server=
finish() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$folder"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkfifo "$folder/number"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$folder/number" 2>"$folder/server.log" &
server=$!
# The server writes its number once it listens; end of file without one
# means it did not start.
number=
read -r number <"$folder/number" || true
if [ -z "$number" ]; then
    echo "with-display: Xvfb did not start:" >&2
    cat "$folder/server.log" >&2
    exit 1
fi
export DISPLAY=":$number"
status=0
"$@" || status=$?
exit "$status"
