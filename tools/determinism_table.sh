#!/usr/bin/env bash
# Which builds of nsquant give the same bytes: converts one corpus of 40
# files (tools/make_corpus.cpp: every signal kind, 8000 to 96000 Hz, 1 to 7
# channels) with many builds and settings, and prints a table of on how many
# files each one's output file, and its console text, equal those of the
# reference, a g++ Release build on this machine.
#
#   tools/determinism_table.sh [WORK_DIR]      (default: build-table)
#
# Needs what make test, make cross and make windows need (tools/setup.sh
# test cross windows), clang, and Emscripten with Node.js for the
# WebAssembly row (Debian: emscripten, node-acorn, nodejs). Builds go to
# WORK_DIR/<name>; the ARM64, 32-bit x86 and Windows builds are those of
# make cross and make windows (build-arm64/, build-i386/, build-windows/),
# run under qemu and Wine. Rows that a missing tool rules out say so. Takes
# ten minutes or so, most of them builds.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
work=${1:-build-table}
mkdir -p "$work"
work=$(cd "$work" && pwd)
jobs=2

log() { printf '%s\n' "$*" >&2; }

# configure NAME [CMAKE ARGUMENTS...]: a build of the converter in WORK_DIR/NAME.
build() {
    local name=$1
    shift
    log "--- building $name"
    cmake -S "$root" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name.configure.log" 2>&1 ||
        { cat "$work/$name.configure.log" >&2; return 1; }
    cmake --build "$work/$name" -j$jobs --target nsquant >"$work/$name.build.log" 2>&1 ||
        { tail -n 30 "$work/$name.build.log" >&2; return 1; }
}

# A compiler launcher that edits the flags of a build, for the builds this
# project does not support and measures anyway: it drops every argument
# listed in DROP_FLAGS and appends ADD_FLAGS.
launcher=$work/edit-flags.sh
cat >"$launcher" <<'EOF'
#!/bin/sh
for argument; do
    shift
    case " $DROP_FLAGS " in *" $argument "*) continue ;; esac
    set -- "$@" "$argument"
done
# shellcheck disable=SC2086
exec "$@" $ADD_FLAGS
EOF
chmod +x "$launcher"

