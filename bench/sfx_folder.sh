#!/usr/bin/env bash
# A game developer's folder of sound effects, converted in one command
# against the SoX loop that does the same.
#
#   bench/sfx_folder.sh NSQUANT [RUNS]
#
# Makes 30 short MP3 effects in a scratch folder (SoX synthesizes each one:
# blips, sweeps, plucks, noise bursts, lasers and rumbles of 50 ms to 2 s, at
# 22050, 44100 and 48000 Hz, mono and stereo in turn; LAME encodes them),
# then converts the whole folder to 11025 Hz mono 8-bit WAV, alternately
# RUNS times (default 5) with
#
#   nsquant --rate 11025 --channels 1 --output out --jobs 2 *.mp3
#   for f in *.mp3; do sox "$f" -r 11025 -c 1 -b 8 out/"${f%.mp3}".wav dither -s; done
#
# each into an emptied folder. GNU time measures each run: wall time, CPU
# time (user + system, the loop's children included) and peak memory (the
# largest resident set of the process or of any one child). Printed: the
# median of each with its spread (lowest to highest run), and the frames the
# two sets of outputs hold in all. A run
# that fails, or leaves other than 30 outputs, fails the benchmark.
#
# Needs sox with its MP3 format (Debian: sox libsox-fmt-mp3), lame and GNU
# time (time); tools/setup.sh bench installs them. make bench-sfx runs it.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bench/sfx_folder.sh NSQUANT [RUNS]"
    exit 2
