#!/usr/bin/env bash
# The Windows converter under Wine against the Linux one, case by case: the
# command line, every kind of rejected header, the output cases and a set of
# accepted files. Console bytes, exit statuses and output files must be
# identical: the converter's math is its own, correctly rounded, so no C
# library's last bits tell the two apart. No temporary file may be left
# behind.
#
#   tests/windows_check.sh LINUX_NSQUANT WINDOWS_NSQUANT_EXE PLATFORM_FIXTURES [WORK_DIR]
#
# WINEPREFIX and WINEDEBUG are the caller's (make windows sets them). Prints
# one line per case and a summary; status 1 when any case differs.
set -u

if [[ $# -lt 3 ]]; then
    echo "usage: $0 LINUX_NSQUANT WINDOWS_NSQUANT_EXE PLATFORM_FIXTURES [WORK_DIR]"
    exit 2
fi
linux=$(realpath "$1")
windows=$(realpath "$2")
fixtures=$(realpath "$3")
work=${4:-$(mktemp -d)}
wine=${WINE:-wine}

rm -rf "$work/linux" "$work/windows"
mkdir -p "$work/linux" "$work/windows"
accepted=$("$fixtures" make "$work/linux") || { echo "cannot make the fixtures"; exit 1; }
"$fixtures" make "$work/windows" >/dev/null
for side in linux windows; do
    mkdir "$work/$side/folder"
    # 3 GiB of audio announced, present as a sparse file: a 32-bit size
    # would count none of it.
    truncate -s $((0xC0000000 + 44)) "$work/$side/large_header.wav"
done

failures=0
cases=0
identical=0

# run SIDE ARGS...: console into $work/SIDE.console, status into $status.
run() {
    local side=$1
    shift
    if [[ $side == linux ]]; then
        (cd "$work/linux" && "$linux" "$@" >"$work/linux.console")
    else
        (cd "$work/windows" && "$wine" "$windows" "$@" >"$work/windows.console")
    fi
    status=$?
}

leftovers() {
    find "$work/$1" -name '.*nsquant-*' | sed "s|$work/$1/||"
}

fail() {
    echo "FAIL $1: $2"
    failures=$((failures + 1))
}

# check NAME OUTPUT ARGS...: both sides run ARGS; OUTPUT, when not "-", is the
# file the run should have written (or left as it was).
check() {
    local name=$1 output=$2
    shift 2
    cases=$((cases + 1))
    run linux "$@"
    local linuxStatus=$status
    run windows "$@"
    local windowsStatus=$status
    if [[ $linuxStatus != "$windowsStatus" ]]; then
        fail "$name" "status $windowsStatus, Linux $linuxStatus"
        return
    fi
    if ! cmp -s "$work/linux.console" "$work/windows.console"; then
        fail "$name" "console differs"
        diff <(od -c "$work/linux.console") <(od -c "$work/windows.console") | head -10
        return
    fi
    local left
    left=$(leftovers windows)
    if [[ -n $left ]]; then
        fail "$name" "left $left"
        return
    fi
    local verdict="status $windowsStatus, console identical"
    if [[ $output != - ]]; then
        local l=$work/linux/$output w=$work/windows/$output
        if [[ -e $l && ! -e $w ]] || [[ ! -e $l && -e $w ]]; then
            fail "$name" "$output exists on one side only"
            return
        fi
        if [[ -e $l ]]; then
            if ! cmp -s "$l" "$w"; then
                fail "$name" "$output differs: $(cmp "$l" "$w" 2>&1 | head -n 1)"
                return
            fi
            identical=$((identical + 1))
            verdict+=", output identical"
        fi
    fi
    echo "ok   $name: $verdict"
}

check usage - 
check same_path - short.wav short.wav
check same_file - short.wav ./short.wav
check missing_input missing.8b.wav missing.wav
check input_is_folder - folder
check empty empty.8b.wav empty.wav
check not_riff - not_riff.wav
check not_wave - not_wave.wav
check not_pcm - float.wav
check eight_channels - eight_channels.wav
check no_channels - no_channels.wav
check not_16_bit - 24bit.wav
check bad_rate - bad_rate.wav
check no_data_chunk - no_data.wav
check ten_chunks - ten_chunks.wav
check empty_data empty_data.8b.wav empty_data.wav
check list_before_fmt list_before_fmt.8b.wav list_before_fmt.wav
check extensible extensible.8b.wav extensible.wav
check cut_short cut.8b.wav cut.wav
check short_default_name short.8b.wav short.wav
check three_arguments third.wav short.wav third.wav ignored.wav
check utf8_name "日本.8b.wav" "日本.wav"
check utf8_output "出力.wav" short.wav "出力.wav"
check output_folder_missing - short.wav missing/out.wav
check output_is_folder - short.wav folder
check large_header_64_bit - large_header.wav missing/out.wav
for side in linux windows; do printf 'old' >"$work/$side/existing.wav"; done
check replaces_existing existing.wav short.wav existing.wav

# The output named as the file standard output goes to: refused (status 11)
# rather than mixing console lines into the audio.
cases=$((cases + 1))
(cd "$work/linux" && "$linux" short.wav console.wav >console.wav)
linuxStatus=$?
(cd "$work/windows" && "$wine" "$windows" short.wav console.wav >console.wav)
windowsStatus=$?
if [[ $linuxStatus != "$windowsStatus" ]]; then
    fail output_is_standard_output "status $windowsStatus, Linux $linuxStatus"
elif ! cmp -s "$work/linux/console.wav" "$work/windows/console.wav"; then
    fail output_is_standard_output "console differs"
else
    echo "ok   output_is_standard_output: status $windowsStatus, console identical"
fi

for file in $accepted; do
    check "${file%.wav}" "${file%.wav}.8b.wav" "$file"
done

echo "windows_check: $cases cases, $failures failed; $identical output files identical"
[[ $failures -eq 0 ]]