build gcc-release
cmake --build "$work/gcc-release" -j$jobs --target make_corpus >/dev/null
rm -rf "$work/corpus" "$work/out"
mkdir -p "$work/corpus"
"$work/gcc-release/make_corpus" "$work/corpus"
files=("$work"/corpus/*.wav)
total=${#files[@]}

# convert NAME COMMAND...: every corpus file through COMMAND (the converter,
# maybe behind env or an emulator) in WORK_DIR/out/NAME, under the corpus
# file's own name, so the console text names the same paths in every row.
convert() {
    local name=$1
    shift
    local dir=$work/out/$name
    mkdir -p "$dir"
    for file in "${files[@]}"; do
        local base
        base=$(basename "$file" .wav)
        ln -sf "$file" "$dir/$base.wav"
        (cd "$dir" && "$@" "$base.wav" >"$base.console" 2>&1) || true
    done
}

# same NAME: on how many files the output, and on how many the console
# text, equal the reference's.
same() {
    local name=$1 output=0 console=0
    for file in "${files[@]}"; do
        local base
        base=$(basename "$file" .wav)
        cmp -s "$work/out/$name/$base.8b.wav" "$work/out/reference/$base.8b.wav" && output=$((output + 1))
        cmp -s "$work/out/$name/$base.console" "$work/out/reference/$base.console" && console=$((console + 1))
    done
    echo "$output of $total|$console of $total"
}

rows=()
# row PLATFORM BUILD NAME COMMAND...: converts and records a line of the table.
row() {
    local platform=$1 what=$2 name=$3
    shift 3
    log "--- converting: $platform, $what"
    convert "$name" "$@"
    rows+=("$platform|$what|$(same "$name")")
}
skip() {
    rows+=("$1|$2|not measured: $3|")
}

convert reference "$work/gcc-release/nsquant"
rows+=("x86-64, glibc 2.36, FMA|g++ Release (the reference)|$total of $total|$total of $total")
row "x86-64, glibc 2.36, FMA" "the reference again" again "$work/gcc-release/nsquant"
row "x86-64, glibc 2.36, FMA" "NSQUANT_THREADS=1" one-thread env NSQUANT_THREADS=1 "$work/gcc-release/nsquant"
for simd in scalar sse2 avx2 avx512vl; do
    row "x86-64, glibc 2.36, FMA" "NSQUANT_SIMD=$simd" "simd-$simd" env NSQUANT_SIMD=$simd "$work/gcc-release/nsquant"
done

build gcc-debug -DCMAKE_BUILD_TYPE=Debug
row "x86-64, glibc 2.36, FMA" "g++ Debug" gcc-debug "$work/gcc-debug/nsquant"
build gcc-native -DCMAKE_CXX_FLAGS="-O3 -march=native"
row "x86-64, glibc 2.36, FMA" "g++ -O3 -march=native" gcc-native "$work/gcc-native/nsquant"
if command -v clang++ >/dev/null; then
    build clang-release -DCMAKE_CXX_COMPILER=clang++
    row "x86-64, glibc 2.36, FMA" "clang++ Release" clang-release "$work/clang-release/nsquant"
    build clang-debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
    row "x86-64, glibc 2.36, FMA" "clang++ Debug" clang-debug "$work/clang-debug/nsquant"
    build clang-native -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O3 -march=native"
    row "x86-64, glibc 2.36, FMA" "clang++ -O3 -march=native" clang-native "$work/clang-native/nsquant"
else
    skip "x86-64, glibc 2.36, FMA" "clang++" "no clang++ (Debian: clang)"
fi
# What a packager who drops the flag would ship.
DROP_FLAGS=-ffp-contract=off ADD_FLAGS= build gcc-contract -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
row "x86-64, glibc 2.36, FMA" "g++ Release without -ffp-contract=off (unsupported)" gcc-contract \
    "$work/gcc-contract/nsquant"

# glibc picks its routines' FMA builds at run time; this hides FMA (and
# AVX2, which every FMA build also wants) from it, as on processors without
# them. The converter's own math takes no C library function (math/), and
# its own kernels choose by themselves.
row "x86-64, glibc 2.36, no FMA" "g++ Release, GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2" no-fma \
    env GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 "$work/gcc-release/nsquant"

if command -v qemu-aarch64 >/dev/null && command -v aarch64-linux-gnu-g++ >/dev/null; then
    log "--- building build-arm64"
    cmake -S "$root" -B "$root/build-arm64" --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build-arm64" -j$jobs --target nsquant >/dev/null
    row "ARM64, glibc 2.36 (qemu-aarch64)" "aarch64-linux-gnu-g++ Release, static" arm64 \
        qemu-aarch64 "$root/build-arm64/nsquant"
else
    skip "ARM64" "aarch64-linux-gnu-g++" "no cross compiler or qemu-aarch64 (tools/setup.sh cross)"
fi
if command -v qemu-i386 >/dev/null && command -v i686-linux-gnu-g++ >/dev/null; then
    log "--- building build-i386"
    cmake -S "$root" -B "$root/build-i386" --toolchain cmake/i686-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build-i386" -j$jobs --target nsquant >/dev/null
    row "32-bit x86, glibc 2.36 (qemu-i386)" "i686-linux-gnu-g++ Release, SSE2, static" i386-sse2 \
        qemu-i386 "$root/build-i386/nsquant"
    DROP_FLAGS=-mfpmath=sse ADD_FLAGS="-mfpmath=387 -DNSQUANT_ALLOW_EXCESS_PRECISION" build i386-x87 \
        --toolchain "$root/cmake/i686-linux-gnu.cmake" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
    row "32-bit x86, glibc 2.36 (qemu-i386)" "i686-linux-gnu-g++ Release, x87 (unsupported)" i386-x87 \
        qemu-i386 "$work/i386-x87/nsquant"
else
    skip "32-bit x86" "i686-linux-gnu-g++" "no cross compiler or qemu-i386 (tools/setup.sh cross)"
fi
# The Windows build under Wine (whose msvcrt.dll is Wine's own code, not
# Microsoft's; the converter takes no math function from it).
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    log "--- building build-windows"
    cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build-windows" -j$jobs --target nsquant >/dev/null
    export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # The first run makes the prefix and says so; keep that out of the row.
    wine "$root/build-windows/nsquant.exe" >/dev/null 2>&1 </dev/null || true
    row "Windows x86-64, Wine 8's msvcrt (wine)" "x86_64-w64-mingw32-g++-posix Release, static" windows \
        wine "$root/build-windows/nsquant.exe"
    wineserver -k </dev/null >/dev/null 2>&1 || true
else
    skip "Windows" "x86_64-w64-mingw32-g++-posix" "no MinGW-w64 compiler or Wine (tools/setup.sh windows)"
fi
# The command-line program compiled to WebAssembly by Emscripten (its C
# library is musl's) and run by Node.js: files reached through Node's own
# file system calls (NODERAWFS), no threads. The page's build (web/) uses the
# same compiler settings. Node 20 must not fetch the module: it is a file.
if command -v emcmake >/dev/null && command -v node >/dev/null; then
    log "--- building wasm"
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
    emcmake cmake -S "$root" -B "$work/wasm" -DEMSCRIPTEN_SYSTEM_PROCESSOR=wasm32 -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS=-include $root/web/compat/bit_cast.h" \
        "-DCMAKE_EXE_LINKER_FLAGS=-sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1" >"$work/wasm.configure.log" 2>&1 ||
        { cat "$work/wasm.configure.log" >&2; exit 1; }
    cmake --build "$work/wasm" -j$jobs --target nsquant >"$work/wasm.build.log" 2>&1 ||
        { tail -n 30 "$work/wasm.build.log" >&2; exit 1; }
    node_options=()
    node --help | grep -q -- --no-experimental-fetch && node_options=(--no-experimental-fetch)
    row "WebAssembly, Emscripten $(emcc --version | head -n 1 | grep -oE '[0-9]+\.[0-9]+\.[0-9]+' | head -n 1) (Node.js $(node --version))" \
        "em++ Release, NODERAWFS, one thread" wasm node "${node_options[@]}" "$work/wasm/nsquant.js"
else
    skip "WebAssembly" "em++" "no Emscripten or Node.js (Debian: emscripten node-acorn nodejs)"
fi
skip "x86-64, musl" "-" "Debian's musl-tools has a C compiler only (musl-gcc), no C++ library"

printf '\n| Platform | Build | Identical output files | Identical console text |\n|---|---|---|---|\n'
for line in "${rows[@]}"; do
    IFS='|' read -r platform what output console <<<"$line"
    printf '| %s | %s | %s | %s |\n' "$platform" "$what" "$output" "$console"
done
