#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small C program
# (tests/package/consumer.c) against the installed library both ways another
# project would: with pkg-config and with CMake's find_package. Both programs
# must run and print the same codes.
#
#   library_install_check.sh CMAKE BUILD_DIR PACKAGE_DIR SCRATCH_DIR [FLAGS]
#
# FLAGS go to the compiler and the linker of both programs: a library built
# with a sanitizer needs its runtime in the program too.
#
# Exits 77 (skipped) without pkg-config or a C compiler.
set -u

cmake=$1
build=$2
package=$3
scratch=$4/library-install-check
extra=${5:-}
compiler=${CC:-cc}

if ! command -v pkg-config >/dev/null 2>&1; then
    echo "SKIP: no pkg-config (apt-get install pkg-config)"
    exit 77
fi
if ! command -v "$compiler" >/dev/null 2>&1; then
    echo "SKIP: no C compiler ($compiler)"
    exit 77
fi

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    echo "FAIL: cmake --install $build --prefix $prefix"
    cat "$scratch/install.log"
    exit 1
fi

failures=0
pc_dir=$(dirname "$(find "$prefix" -name nsquant.pc | head -n 1)")
if [[ ! -f $pc_dir/nsquant.pc ]]; then
    echo "FAIL: no nsquant.pc under $prefix"
    exit 1
fi

# pkg-config, from a copy of the program outside the source tree.
cp "$package/consumer.c" "$scratch/"
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs nsquant)
# shellcheck disable=SC2086
if ! "$compiler" $extra "$scratch/consumer.c" -o "$scratch/with-pkg-config" $flags -lm >"$scratch/pkg-config.log" 2>&1; then
    echo "FAIL: $compiler consumer.c $flags"
    cat "$scratch/pkg-config.log"
    failures=$((failures + 1))
fi

# find_package(nsquant), the imported target nsquant::nsquant.
if ! "$cmake" -S "$package" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$extra" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$scratch/cmake.log" 2>&1 ||
    ! "$cmake" --build "$scratch/cmake-build" >>"$scratch/cmake.log" 2>&1; then
    echo "FAIL: building with find_package(nsquant):"
    cat "$scratch/cmake.log"
    failures=$((failures + 1))
fi

outputs=()
for program in "$scratch/with-pkg-config" "$scratch/cmake-build/consumer"; do
    [[ -x $program ]] || continue
    if ! output=$("$program"); then
        echo "FAIL: $program: $output"
        failures=$((failures + 1))
        continue
    fi
    outputs+=("$output")
    echo "$program: $output"
done
if ((${#outputs[@]} == 2)) && [[ ${outputs[0]} != "${outputs[1]}" ]]; then
    echo "FAIL: the two builds give different codes"
    failures=$((failures + 1))
fi

rm -rf "$scratch"
((failures == 0)) || exit 1
echo "library install OK: pkg-config and find_package build and run a C program against it"
