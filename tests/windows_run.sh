#!/usr/bin/env bash
# make windows after the builds: the cross-built test suite under Wine, then
# the Windows converter against the Linux one (tests/windows_check.sh).
#
#   tests/windows_run.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# Wine keeps its settings in WINDOWS_BUILD_DIR/wineprefix, made on the first
# run. Its server is started once and kept for the whole job, with its output
# away from any pipe: a server started by the first `wine` of a captured run
# inherits that pipe, holds it open and makes every run wait for it. One
# warm-up run sets the prefix up before anything is timed or compared.
set -u
linux=$(realpath "$1")
windows=$(realpath "$2")

if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    echo "windows: Wine is not installed (Debian: wine wine64; tools/setup.sh windows installs them)"
    exit 1
fi
export WINEPREFIX=$windows/wineprefix
export WINEDEBUG=-all
# No .NET or HTML engine in the prefix: making it offers to download both.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A server left by an earlier run of this prefix that was cut short goes
# first: it may belong to a prefix folder since deleted and made anew.
wineserver -k </dev/null >/dev/null 2>&1
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1' EXIT
wine "$windows/nsquant.exe" </dev/null >/dev/null 2>&1

status=0
log=$windows/tests.log
echo "--- test suite under Wine ($log)"
start=$(date +%s)
# The suite gets a terminal as its input (script(1), from util-linux), so
# Wine gives it a console on which its test can send Ctrl+C to the
# converter. GoogleTest writes its console in text mode there: CR LF.
run_suite='wine ./nsquant_tests.exe >tests.raw 2>&1'
if command -v script >/dev/null 2>&1; then
    (cd "$windows/tests" && script -qec "$run_suite" /dev/null </dev/null >/dev/null) || status=1
else
    (cd "$windows/tests" && sh -c "$run_suite" </dev/null) || status=1
fi
tr -d '\r' <"$windows/tests/tests.raw" >"$log"
# A suite that ends before its summary (a test process ended from outside)
# fails, whatever its exit status said.
if ! grep -qE '^\[==========\] [0-9]+ tests? from .* ran\.' "$log"; then
    echo "windows: the test suite ended before its summary; its last lines:"
    tail -n 5 "$log"
    status=1
fi
grep -E '^\[  (PASSED|SKIPPED|FAILED) *\] [0-9]+ test' "$log"
grep -E '^\[  FAILED  \] [A-Za-z]' "$log"
# Each skipped test with its reason.
awk '/: Skipped$/ { getline reason; getline name; sub(/ \(.*/, "", name); sub(/^\[  SKIPPED \] /, "", name);
     print "  skipped " name ": " reason }' "$log"
echo "--- test suite: $(($(date +%s) - start)) s"

echo "--- Windows build against the Linux build"
start=$(date +%s)
tests/windows_check.sh "$linux/nsquant" "$windows/nsquant.exe" "$linux/platform_fixtures" "$windows/check" || status=1
echo "--- comparison: $(($(date +%s) - start)) s"
exit $status
