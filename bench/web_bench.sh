#!/usr/bin/env bash
# Speed of the WebAssembly build against the native program on one thread,
# on the inputs of make bench (30 s of stereo 44.1 kHz music, 30 s of mono
# 22.05 kHz speech):
#
#   bench/web_bench.sh BUILD_DIR WEB_DIR [RUNS]     (make web-bench)
#
# BUILD_DIR holds the native nsquant and bench/make_bench_inputs (configured
# with -DNSQUANT_BENCH=ON), WEB_DIR/site the page (make web). Each round runs,
# one after the other: the native program (NSQUANT_THREADS=1, CPU and wall
# seconds of the whole run), the page's conversion in Node (tests/web/
# convert_file.js, a fresh process: CPU and wall seconds of its first
# conversion, compiling included, and CPU seconds of a second one), and in
# headless Chromium (bench/web_bench.mjs: wall seconds of a fresh worker's
# first conversion, after the warm-up it runs when it starts, and of its
# second), each
# WebAssembly one with the 128-bit SIMD row and with the scalar row. Prints
# the median of RUNS rounds (default 5) with the lowest and highest, and the
# ratios of the medians to the native CPU time. Checks that every
# WebAssembly output equals the SIMD row's.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: bench/web_bench.sh BUILD_DIR WEB_DIR [RUNS]"
    exit 2
fi
build=$(cd "$1" && pwd)
site=$(cd "$2/site" && pwd)
runs=${3:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
chromium=${CHROMIUM:-/usr/bin/chromium}
seconds=30

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-web-bench.XXXXXX")
server=""
cleanup() {
    if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

"$build/bench/make_bench_inputs" "$scratch" "$seconds"
inputs=(music_44k_stereo speech_22k_mono)

browser=yes
if [[ ! -x $chromium || ! -d $top/tests/web/node_modules/puppeteer-core ]]; then
    browser=""
    echo "(no Chromium row: it needs $chromium and tests/web/node_modules; tools/setup.sh web)"
else
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$scratch/server.log" 2>&1 &
    server=$!
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$scratch/server.log" | head -n 1)
        [[ -n $port ]] && break
        sleep 0.1
    done
    [[ -n $port ]] || { echo "the HTTP server did not start"; exit 1; }
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

status=0
for name in "${inputs[@]}"; do
    input=$scratch/$name.wav
    declare -A samples=()
    add() { samples[$1]+="$2"$'\n'; }
    for ((i = 0; i < runs; ++i)); do
        TIMEFORMAT='%U %S %R'
        t=$( { time NSQUANT_THREADS=1 "$build/nsquant" "$input" "$scratch/native.wav" >/dev/null; } 2>&1 )
        add native_cpu "$(awk '{ printf "%.3f", $1 + $2 }' <<<"$t")"
        add native_wall "$(awk '{ printf "%.3f", $3 }' <<<"$t")"
        for row in sse2 scalar; do
            node "$top/tests/web/convert_file.js" "$site" "$input" "$scratch/node-$row.wav" --simd "$row" --time \
                --runs 2 >"$scratch/node.txt"
            read -r _ _ _ wall _ cpu < <(sed -n 1p "$scratch/node.txt")
            add "node_${row}_cpu" "$cpu"
            add "node_${row}_wall" "$wall"
            read -r _ _ _ wall _ cpu < <(sed -n 2p "$scratch/node.txt")
            add "node_${row}_second" "$cpu"
            if [[ -n $browser ]]; then
                read -r _ first _ second < <(node "$top/bench/web_bench.mjs" "http://127.0.0.1:$port/" "$chromium" \
                    "$scratch/profile" "$input" 1 "$row")
                add "chromium_${row}_first" "$first"
                add "chromium_${row}_second" "$second"
            fi
            if ! cmp -s "$scratch/node-sse2.wav" "$scratch/node-$row.wav"; then
                echo "$name: the $row row's output differs from the sse2 row's"
                status=1
            fi
        done
    done
    native=$(printf '%s' "${samples[native_cpu]}" | median)
    echo
    echo "$name: $runs rounds, seconds, median (lowest-highest), ratio to the native CPU median"
    printf '  %-40s %6s (%s)\n' "native, one thread, CPU" "$native" "$(printf '%s' "${samples[native_cpu]}" | spread)"
    rowline() {  # LABEL KEY
        local m
        m=$(printf '%s' "${samples[$2]}" | median)
        printf '  %-40s %6s (%s) %5.2fx\n' "$1" "$m" "$(printf '%s' "${samples[$2]}" | spread)" \
            "$(awk -v a="$m" -v b="$native" 'BEGIN { print (b > 0 ? a / b : 0) }')"
    }
    rowline "native, one thread, wall" native_wall
    for row in sse2 scalar; do
        rowline "Node $(node --version), $row row, first, CPU" "node_${row}_cpu"
        rowline "Node $(node --version), $row row, first, wall" "node_${row}_wall"
        rowline "Node $(node --version), $row row, second, CPU" "node_${row}_second"
        if [[ -n $browser ]]; then
            rowline "Chromium, $row row, first, wall" "chromium_${row}_first"
            rowline "Chromium, $row row, second, wall" "chromium_${row}_second"
        fi
    done
    unset samples
done
exit $status
