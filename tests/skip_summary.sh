#!/usr/bin/env bash
# Prints why each test of the last ctest run was skipped. CTest's summary
# names a skipped test but not its reason; the reason is in the test's own
# output, which ctest keeps in Testing/Temporary/LastTest.log: a script
# test's "SKIP: ..." line, or the message under a GoogleTest "Skipped" line.
#
#   tests/skip_summary.sh BUILD_DIR
set -u

log=$1/Testing/Temporary/LastTest.log
[[ -f $log ]] || exit 0

awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
    /^SKIP: / { reason[name] = substr($0, 7); order[++n] = name; next }
    /: Skipped$/ { want = name; next }
    want != "" { if ($0 != "") { reason[want] = $0; order[++n] = want } want = ""; next }
    END {
        if (n == 0) exit
        print "Skipped tests and why:"
        for (i = 1; i <= n; i++) {
            if (seen[order[i]]++) continue
            printf "  %s: %s\n", order[i], reason[order[i]]
        }
    }
' "$log"
