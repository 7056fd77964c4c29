#!/usr/bin/env bash
# Whole-file speed of the working tree against an earlier revision.
#
#   bench/compare.sh REV [RUNS]
#
# Builds REV and the working tree (Release, nsquant only) in temporary
# folders, writes the benchmark inputs (30 s of stereo 44.1 kHz music and 30 s
# of mono 22.05 kHz speech, from the project's deterministic generator),
# converts each input with both binaries alternately RUNS times (default 9),
# and prints the median CPU time (user + system) of each with its spread
# (lowest and highest run), per second of audio, and the ratio of the
# medians. The working tree runs on one thread (NSQUANT_THREADS=1) there, so
# the ratio is one core's work. Then the stereo input once more, the working
# tree on one thread against its default (a thread per channel),
# alternately: median wall and CPU time of each and the wall-time ratio.
#
# Every output file and console text of the working tree must match the
# SHA-256 digests pinned below, on every run and every number of threads;
# the script exits non-zero when one does not. REV is compared for time
# only: a revision from before the converter computed its own sin, cos,
# atan, tanh, pow and log10 took them from the C library, whose last bits
# move some of its output bytes. Regenerate the pins only on a deliberate
# change of behaviour, as the golden test's (tests/golden_test.cpp), with
# BENCH_PRINT_DIGESTS=1.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bench/compare.sh REV [RUNS]"
    exit 2
fi
rev=$1
runs=${2:-9}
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

# CPU and wall seconds (user + system, real) of one conversion, run inside
# its own folder with the same relative paths, so the two console texts can
# be compared. THREADS sets NSQUANT_THREADS; empty leaves it unset.
run_times() {  # BINARY FOLDER NAME THREADS
    local binary=$1 folder=$2 name=$3 threads=$4 TIMEFORMAT='%U %S %R' times
    cp "$scratch/inputs/$name.wav" "$folder/$name.wav"
    if [[ -n $threads ]]; then
        times=$( { time (cd "$folder" && NSQUANT_THREADS=$threads "$binary" "$name.wav" "$name.8b.wav" >"$name.console"); } 2>&1 )
    else
        times=$( { time (cd "$folder" && env -u NSQUANT_THREADS "$binary" "$name.wav" "$name.8b.wav" >"$name.console"); } 2>&1 )
    fi
    awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' <<<"$times"
}

# The working tree's bytes for each input: output file, console text.
declare -A pinnedOutput=(
    [music_44k_stereo]=823cb4d88405a291bf28ed0627f1acb5d067af364685dffce4cd888c154bd73f
    [speech_22k_mono]=573f9b5552f9abdc3ffb4fc142346c0e0b13000f8c073f2bfea7c1aa0cd3c662
)
declare -A pinnedConsole=(
    [music_44k_stereo]=c77a308fd9e252c85ffedf305abf2e1ffba8fc8ec392b9b4392d6cab045f3544
    [speech_22k_mono]=ab03ca59ca441814f5664f86228acd73a8bcaae4835385246ffdbec1bd71abd2
)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

digest() { sha256sum "$1" | cut -d' ' -f1; }

# The working tree's output and console in FOLDER against the pins.
pinned_outputs() {  # NAME FOLDER
    local name=$1 folder=$2 ok=0
    if [[ ${BENCH_PRINT_DIGESTS:-} == 1 ]]; then
        echo "$name: output $(digest "$folder/$name.8b.wav"), console $(digest "$folder/$name.console")"
        return 0
    fi
    if [[ $(digest "$folder/$name.8b.wav") != "${pinnedOutput[$name]}" ]]; then
        echo "$name: output file differs from its pinned digest"
        ok=1
    fi
    if [[ $(digest "$folder/$name.console") != "${pinnedConsole[$name]}" ]]; then
        echo "$name: console text differs from its pinned digest"
        ok=1
    fi
    return $ok
}

status=0
echo
echo "CPU seconds, $runs alternating runs each: median (lowest-highest); the working tree on one thread"
printf '%-18s %20s %20s %10s %10s %7s\n' input "base s" "work s" "base s/s" "work s/s" ratio
for name in "${inputs[@]}"; do
    base_times=()
    work_times=()
    for ((i = 0; i < runs; ++i)); do
        base_times+=("$(run_times "$scratch/base/nsquant" "$scratch/run-base" "$name" "" | cut -d' ' -f1)")
        work_times+=("$(run_times "$scratch/work/nsquant" "$scratch/run-work" "$name" 1 | cut -d' ' -f1)")
        pinned_outputs "$name" "$scratch/run-work" || status=1
    done
    base=$(printf '%s\n' "${base_times[@]}" | median)
    work=$(printf '%s\n' "${work_times[@]}" | median)
    base_spread=$(printf '%s\n' "${base_times[@]}" | spread)
    work_spread=$(printf '%s\n' "${work_times[@]}" | spread)
    awk -v n="$name" -v b="$base" -v w="$work" -v bs="$base_spread" -v ws="$work_spread" -v s="$seconds" \
        'BEGIN { printf "%-18s %6.3f (%11s) %6.3f (%11s) %10.5f %10.5f %7.1f\n", n, b, bs, w, ws, b / s, w / s, (w > 0 ? b / w : 0) }'
done

# Threads: the same binary, one thread against one per channel.
name=music_44k_stereo
mkdir -p "$scratch/run-one" "$scratch/run-default"
one_cpu=() one_wall=() default_cpu=() default_wall=() ratios=()
for ((i = 0; i < runs; ++i)); do
    read -r c1 w1 < <(run_times "$scratch/work/nsquant" "$scratch/run-one" "$name" 1)
    read -r c2 w2 < <(run_times "$scratch/work/nsquant" "$scratch/run-default" "$name" "")
    one_cpu+=("$c1") one_wall+=("$w1") default_cpu+=("$c2") default_wall+=("$w2")
    ratios+=("$(awk -v a="$w1" -v b="$w2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')")
    pinned_outputs "$name" "$scratch/run-one" || status=1
    pinned_outputs "$name" "$scratch/run-default" || status=1
done
echo
echo "$name, working tree: NSQUANT_THREADS=1 against the default ($runs alternating runs, median (lowest-highest))"
printf '%-22s %20s %20s\n' "" "wall s" "CPU s"
printf '%-22s %6.3f (%11s) %6.3f (%11s)\n' "NSQUANT_THREADS=1" \
    "$(printf '%s\n' "${one_wall[@]}" | median)" "$(printf '%s\n' "${one_wall[@]}" | spread)" \
    "$(printf '%s\n' "${one_cpu[@]}" | median)" "$(printf '%s\n' "${one_cpu[@]}" | spread)"
printf '%-22s %6.3f (%11s) %6.3f (%11s)\n' "default" \
    "$(printf '%s\n' "${default_wall[@]}" | median)" "$(printf '%s\n' "${default_wall[@]}" | spread)" \
    "$(printf '%s\n' "${default_cpu[@]}" | median)" "$(printf '%s\n' "${default_cpu[@]}" | spread)"
echo "wall time, one thread / default, run by run: median $(printf '%s\n' "${ratios[@]}" | median) ($(printf '%s\n' "${ratios[@]}" | spread))"

echo
if [[ $status -eq 0 ]]; then
    echo "the working tree's outputs and console text match their pins on every run"
else
    echo "OUTPUTS DIFFER FROM THEIR PINS"
fi
exit $status
