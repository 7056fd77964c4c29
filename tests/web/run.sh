#!/usr/bin/env bash
# The web page in a real browser (make web-test): serves WEB_DIR/site on
# this machine, drives Debian's Chromium headless with puppeteer-core
# (tests/web/page_test.mjs) and checks what a user would: the files convert
# through the page's own file input, the downloaded bytes equal the native
# program's, bad files show their reason and do not stop the others, cancel
# stops a long conversion, the ZIP holds the downloads, nothing is fetched
# once the page has loaded (the network is switched off), and the picture's
# masking threshold is the one tools/masking_threshold computes.
#
#   tests/web/run.sh --check            exit 77 with "SKIP: ..." when a tool is missing
#   tests/web/run.sh BUILD_DIR WEB_DIR  the test; BUILD_DIR holds the native
#                                       nsquant, make_sample and masking_threshold,
#                                       WEB_DIR/site the page
#
# The fixtures are made here: the demo sample (make_sample), cut by SoX to
# whole blocks, resampled, mixed down, deepened to 24 bits, written as FLAC,
# AIFF, Ogg Vorbis, MP3 and (with ffmpeg) AAC in MP4;
# a file that is not audio, one with nine channels, one whose data chunk
# lies beyond the reader's search, and a long one to cancel.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
chromium=${CHROMIUM:-/usr/bin/chromium}

missing() {
    local what=()
    command -v emcmake >/dev/null 2>&1 || what+=("Emscripten (Debian: emscripten)")
    [[ -x $chromium ]] || what+=("Chromium at $chromium (Debian: chromium)")
    command -v node >/dev/null 2>&1 || what+=("Node.js (Debian: nodejs)")
    command -v sox >/dev/null 2>&1 || what+=("SoX (Debian: sox)")
    command -v python3 >/dev/null 2>&1 || what+=("python3")
    [[ -d $here/node_modules/puppeteer-core ]] ||
        what+=("puppeteer-core in tests/web/node_modules (tools/setup.sh web runs npm ci there)")
    ((${#what[@]} == 0)) && return 1
    local IFS=';'
    echo "SKIP: make web-test needs ${what[*]}"
}

if [[ ${1:-} == --check ]]; then
    if missing; then exit 77; fi
    exit 0
fi
if [[ $# -ne 2 ]]; then
    echo "usage: tests/web/run.sh BUILD_DIR WEB_DIR   (or --check)"
    exit 2
fi
if missing; then exit 77; fi
build=$(cd "$1" && pwd)
site=$(cd "$2/site" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-web-test.XXXXXX")
server=""
cleanup() {
    if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fixtures=$work/fixtures
expected=$work/expected
mkdir -p "$fixtures" "$expected"

# --- Fixtures and what the native program makes of them -------------------
"$build/make_sample" "$work/sample.wav" 44100
"$build/make_sample" "$work/sample11k.wav" 11025
# -R: SoX's dither and resampler the same on every run; -V1: no warnings.
sx() { sox -R -V1 "$@"; }
# 264576 frames: 4134 whole blocks of the 6-second sample.
sx "$work/sample.wav" "$fixtures/chords_44k_stereo.wav" trim 0 264576s
sx "$work/sample11k.wav" "$fixtures/chords_11k_stereo.wav" trim 0 66112s
# The effects in this order: the cut counts frames at the new rate.
sx "$work/sample.wav" "$fixtures/chords_8k_mono.wav" remix 1v0.5,2v0.5 rate 8000 trim 0 47936s
sx "$work/sample.wav" "$fixtures/chords_48k_3ch.wav" remix 1 2 1v0.5,2v0.5 rate 48000 trim 0 96000s
# Not whole blocks: option mode's rule, every frame converted.
sx "$work/sample.wav" "$fixtures/chords_22k_mono_partial.wav" remix 1v0.5,2v0.5 rate 22050 trim 0 44123s
# Through the browser's decoder: 24-bit WAV and FLAC.
sx "$work/sample11k.wav" -b 24 "$fixtures/chords_11k_24bit.wav" trim 0 30000s
sx "$work/sample11k.wav" "$fixtures/chords_11k.flac" trim 0 30000s
sx "$work/sample.wav" "$fixtures/chords_22k_mono.aiff" remix 1v0.5,2v0.5 rate 22050 trim 0 44100s
# Lossy formats: the browser's decoder, at the rate the file's header gives
# (22,050 Hz), checked for rate, channels and length; the decoders differ
# from libsndfile's.
lossy=$work/lossy
mkdir -p "$lossy"
sx "$work/sample.wav" "$lossy/chords_22k_mono.ogg" remix 1v0.5,2v0.5 rate 22050
sx "$work/sample.wav" "$lossy/chords_22k_mono.mp3" remix 1v0.5,2v0.5 rate 22050
if command -v ffmpeg >/dev/null 2>&1; then
    ffmpeg -v error -i "$work/sample.wav" -ac 1 -ar 22050 -c:a aac "$lossy/chords_22k_mono.m4a"
else
    echo "(no M4A file: ffmpeg is missing)"
fi
# Bad input, each with the reason the page must show.
printf 'These are words, not audio.\n' >"$fixtures/notes.wav"
sx -n -r 8000 -c 9 -b 16 "$fixtures/nine_channels.wav" synth 0.5 sine 440
python3 - "$fixtures/no_data_chunk.wav" <<'EOF'
import struct, sys
# A 16-bit PCM WAV whose data chunk follows ten LIST chunks: beyond the
# converter's search of ten chunks.
fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16)
lists = b"".join(b"LIST" + struct.pack("<I", 4) + b"INFO" for _ in range(10))
data = b"data" + struct.pack("<I", 1280) + bytes(1280)
body = b"WAVE" + fmt + lists + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
EOF
# Long enough that cancelling finds it converting: 10 minutes of stereo.
sx -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 600 pinknoise vol 0.3

expect() {  # NAME MODE: the native program's output for the fixture
    local name=$1 mode=$2
    if [[ $mode == two-argument ]]; then
        "$build/nsquant" "$fixtures/$name" "$expected/${name%.*}.8b.wav" >/dev/null
    else
        # Option mode with its defaults: every frame, any format.
        "$build/nsquant" --jobs 1 "$fixtures/$name" "$expected/${name%.*}.8b.wav" 2>/dev/null
    fi
}
for name in chords_44k_stereo.wav chords_11k_stereo.wav chords_8k_mono.wav chords_48k_3ch.wav; do
    expect "$name" two-argument
done
for name in chords_22k_mono_partial.wav chords_11k_24bit.wav chords_11k.flac chords_22k_mono.aiff; do
    expect "$name" option
done

# --- The page, served here ---------------------------------------------------
# Port 0: the system picks a free one, which the server prints.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
    [[ -n $port ]] && break
    sleep 0.1
done
if [[ -z $port ]]; then
    echo "the HTTP server did not start:"
    cat "$work/server.log"
    exit 1
fi

status=0
# The picture's threshold is the converter's own, as make demo draws it.
"$build/masking_threshold" "$fixtures/chords_44k_stereo.wav" "$work/threshold.txt" >/dev/null
node "$here/threshold_check.js" "$site" "$fixtures/chords_44k_stereo.wav" "$work/threshold.txt" || status=1
node "$here/page_test.mjs" --url "http://127.0.0.1:$port/" --fixtures "$fixtures" --expected "$expected" \
    --long "$work/long.wav" --lossy "$lossy" --work "$work" --chromium "$chromium" || status=1
exit $status
