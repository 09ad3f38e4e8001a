#!/bin/sh
# A developer's tool (not part of CI): runs a chosen set of tests of a build
# round after round at a chosen parallelism, optionally while the machine is
# loaded, and prints each test that failed at least once with its output.
# A test that fails once here is a fault of the program or of the test.
#
#   tools/soak.sh [-b build] [-n rounds] [-j jobs] [-R regex] [-E regex]
#                 [-l none|ctest|stress] [-o folder]
#
#   -b  the build folder (build)
#   -n  rounds (10)
#   -j  tests run at once (nproc)
#   -R  run only the tests whose names match (ctest -R); -E leaves out (ctest -E)
#   -l  the load beside the rounds: none; ctest, a second ctest of the same
#       build running the same tests at the same parallelism, over and over,
#       for as long as the rounds last (its failures are listed too); stress,
#       stress-ng keeping every core busy with computing, memory and disk work
#   -o  where the rounds' reports go (a new temporary folder; kept, and named
#       at the end)
#
# Example: 20 rounds of the end-to-end tests at -j15 beside a second ctest:
#   tools/soak.sh -n 20 -j 15 -R 'EndToEnd' -l ctest
# Exit status 0 when no test failed in any round.
set -eu
tools=$(cd "$(dirname "$0")" && pwd)
build=build rounds=10 jobs=$(nproc) include= exclude= load=none out=
while getopts b:n:j:R:E:l:o: option; do
    case $option in
    b) build=$OPTARG ;;
    n) rounds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    R) include=$OPTARG ;;
    E) exclude=$OPTARG ;;
    l) load=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,22s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
    esac
done
case $load in
none | ctest | stress) ;;
*) echo "soak: unknown load '$load' (none, ctest or stress)" >&2; exit 2 ;;
esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "soak: $build is not a build folder with tests" >&2
    exit 2
fi
if [ -z "$out" ]; then
    out=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-soak-XXXXXX")
else
    mkdir -p "$out"
fi
out=$(cd "$out" && pwd)

# One ctest run of the chosen tests; its report goes to <name>.xml and
# <name>.log in the report folder.
run_tests() {
    set -- "$1" --test-dir "$build" -j "$jobs" --output-junit "$out/$1.xml"
    [ -z "$include" ] || set -- "$@" -R "$include"
    [ -z "$exclude" ] || set -- "$@" -E "$exclude"
    name=$1
    shift
    "$tools/with-display.sh" ctest "$@" >"$out/$name.log" 2>&1
}

loader=
finish() {
    if [ -n "$loader" ]; then
        # The load runs in a session of its own (setsid): ended whole.
        kill -TERM "-$loader" 2>/dev/null || true
        wait "$loader" 2>/dev/null || true
    fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The tests' list is made (and written into the build) once, before the
# rounds and the load start, so that they do not write it at the same time.
"$tools/with-display.sh" ctest --test-dir "$build" -N >/dev/null
case $load in
ctest)
    # shellcheck disable=SC2016
    setsid sh -c '
        tools=$1 build=$2 jobs=$3 include=$4 exclude=$5 out=$6
        run=1
        while :; do
            set -- --test-dir "$build" -j "$jobs" --output-junit "$out/load-$run.xml"
            [ -z "$include" ] || set -- "$@" -R "$include"
            [ -z "$exclude" ] || set -- "$@" -E "$exclude"
            "$tools/with-display.sh" ctest "$@" >"$out/load-$run.log" 2>&1 || true
            run=$((run + 1))
        done' soak-load "$tools" "$build" "$jobs" "$include" "$exclude" "$out" &
    loader=$!
    ;;
stress)
    command -v stress-ng >/dev/null || { echo "soak: stress-ng is not installed" >&2; exit 2; }
    setsid stress-ng --cpu 0 --vm 2 --vm-bytes 10% --hdd 1 --hdd-bytes 256M --temp-path "$out" --quiet \
        >/dev/null 2>&1 &
    loader=$!
    ;;
esac

failed_rounds=0
round=1
while [ "$round" -le "$rounds" ]; do
    if run_tests "round-$round"; then
        echo "soak: round $round of $rounds passed"
    else
        failed_rounds=$((failed_rounds + 1))
        echo "soak: round $round of $rounds FAILED ($out/round-$round.log)"
    fi
    round=$((round + 1))
done
finish
loader=

# Each test that failed at least once: how often, in which run, and its
# output each time. The load's runs count as well.
python3 - "$out" "$rounds" <<'EOF'
import glob, os, sys, xml.etree.ElementTree as tree

out, rounds = sys.argv[1], int(sys.argv[2])
runs, failures = {}, {}
for report in sorted(glob.glob(os.path.join(out, "*.xml"))):
    run = os.path.basename(report)[:-4]
    try:
        cases = tree.parse(report).getroot().iter("testcase")
    except tree.ParseError:
        continue  # a load run ended before it wrote its report
    for case in cases:
        name = case.get("name")
        runs[name] = runs.get(name, 0) + 1
        if case.get("status") in ("fail", "failed") or case.find("failure") is not None:
            text = case.findtext("system-out") or ""
            failures.setdefault(name, []).append((run, text))
print(f"soak: {rounds} rounds, {len(runs)} tests, {len(failures)} failed at least once (reports in {out})")
for name in sorted(failures):
    print(f"\n==== {name}: failed {len(failures[name])} of {runs[name]} runs")
    for run, text in failures[name]:
        print(f"---- {run}\n{text.rstrip()}")
sys.exit(1 if failures else 0)
EOF
