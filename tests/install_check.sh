#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a user gets: a
# working bin/nsquant and the manual page where man looks for it.
#
#   install_check.sh CMAKE BUILD_DIR MAN_PAGE SCRATCH_DIR
#   install_check.sh CMAKE --fresh SOURCE_DIR MAN_PAGE SCRATCH_DIR
#
# With --fresh it first does what the README's install section does, on a
# machine without GoogleTest, Google Benchmark, libsndfile or libsoxr (all
# hidden from CMake): configure a new build folder with the defaults, build,
# and check that the program alone was built (no tests, benchmarks or demo
# tools), and that its --help says what it then cannot read or do.
set -u

cmake=$1
shift
fresh=0
if [[ $1 == --fresh ]]; then
    fresh=1
    shift
fi
build=$1
page=$2
prefix=$3/install-check

if ((fresh)); then
    source_dir=$build
    build=$3/fresh-build
    prefix=$3/fresh-install
    rm -rf "$build"
    if ! configure_log=$("$cmake" -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        -DNSQUANT_WITH_SNDFILE=OFF -DNSQUANT_WITH_SOXR=OFF 2>&1); then
        echo "FAIL: configuring without GoogleTest and Google Benchmark:"
        echo "$configure_log"
        exit 1
    fi
    if ! build_log=$("$cmake" --build "$build" -j2 2>&1); then
        echo "FAIL: building with the default targets:"
        echo "$build_log" | tail -n 30
        exit 1
    fi
    extra=$(find "$build" -type f -perm -u+x \( -name 'nsquant_tests' -o -name 'micro_bench' -o -name 'make_sample' \
        -o -name 'requantize_reference' -o -name 'masking_threshold' -o -name 'peak_memory' \) -print)
    if [[ -n $extra ]]; then
        echo "FAIL: a plain build built more than the program:"
        echo "$extra"
        exit 1
    fi
fi

rm -rf "$prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >/dev/null; then
    echo "FAIL: cmake --install $build --prefix $prefix"
    exit 1
fi

failures=0
binary=$prefix/bin/nsquant
installed_page=$prefix/share/man/man1/nsquant.1
if [[ ! -x $binary ]]; then
    echo "FAIL: no executable $binary"
    failures=$((failures + 1))
else
    banner=$("$binary")
    status=$?
    if [[ $status -ne 0 || $banner != *"usage:  nsquant input.wav [output.wav]"* ]]; then
        echo "FAIL: installed nsquant without arguments: status $status, output: $banner"
        failures=$((failures + 1))
    fi
    if ((fresh)); then
        help=$("$binary" --help)
        if [[ $help != *"Reads 16-bit PCM WAV only: this build is without libsndfile"* ||
            $help != *"--rate is not available: this build is without libsoxr."* ]]; then
            echo "FAIL: --help of a build without libsndfile and libsoxr does not say so:"
            echo "$help" | tail -n 4
            failures=$((failures + 1))
        fi
    fi
fi
if ! cmp -s "$page" "$installed_page"; then
    echo "FAIL: $installed_page is missing or differs from $page"
    failures=$((failures + 1))
fi

rm -rf "$prefix"
((fresh)) && rm -rf "$build"
if ((failures > 0)); then
    exit 1
fi
if ((fresh)); then
    echo "install OK without GoogleTest, Google Benchmark, libsndfile and libsoxr: only the program built, its --help says what it lacks; bin/nsquant and share/man/man1/nsquant.1"
else
    echo "install OK: bin/nsquant and share/man/man1/nsquant.1"
fi
