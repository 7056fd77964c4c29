#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a user gets: a
# working bin/nsquant and the manual page where man looks for it.
#
#   install_check.sh CMAKE BUILD_DIR MAN_PAGE SCRATCH_DIR
set -u

cmake=$1
build=$2
page=$3
prefix=$4/install-check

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
fi
if ! cmp -s "$page" "$installed_page"; then
    echo "FAIL: $installed_page is missing or differs from $page"
    failures=$((failures + 1))
fi

rm -rf "$prefix"
if ((failures > 0)); then
    exit 1
fi
echo "install OK: bin/nsquant and share/man/man1/nsquant.1"
