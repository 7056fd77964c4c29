#!/usr/bin/env bash
# The converter takes none of its elementary functions from the C library:
# among the symbols the program leaves for the dynamic linker (or, linked
# statically, for the static one) there is no sin, cos, tan, atan, atan2,
# tanh, exp, exp10, pow, log or log10, nor their float and long double
# variants. Its own correctly rounded ones (math/) give the same bits on
# every machine; one call that slipped back to the library would make the
# output depend on the library's last bits again. libsndfile and libsoxr
# are libraries of their own and do not count: only the program's own
# references are listed. sqrt is exact in IEEE arithmetic and may stay.
#
#   library_math_symbols_check.sh PROGRAM
#
# Exits 77 (skipped) when nm (binutils) is not installed.
set -u

program=$1

if ! command -v nm >/dev/null 2>&1; then
    echo "SKIP: nm is not installed (apt-get install binutils)"
    exit 77
fi

# A dynamically linked program names what it needs in its dynamic symbol
# table; a static one has none, and its undefined symbols are in the
# ordinary table.
if symbols=$(nm -D --undefined-only "$program" 2>/dev/null) && [[ -n $symbols ]]; then
    kind="dynamic"
else
    symbols=$(nm --undefined-only "$program") || { echo "FAIL: nm cannot read $program"; exit 1; }
    kind="undefined"
fi

names=$(awk '{ print $NF }' <<<"$symbols" | sed 's/@.*//' | sort -u)
count=$(wc -l <<<"$names")
forbidden=$(grep -xE '(sin|cos|tan|atan|atan2|tanh|exp|exp10|pow|log|log10)[fl]?' <<<"$names")
if [[ -n $forbidden ]]; then
    echo "FAIL: $program takes these from the C library:"
    sed 's/^/  /' <<<"$forbidden"
    exit 1
fi
# The check itself: a program with no undefined symbols at all would pass
# whatever it did.
if ! grep -qx 'memcpy\|malloc\|pthread_create\|fwrite' <<<"$names"; then
    echo "FAIL: $program lists no C library function among its $count $kind symbols; nm output not understood"
    exit 1
fi
echo "ok: none of the C library's elementary functions among the $count $kind symbols of $program"
