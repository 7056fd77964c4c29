#!/usr/bin/env bash
# Checks the manual page: it renders without a single groff warning, it has
# the sections a reader looks for, its version is the project's, and its EXIT
# STATUS list is the converter's own table in app/exit_status.h (every status
# with its message, and nothing else), so the two cannot drift apart.
#
#   man_page_check.sh MAN_PAGE EXIT_STATUS_HEADER VERSION
#
# Exits 77 (skipped) when groff is not installed.
set -u

page=$1
header=$2
version=$3

if ! command -v groff >/dev/null 2>&1; then
    echo "SKIP: groff is not installed (apt-get install groff-base)"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
    fail "groff -man -Tutf8 -ww reports:"
    echo "$warnings"
fi

# Plain text, one paragraph per line, so a message is never split by filling.
rendered=$(groff -man -Tutf8 -P-cbou -rLL=2000n "$page" 2>/dev/null)

for section in NAME SYNOPSIS DESCRIPTION OUTPUT "EXIT STATUS" FILES EXAMPLES NOTES; do
    grep -qx "$section" <<<"$rendered" || fail "no $section section"
done

grep -q "^\.TH NSQUANT 1 [^ ]* \"nsquant $version\"" "$page" || fail ".TH does not name version $version"

# The EXIT STATUS items: "       N    text".
declare -A item
while IFS= read -r line; do
    if [[ $line =~ ^\ +([0-9]+)\ +(.*)$ ]]; then
        item[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    fi
done < <(awk '/^EXIT STATUS$/ { on = 1; next } /^[A-Z][A-Z ]*$/ { on = 0 } on' <<<"$rendered")

declare -A status message known
while read -r name number; do
    status[$name]=$number
    known[$number]=1
done < <(sed -n 's/^ *kStatus\([A-Za-z0-9]*\) = \([0-9]*\),.*/\1 \2/p' "$header")
while IFS=$'\t' read -r name text; do
    message[$name]=$text
done < <(sed -n 's/^constexpr const char\* kMessage\([A-Za-z0-9]*\) = "\(.*\)\\r\\n";$/\1\t\2/p' "$header")

((${#status[@]} >= 10)) || fail "read only ${#status[@]} statuses from $header"
((${#message[@]} >= 8)) || fail "read only ${#message[@]} messages from $header"

for name in "${!status[@]}"; do
    number=${status[$name]}
    if [[ -z ${item[$number]+set} ]]; then
        fail "status $number ($name) is not listed under EXIT STATUS"
        continue
    fi
    if [[ -n ${message[$name]+set} ]]; then
        [[ ${item[$number]} == *"${message[$name]}"* ]] ||
            fail "status $number does not quote its message \"${message[$name]}\""
    fi
done
for name in "${!message[@]}"; do
    [[ -n ${status[$name]+set} ]] || fail "message $name has no status of the same name in $header"
done
for number in "${!item[@]}"; do
    [[ -n ${known[$number]+set} ]] || fail "EXIT STATUS lists $number, which the converter does not use"
done

if ((failures > 0)); then
    exit 1
fi
echo "man page OK: no groff warnings, ${#item[@]} exit statuses match $header"
