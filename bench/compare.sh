#!/usr/bin/env bash
# Whole-file speed of the working tree against an earlier revision.
#
#   bench/compare.sh REV [RUNS]
#
# Builds REV and the working tree (Release, nsquant only) in temporary
# folders, writes the benchmark inputs (30 s of stereo 44.1 kHz music and 30 s
# of mono 22.05 kHz speech, from the project's deterministic generator),
# converts each input with both binaries alternately RUNS times (default 5),
# checks that their output files and console text are identical, and prints
# the median CPU time (user + system) of each, per second of audio, and the
# ratio. Exits non-zero when any output differs.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bench/compare.sh REV [RUNS]"
    exit 2
fi
rev=$1
runs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
seconds=30

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

build() {  # SOURCE BUILD_DIR TARGETS...
    local source=$1 dir=$2
    shift 2
    cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNSQUANT_BENCH=ON --no-warn-unused-cli >/dev/null
    cmake --build "$dir" -j"$jobs" --target "$@" >/dev/null
}

echo "building $rev ($(git -C "$top" rev-parse --short "$rev")) and the working tree in $scratch"
mkdir -p "$scratch/base-src"
git -C "$top" archive "$rev" | tar -x -C "$scratch/base-src"
build "$scratch/base-src" "$scratch/base" nsquant
build "$top" "$scratch/work" nsquant make_bench_inputs

mkdir -p "$scratch/inputs" "$scratch/run-base" "$scratch/run-work"
"$scratch/work/bench/make_bench_inputs" "$scratch/inputs" "$seconds"
inputs=(music_44k_stereo speech_22k_mono)

# CPU seconds (user + system) of one conversion, run inside its own folder
# with the same relative paths, so the two console texts can be compared.
cpu_seconds() {  # BINARY FOLDER NAME
    local binary=$1 folder=$2 name=$3 TIMEFORMAT='%U %S' times
    cp "$scratch/inputs/$name.wav" "$folder/$name.wav"
    times=$( { time (cd "$folder" && "$binary" "$name.wav" "$name.8b.wav" >"$name.console"); } 2>&1 )
    awk '{ printf "%.3f\n", $1 + $2 }' <<<"$times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status=0
printf '\n%-18s %10s %10s %12s %12s %8s\n' input "base s" "work s" "base s/s" "work s/s" ratio
for name in "${inputs[@]}"; do
    base_times=()
    work_times=()
    for ((i = 0; i < runs; ++i)); do
        base_times+=("$(cpu_seconds "$scratch/base/nsquant" "$scratch/run-base" "$name")")
        work_times+=("$(cpu_seconds "$scratch/work/nsquant" "$scratch/run-work" "$name")")
        if ! cmp -s "$scratch/run-base/$name.8b.wav" "$scratch/run-work/$name.8b.wav"; then
            echo "$name: output files differ"
            status=1
        fi
        if ! cmp -s "$scratch/run-base/$name.console" "$scratch/run-work/$name.console"; then
            echo "$name: console text differs"
            status=1
        fi
    done
    base=$(printf '%s\n' "${base_times[@]}" | median)
    work=$(printf '%s\n' "${work_times[@]}" | median)
    awk -v n="$name" -v b="$base" -v w="$work" -v s="$seconds" \
        'BEGIN { printf "%-18s %10.3f %10.3f %12.5f %12.5f %8.1f\n", n, b, w, b / s, w / s, (w > 0 ? b / w : 0) }'
done
echo
if [[ $status -eq 0 ]]; then
    echo "outputs and console text identical on every run"
else
    echo "OUTPUTS DIFFER"
fi
exit $status
