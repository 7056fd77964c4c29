#!/usr/bin/env bash
# A 2-hour 24-bit 48 kHz stereo recording to 22050 Hz mono 8-bit in one
# command, against SoX doing the same.
#
#   bench/long_file.sh BUILD_DIR [RUNS [SECONDS]]
#
# BUILD_DIR holds nsquant and make_sample (make bench-long builds them).
# Makes the recording in a scratch folder (2.07 GB): the demo's piano
# passage synthesized at 48000 Hz, mixed with pink noise 60 dB down so that
# the low 8 bits of the 24 carry sound too, and repeated for 7200 s (or
# SECONDS, a multiple of 6, for a quick try). Then,
# alternately RUNS times (default 3):
#
#   nsquant --rate 22050 --channels 1 long.wav out.wav
#   sox long.wav -r 22050 -c 1 -b 8 out.wav dither -s
#
# GNU time measures each run: wall time, CPU time (user + system) and peak
# memory (largest resident set). Printed: the median of each with its spread
# (lowest to highest run), and the frames each output holds against 7200 s
# at 22050 Hz. A failed run fails the benchmark. The scratch folder needs
# about 2.5 GB under TMPDIR (or /tmp).
#
# Needs sox and GNU time (time); tools/setup.sh bench installs them.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bench/long_file.sh BUILD_DIR [RUNS [SECONDS]]"
    exit 2
fi
build=$(realpath "$1")
runs=${2:-3}
seconds=${3:-7200}
for tool in sox /usr/bin/time "$build/nsquant" "$build/make_sample"; do
    command -v "$tool" >/dev/null || { echo "long_file: $tool is missing (make bench-long builds and installs what it needs)"; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-long.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

"$build/make_sample" piano.wav 48000 >/dev/null
sox -R -V1 -n -r 48000 -c 2 -b 24 noise.wav synth 6 pinknoise gain -60
sox -R -V1 -m -v 1 piano.wav -v 1 noise.wav -b 24 loop.wav
sox -V1 loop.wav long.wav repeat $((seconds / 6 - 1))
echo "long.wav: $(soxi -D long.wav) s, $(soxi -r long.wav) Hz, $(soxi -c long.wav) channels," \
    "$(soxi -b long.wav) bits, $(du -m long.wav | cut -f1) MiB"

# One run of TOOL: appends "wall cpu peak_kib frames" to TOOL.times.
measure() {
    local tool=$1
    local command=("$build/nsquant" --rate 22050 --channels 1 long.wav out.wav)
    [[ $tool == sox ]] && command=(sox long.wav -r 22050 -c 1 -b 8 out.wav dither -s)
    rm -f out.wav
    if ! /usr/bin/time -f "%e %U %S %M" -o "$tool.time" "${command[@]}" >"$tool.log" 2>&1; then
        echo "long_file: ${command[*]} failed:"
        tail -n 20 "$tool.log"
        exit 1
    fi
    awk -v frames="$(soxi -s out.wav)" '{ printf "%.2f %.2f %d %d\n", $1, $2 + $3, $4, frames }' \
        "$tool.time" >>"$tool.times"
}

for ((run = 1; run <= runs; run++)); do
    measure nsquant
    measure sox
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }
column_of() { awk -v c="$2" '{ print $c }' "$1.times"; }

echo
echo "$runs alternating runs each, medians (lowest to highest run):"
echo
echo "| $seconds s of 24-bit 48 kHz stereo to 22050 Hz mono 8-bit | wall, s | CPU, s | peak memory, MiB | frames written |"
echo "|---|---|---|---|---|"
for tool in nsquant sox; do
    label="\`nsquant --rate 22050 --channels 1\`"
    [[ $tool == sox ]] && label="\`sox ... -r 22050 -c 1 -b 8 ... dither -s\`"
    wall="$(column_of $tool 1 | median) ($(column_of $tool 1 | spread))"
    cpu="$(column_of $tool 2 | median) ($(column_of $tool 2 | spread))"
    peak=$(column_of $tool 3 | awk '{ printf "%.1f\n", $1 / 1024 }')
    mem="$(median <<<"$peak") ($(spread <<<"$peak"))"
    echo "| $label | $wall | $cpu | $mem | $(column_of $tool 4 | tail -n 1) of $((seconds * 22050)) |"
done
echo
echo "(machine: $(nproc) cores, $(uname -m); $("$build/nsquant" --version | head -n 1); $(sox --version | sed 's/^sox: *//'))"
