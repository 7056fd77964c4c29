#!/usr/bin/env bash
# The picture of the page in the documents (docs/web_page.png): the demo
# sample, as make demo synthesizes it, converted by the page in headless
# Chromium.
#
#   tools/web_screenshot.sh BUILD_DIR WEB_DIR OUT.png
#
# BUILD_DIR holds make_sample, WEB_DIR/site the page (make web); Chromium and
# tests/web/node_modules as for make web-test.
set -euo pipefail
if [[ $# -ne 3 ]]; then
    echo "usage: tools/web_screenshot.sh BUILD_DIR WEB_DIR OUT.png"
    exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
site=$(cd "$2/site" && pwd)
out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/nsquant-web-shot.XXXXXX")
server=""
cleanup() {
    if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
"$build/make_sample" "$work/sample.wav" 44100
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$site" >"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "the HTTP server did not start"; exit 1; }
node "$top/tests/web/screenshot.mjs" "http://127.0.0.1:$port/" "${CHROMIUM:-/usr/bin/chromium}" "$work/profile" \
    "$work/sample.wav" "$out"
echo "picture: $out"
