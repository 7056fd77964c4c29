#!/usr/bin/env bash
# The noise of four 8-bit requantizers at the rates retro machines use.
#
#   bench/retro_rates.sh BUILD_DIR [RATE...]
#
# BUILD_DIR holds nsquant, make_sample, requantize_reference and
# masking_threshold (make demo builds them). For each rate (by default the
# ones below) the demo's sample is synthesized at that rate and converted by
# nsquant, by SoX's `dither -s`, by FFmpeg's `shibata` noise shaping and by
# plain rounding. Printed per rate: whether SoX and FFmpeg really shaped the
# noise there (both say so on their console when they fall back to plain
# dither), and how far each one's error lies above the converter's masking
# threshold on average up to 15.6 kHz (dB; lower is better;
# tools/noise_spectrum.py), over the whole file and over its quiet fade-out. Then one second of digital
# silence at 8 kHz through each shaped mode: the bytes that are not the centre
# value 128 are hiss that a player makes audible.
#
# Needs sox, ffmpeg and Debian's python3-numpy.
set -euo pipefail

build=$1
shift
rates=("$@")
# PICO-8's 5512; 8000 Hz telephony; 4000, 6000 and 10000, rates of small
# players and sample packs; 11025 and 22050; GBA's 13379, 18157 and 26758;
# the ProTracker notes A-3 and B-3 on a PAL Amiga (27928, 28836); 32000,
# 44100 and 48000; 88200 and 96000.
((${#rates[@]})) || rates=(4000 5512 6000 8000 10000 11025 13379 18157 22050 26758 27928 28836 32000 44100 48000
    88200 96000)
python=${PYTHON:-/usr/bin/python3}
top=$(cd "$(dirname "$0")/.." && pwd)
for tool in sox ffmpeg; do
    command -v "$tool" >/dev/null || { echo "retro_rates: $tool is not installed"; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-retro.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The fade-out of the demo sample starts at 4.6 s of its 6 s.
passages=(--passage "whole=0:6" --passage "fade-out=4.6:6")

echo "| rate, Hz | SoX dither -s | FFmpeg shibata | error above threshold, whole file: nsquant / SoX / FFmpeg / rounding | fade-out: nsquant / SoX / FFmpeg / rounding |"
echo "|---|---|---|---|---|"
for rate in "${rates[@]}"; do
    d=$scratch/$rate
    mkdir -p "$d"
    "$build/make_sample" "$d/in.wav" "$rate" >/dev/null
    "$build/nsquant" "$d/in.wav" "$d/nsquant.wav" >/dev/null
    "$build/requantize_reference" "$d/in.wav" "$d/round.wav" "$d/tpdf.wav" >/dev/null
    "$build/masking_threshold" "$d/in.wav" "$d/threshold.txt" >/dev/null
    sox_log=$(sox -R -V2 "$d/in.wav" -b 8 "$d/sox.wav" dither -s 2>&1 || true)
    ffmpeg_log=$(ffmpeg -nostdin -v warning -y -i "$d/in.wav" -af aresample=osf=u8:dither_method=shibata \
        -c:a pcm_u8 "$d/ffmpeg.extensible.wav" 2>&1 || true)
    # Above 48 kHz FFmpeg writes WAVE_FORMAT_EXTENSIBLE, which the noise tool
    # (Python's wave module) does not read; SoX copies the same 8-bit codes
    # into a plain PCM header (no dither: the depth does not change).
    sox -V1 "$d/ffmpeg.extensible.wav" -t wav -e unsigned-integer -b 8 "$d/ffmpeg.wav"
    sox_shaped=shaped
    grep -q "using sloped TPDF\|not available\|no .shibata" <<<"$sox_log" && sox_shaped="plain dither"
    ffmpeg_shaped=shaped
    grep -q "not available at this sampling rate" <<<"$ffmpeg_log" && ffmpeg_shaped="plain dither"
    # The rows of the tool's "error minus threshold" table, one per output.
    table=$("$python" "$top/tools/noise_spectrum.py" "$d/in.wav" "$d/nsquant.wav" "$d/sox.wav" \
        "$d/ffmpeg.wav" "$d/round.wav" --label nsquant --label sox --label ffmpeg --label round \
        --threshold "$d/threshold.txt" "${passages[@]}")
    whole=() fade=()
    for label in nsquant sox ffmpeg round; do
        row=$(grep "^| $label |" <<<"$table" | tail -n 1)
        # | label | whole, up to 15.6 kHz | [whole, above |] fade, up to 15.6 kHz | [fade, above |]
        # (the "above" columns only where the rate reaches past 15.6 kHz)
        whole+=("$(awk -F'|' '{gsub(/ /, "", $3); print $3}' <<<"$row")")
        fade+=("$(awk -F'|' '{f = NF == 5 ? $4 : $5; gsub(/ /, "", f); print f}' <<<"$row")")
    done
    echo "| $rate | $sox_shaped | $ffmpeg_shaped | ${whole[0]} / ${whole[1]} / ${whole[2]} / ${whole[3]} | ${fade[0]} / ${fade[1]} / ${fade[2]} / ${fade[3]} |"
done

# One second of digital silence at 8 kHz (-D: SoX would otherwise dither
# its own null input on the way to 16 bits, and the file would not be silent).
d=$scratch/silence
mkdir -p "$d"
sox -D -n -r 8000 -b 16 -c 1 "$d/in.wav" trim 0 1
"$build/nsquant" "$d/in.wav" "$d/nsquant.wav" >/dev/null
sox -R -V1 "$d/in.wav" -b 8 "$d/sox.wav" dither -s
ffmpeg -nostdin -v error -y -i "$d/in.wav" -af aresample=osf=u8:dither_method=shibata -c:a pcm_u8 "$d/ffmpeg.wav"
echo
echo "| one second of silence at 8 kHz | bytes other than 128 |"
echo "|---|---|"
for name in nsquant sox ffmpeg; do
    count=$("$python" -c '
import sys
data = open(sys.argv[1], "rb").read()
start = data.find(b"data") + 8
print(sum(1 for b in data[start:] if b != 128), "of", len(data) - start)' "$d/$name.wav")
    echo "| $name | $count |"
done
