#!/usr/bin/env bash
# Installs the Debian packages that a make target needs and the machine lacks.
#
#   tools/setup.sh STEP...     STEP: build demo test sanitize fuzz bench cross windows web
#
# Run as root (CI, a fresh container), it installs what is missing with
# apt-get. Run as anyone else, or where there is no apt-get, it prints the one
# command that would install it and goes on: a step that then lacks a package
# skips what needs it and says why. It never fails the make target it runs
# in; the build that follows reports what is really missing.
#
# NSQUANT_SETUP=print (or =off) only prints (or says nothing and installs nothing).
set -u

packages_for() {
    case $1 in
        # The program needs a C++20 compiler and CMake; option mode reads
        # other formats through libsndfile and resamples through libsoxr
        # (found with pkg-config), and builds without them.
        build) echo cmake make g++ pkg-config libsndfile1-dev libsoxr-dev ;;
        # The demo draws its pictures with numpy and matplotlib, which Debian
        # installs for /usr/bin/python3, and uses SoX's fixed noise shaper as
        # a yardstick.
        demo) echo cmake make g++ python3-numpy python3-matplotlib sox ;;
        # GoogleTest for the unit tests; groff checks the man page; numpy and
        # matplotlib run the picture tool's test; sox (with its MP3 reader),
        # ffmpeg and GNU parallel run the README's recipes on files the test
        # makes; strace injects read and write faults into real runs;
        # util-linux's unshare and mount give a run a /proc or /dev of its own;
        # MPFR is the reference the correctly rounded functions are checked
        # against; pkg-config builds a program against the installed library;
        # lame, oggenc, flac and opusenc make the files option mode reads.
        test | sanitize) echo cmake make g++ libgtest-dev groff-base python3-numpy python3-matplotlib \
            sox libsox-fmt-mp3 ffmpeg parallel strace util-linux mount libmpfr-dev pkg-config \
            libsndfile1-dev libsoxr-dev lame vorbis-tools flac opus-tools ;;
        # libFuzzer and the sanitizer runtimes come with clang's runtime package.
        fuzz) echo cmake make clang libclang-rt-dev ;;
        # Google Benchmark for the inner loops; the whole-run benchmarks time
        # with GNU time, make their MP3 effects with SoX and LAME, compare
        # with SoX and FFmpeg and measure with numpy.
        bench) echo cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libbenchmark-dev time sox \
            libsox-fmt-mp3 lame ffmpeg python3-numpy ;;
        # make cross: Debian's cross compilers for ARM64 and 32-bit x86 (with
        # their static C and C++ libraries) and qemu's user-mode emulators,
        # which run those builds here; GoogleTest for the native test binary
        # that drives them.
        cross) echo cmake make g++ libgtest-dev g++-aarch64-linux-gnu g++-i686-linux-gnu qemu-user ;;
        # The Windows build: MinGW-w64's -posix compiler (std::thread and
        # std::mutex), Wine to run it (64-bit only: no i386 architecture
        # needed), GoogleTest's sources to build for it, and the Linux build
        # it is compared with.
        windows) echo cmake make g++ g++-mingw-w64-x86-64-posix wine wine64 googletest ;;
        # The page (make web): Emscripten, and node-acorn for its optimizer.
        # Its test (make web-test): Chromium, driven through puppeteer-core
        # from npm (installed below), SoX for the fixtures, and the native
        # build to compare with. A Node.js from NodeSource brings its own npm
        # and conflicts with Debian's.
        web)
            echo cmake make g++ emscripten node-acorn chromium nodejs sox
            command -v npm >/dev/null 2>&1 || echo npm
            ;;
        *) return 1 ;;
    esac
}

if [[ $# -eq 0 ]]; then
    echo "usage: tools/setup.sh STEP...   (build demo test sanitize fuzz bench cross windows web)"
    exit 2
fi
mode=${NSQUANT_SETUP:-install}
[[ $mode == off ]] && exit 0

wanted=()
for step in "$@"; do
    if ! list=$(packages_for "$step"); then
        echo "tools/setup.sh: unknown step '$step' (build demo test sanitize fuzz bench cross windows web)"
        exit 2
    fi
    # shellcheck disable=SC2206
    wanted+=($list)
done

# The web step's npm package: puppeteer-core, as tests/web/package-lock.json
# pins it, into tests/web/node_modules. Never a browser of its own
# (PUPPETEER_SKIP_DOWNLOAD): the test drives Debian's chromium. Runs once the
# Debian packages are settled, whichever way this script ends.
npm_packages() {
    local dir
    dir=$(cd "$(dirname "$0")/../tests/web" && pwd)
    if [[ -f $dir/node_modules/.package-lock.json && ! $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
        return 0
    fi
    if [[ $mode == print ]] || ! command -v npm >/dev/null 2>&1; then
        echo "setup: make web-test also needs puppeteer-core: (cd tests/web && npm ci)"
        return 0
    fi
    echo "setup: installing puppeteer-core for the browser test (npm ci in tests/web)"
    if ! (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null); then
        echo "setup: npm ci in tests/web failed; make web-test will skip"
    fi
}
for step in "$@"; do
    [[ $step == web ]] && trap npm_packages EXIT
done

installed() {
    [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]
}

if ! command -v dpkg-query >/dev/null 2>&1; then
    # Not Debian: name what to look for and go on.
    echo "setup: not a Debian system; make $* uses: $(printf '%s\n' "${wanted[@]}" | sort -u | tr '\n' ' ')"
    exit 0
fi

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    installed "$package" || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

command_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [[ $mode == print || $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: make $* needs Debian packages this machine lacks. Install them with:"
    echo "    sudo $command_line"
    echo "setup: going on without them; what needs them is skipped and says why."
    exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# An out-of-date package list is the usual reason a fresh machine cannot
# find a package; one update per install is cheap next to the build.
if ! apt-get update -qq >/dev/null || ! apt-get install -qq -y --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup: apt-get could not install ${missing[*]}; going on without them."
    echo "setup: to retry by hand: $command_line"
fi
exit 0
