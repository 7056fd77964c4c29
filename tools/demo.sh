#!/usr/bin/env bash
# The demo behind `make demo`: synthesizes the samples (a piano passage at
# 44100 and 11025 Hz, a voice line at 11025 Hz), converts them, writes the
# yardsticks and the converter's own masking threshold, then measures and draws
# what the shaping did. Everything it prints is computed here, from these files.
#
#   tools/demo.sh BUILD_DIR OUT_DIR PYTHON
#
# The yardsticks: plain rounding and flat TPDF dither (build/requantize_reference)
# and, when SoX is installed, SoX's fixed noise shaper (dither -s). The
# pictures need numpy and matplotlib for PYTHON; without them the demo says
# which package to install and still succeeds.
set -euo pipefail

build=$1
out=$2
python=$3
mkdir -p "$out"

# The loud passage is the G chord at full strength; the fade-out is the last
# 1.4 s, where the soft final chord dies away. The voice line fades out over
# the same 1.4 s, mid-phrase; before that it speaks at full level.
passages=(--passage "loud chord=3.4:4.4" --passage "fade-out=4.6:6")
speech_passages=(--passage "speaking=0:4.6" --passage "fade-out=4.6:6")
fade_start=4.6

# RATE NAME [KIND]: sample at RATE (piano, or speech), its conversions and its
# threshold, as out/NAME*.
prepare() {
    local rate=$1 name=$2 kind=${3:-piano}
    "$build/make_sample" "$out/$name.wav" "$rate" "$kind"
    "$build/requantize_reference" "$out/$name.wav" "$out/$name.round8.wav" "$out/$name.tpdf8.wav"
    "$build/masking_threshold" "$out/$name.wav" "$out/$name.threshold.txt"
    rm -f "$out/$name.shaped8.wav"
    if command -v sox >/dev/null 2>&1; then
        # -R: the same dither on every run; -V1: no note about clipped samples.
        sox -R -V1 "$out/$name.wav" -b 8 "$out/$name.shaped8.wav" dither -s
    fi
}

# NAME [ARGS...]: the noise tool on out/NAME's conversions, with the piano's
# passages unless ARGS name others.
measure() {
    local name=$1
    shift
    local chosen=("${passages[@]}")
    [[ " $* " == *" --passage "* ]] && chosen=()
    local files=("$out/$name.8b.wav" "$out/$name.round8.wav" "$out/$name.tpdf8.wav")
    local labels=(--label nsquant --label "plain rounding" --label "TPDF dither")
    if [[ -f $out/$name.shaped8.wav ]]; then
        files+=("$out/$name.shaped8.wav")
        labels+=(--label "SoX dither -s (fixed shaper)")
    fi
    "$python" tools/noise_spectrum.py "$out/$name.wav" "${files[@]}" "${labels[@]}" \
        --table "$fade_start" --threshold "$out/$name.threshold.txt" "${chosen[@]}" "$@"
}

prepare 44100 sample
"$build/nsquant" "$out/sample.wav" "$out/sample.8b.wav"
prepare 11025 sample11k
"$build/nsquant" "$out/sample11k.wav" "$out/sample11k.8b.wav" >"$out/sample11k.log"
prepare 11025 speech11k speech
"$build/nsquant" "$out/speech11k.wav" "$out/speech11k.8b.wav" >"$out/speech11k.log"

echo "--- sizes"
for f in "$out/sample.wav" "$out/sample.8b.wav"; do
    printf '%10d bytes  %s\n' "$(wc -c <"$f")" "$f"
done
if ! command -v sox >/dev/null 2>&1; then
    echo "(no fixed-shaper yardstick: sox is not installed; apt-get install sox)"
fi

if [[ ! -x $python ]]; then
    echo "No levels or pictures: $python not found (install python3-numpy and python3-matplotlib, or set PYTHON=...)"
    exit 0
fi
echo "--- 44100 Hz: levels, and the noise against the converter's masking threshold"
status=0
measure sample --png "$out/noise_spectrum.png" --threshold-png "$out/noise_threshold.png" || status=$?
if [[ $status -eq 0 ]]; then
    echo "--- 11025 Hz: the same sample synthesized at 11025 Hz"
    measure sample11k --threshold-png "$out/noise_threshold_11025.png" || status=$?
fi
if [[ $status -eq 0 ]]; then
    echo "--- 11025 Hz speech: a synthetic voice line, mono, fading out from 4.6 s"
    measure speech11k "${speech_passages[@]}" --threshold-png "$out/noise_threshold_speech.png" || status=$?
fi
if [[ $status -eq 3 ]]; then
    echo "No levels or pictures: install the package(s) named above, then run make demo again."
    exit 0
fi
exit "$status"