fi
nsquant=$(realpath "$1")
runs=${2:-5}
for tool in sox lame /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "sfx_folder: $tool is missing (tools/setup.sh bench)"; exit 2; }
done
sox -h | grep -q "AUDIO FILE FORMATS:.* mp3" ||
    { echo "sfx_folder: SoX cannot read MP3 (apt-get install libsox-fmt-mp3)"; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-sfx.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
sfx=$scratch/sfx
mkdir -p "$sfx"

# Thirty effects: a SoX synth line each (duration, then the sound), cycling
# through three rates and mono/stereo. -R keeps SoX's noise the same on every
# run, so every machine benchmarks the same files.
effects=(
    "0.05 square 880 fade 0 0.05 0.02"                         # UI blip
    "0.08 sine 1320 fade 0 0.08 0.04"                          # menu tick
    "0.12 square 440-1760 fade 0 0.12 0.05"                    # coin
    "0.15 whitenoise fade 0 0.15 0.12 lowpass 3000"            # footstep
    "0.2 triangle 300-60 fade 0 0.2 0.1"                       # jump
    "0.25 square 1200-200 fade 0 0.25 0.1"                     # laser
    "0.3 pluck C4 fade 0 0.3 0.2"                              # plucked note
    "0.3 sawtooth 110 tremolo 30 80 fade 0 0.3 0.1"            # buzz
    "0.35 pinknoise fade 0 0.35 0.3 highpass 2000"             # hiss
    "0.4 sine 220-880 fade 0 0.4 0.2"                          # power-up
    "0.45 square 660 tremolo 12 100 fade 0 0.45 0.2"           # alarm
    "0.5 brownnoise fade 0 0.5 0.45 lowpass 400"               # thud
    "0.5 pluck E3 pluck B3 fade 0 0.5 0.3"                     # chord stab
    "0.6 sine 1760-110 fade 0 0.6 0.3"                         # falling
    "0.6 whitenoise fade 0 0.6 0.55 bandpass 1500 2q"          # swoosh
    "0.7 triangle 80-40 fade 0 0.7 0.5"                        # bass drop
    "0.75 square 220 square 330 fade 0 0.75 0.3"               # two-tone
    "0.8 pinknoise fade 0 0.8 0.75 lowpass 800 tremolo 6 60"   # engine
    "0.9 sine 440 tremolo 8 50 fade 0 0.9 0.4"                 # warble
    "1.0 pluck A2 fade 0 1 0.6"                                # low string
    "1.0 brownnoise fade 0 1 0.95 lowpass 250"                 # explosion
    "1.1 sawtooth 55-110 fade 0 1.1 0.5 lowpass 1200"          # charge
    "1.2 whitenoise fade 0 1.2 1.1 highpass 4000"              # rain
    "1.3 sine 523 sine 659 sine 784 fade 0 1.3 0.8"            # jingle
    "1.4 square 110-880 fade 0 1.4 0.6"                        # rising siren
    "1.5 pinknoise fade 0 1.5 1.4 bandpass 600 1q"             # wind
    "1.6 pluck G3 pluck D4 pluck G4 fade 0 1.6 1"              # harp
    "1.7 triangle 60 tremolo 3 90 fade 0 1.7 0.8"              # heartbeat hum
    "1.85 brownnoise fade 0 1.85 1.8 lowpass 150"              # rumble
    "2.0 sine 200-2000 sine 2000-200 fade 0 2 1"               # sweep pair
)
rates=(22050 44100 48000)
total_seconds=0
for i in "${!effects[@]}"; do
    read -r duration sound <<<"${effects[i]}"
    rate=${rates[i % 3]}
    channels=$((i % 2 + 1))
    name=$(printf 'sfx%02d' "$i")
    # shellcheck disable=SC2086
    sox -R -V1 -n -r "$rate" -c "$channels" -b 16 "$scratch/$name.wav" synth "$duration" $sound gain -n -1
    lame --quiet -b 128 "$scratch/$name.wav" "$sfx/$name.mp3"
    total_seconds=$(awk -v a="$total_seconds" -v b="$duration" 'BEGIN { print a + b }')
done
echo "30 effects, $total_seconds s of audio in all, $(du -k "$sfx" | cut -f1) KiB of MP3, in $sfx"

nsquant_run() {
    cd "$sfx" && "$nsquant" --rate 11025 --channels 1 --output out --jobs 2 ./*.mp3
}
sox_run() {
    cd "$sfx" && for f in *.mp3; do sox "$f" -r 11025 -c 1 -b 8 out/"${f%.mp3}".wav dither -s; done
}
export -f nsquant_run sox_run
export nsquant sfx

# One run of TOOL into an emptied out/: appends "wall cpu peak_kib" to
# $scratch/TOOL.times.
measure() {
    local tool=$1
    rm -rf "$sfx/out"
    mkdir -p "$sfx/out"
    if ! /usr/bin/time -f "%e %U %S %M" -o "$scratch/$tool.time" bash -c "${tool}_run" \
        >"$scratch/$tool.log" 2>&1; then
        echo "sfx_folder: the $tool run failed:"
        tail -n 20 "$scratch/$tool.log"
        exit 1
    fi
    local made
    made=$(find "$sfx/out" -name '*.wav' | wc -l)
    if ((made != 30)); then
        echo "sfx_folder: the $tool run wrote $made files, not 30"
        exit 1
    fi
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$scratch/$tool.time" >>"$scratch/$tool.times"
    rm -rf "$scratch/$tool.out"
    mv "$sfx/out" "$scratch/$tool.out"
}

for ((run = 1; run <= runs; run++)); do
    measure nsquant
    measure sox
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }
column_of() { awk -v c="$2" '{ print $c }' "$scratch/$1.times"; }

# The frames the outputs hold, in all.
frames_of() {
    local total=0 f
    for f in "$scratch/$1.out"/*.wav; do
        total=$((total + $(soxi -s "$f")))
    done
    echo "$total"
}

echo
echo "$runs alternating runs each, medians (lowest to highest run):"
echo
echo "| 30 MP3 effects to 11025 Hz mono 8-bit | wall, s | CPU, s | peak memory, MiB | frames written |"
echo "|---|---|---|---|---|"
for tool in nsquant sox; do
    label="\`nsquant --jobs 2\`"
    [[ $tool == sox ]] && label="SoX loop (\`dither -s\`)"
    wall="$(column_of $tool 1 | median) ($(column_of $tool 1 | spread))"
    cpu="$(column_of $tool 2 | median) ($(column_of $tool 2 | spread))"
    peak=$(column_of $tool 3 | awk '{ printf "%.1f\n", $1 / 1024 }')
    mem="$(median <<<"$peak") ($(spread <<<"$peak"))"
    echo "| $label | $wall | $cpu | $mem | $(frames_of $tool) |"
done
echo
echo "(machine: $(nproc) cores, $(uname -m); $("$nsquant" --version | head -n 1); $(sox --version | sed 's/^sox: *//'))"
