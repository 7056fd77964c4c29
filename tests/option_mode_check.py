#!/usr/bin/python3
"""Option mode end to end, on files made here by sox, ffmpeg, lame, oggenc,
flac and opusenc: every format, rate and channel changes, full precision,
frames kept to the last, a folder with --jobs, pipes both ways, every
failure, a signal in the middle, progress on a terminal, reports, and the
byte rule (a 16-bit WAV of
whole blocks gives the two-argument form's bytes).

    option_mode_check.py NSQUANT API_CONVERT

API_CONVERT pushes raw samples through the library's floating-point call
(tests/tools/api_convert.c). Exits 77 (skipped) when a tool that makes the
files is missing.
"""

import math
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile

NSQUANT = None
API_CONVERT = None
WORK = None
failures = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def run(args, stdin=None, input_bytes=None, shell=False, env=None):
    """(status, stdout bytes, stderr text) of a command run in WORK."""
    done = subprocess.run(args, cwd=WORK, stdin=stdin if input_bytes is None else None, input=input_bytes,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, shell=shell,
                          executable="/bin/bash" if shell else None, timeout=300, env=env)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def nsquant(*args, stdin=None, input_bytes=None):
    return run([NSQUANT] + list(args), stdin=stdin, input_bytes=input_bytes)


def make(command):
    """A fixture made by one of the tools; stops the test if it fails."""
    status, out, err = run(command, shell=True)
    if status != 0:
        raise RuntimeError("%s: status %d: %s" % (command, status, err[-500:]))


def path(name):
    return os.path.join(WORK, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def chunks(data):
    """{chunk id: (offset of body, declared size)} of a RIFF/WAVE file."""
    found = {}
    at = 12
    while at + 8 <= len(data):
        ident = data[at:at + 4].decode("latin-1")
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        found.setdefault(ident, (at + 8, size))
        at += 8 + size + (size & 1)
    return found


def wav8(name):
    """(rate, channels, frames, codes) of an 8-bit WAV as nsquant writes it, or None."""
    data = read(name) if os.path.exists(path(name)) else b""
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    found = chunks(data)
    if "fmt " not in found or "data" not in found:
        return None
    fmt = found["fmt "][0]
    tag, channels, rate = struct.unpack("<HHI", data[fmt:fmt + 8])
    bits = struct.unpack("<H", data[fmt + 14:fmt + 16])[0]
    riff = struct.unpack("<I", data[4:8])[0]
    body, size = found["data"]
    if tag != 1 or bits != 8 or riff + 8 != len(data) or body + size + (size & 1) != len(data):
        return None
    return rate, channels, size // channels, data[body:body + size]


def pcm(name):
    """(rate, channels, bits, samples) of a PCM WAV (plain or extensible)."""
    data = read(name)
    found = chunks(data)
    fmt = found["fmt "][0]
    channels, rate = struct.unpack("<HI", data[fmt + 2:fmt + 8])
    bits = struct.unpack("<H", data[fmt + 14:fmt + 16])[0]
    body, size = found["data"]
    width = bits // 8
    samples = []
    for at in range(body, body + size - size % width, width):
        samples.append(int.from_bytes(data[at:at + width], "little", signed=True))
    return rate, channels, bits, samples


def write_wav16(name, rate, channels, samples):
    body = struct.pack("<%dh" % len(samples), *samples)
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels, 2 * channels, 16) + b"data" + struct.pack("<I", len(body))
    with open(path(name), "wb") as f:
        f.write(header + body)


def api_codes(rate, channels, bits, samples):
    raw = struct.pack("<%di" % len(samples), *samples)
    status, out, err = run([API_CONVERT, str(rate), str(channels), str(bits)], input_bytes=raw)
    check(status == 0, "api_convert: %s" % err)
    return out


def one_failure_line(err, name):
    """Exactly one line of ours, naming the input. (libmpg123 adds a warning
    of its own about a cut MP3 file, which libsndfile does not silence.)"""
    lines = [line for line in err.splitlines() if not line.startswith("Warning: ")]
    return len(lines) == 1 and lines[0].startswith("nsquant: %s: " % name)


# ------------------------------------------------------------------ checks

def formats():
    """Each format converts with its every frame; the lossless ones at 16 bits
    give exactly what the same 16-bit WAV gives."""
    make("sox -R -r 22050 -n -c 2 -b 16 base.wav synth 1.5 sine 440 sine 660 vol 0.7")
    frames = 33075
    status, _, err = nsquant("-c", "2", "base.wav", "base.8b.wav")
    check(status == 0 and err == "", "base.wav: status %d %s" % (status, err))
    base = wav8("base.8b.wav")
    check(base is not None and base[:3] == (22050, 2, frames), "base.wav gives %r" % (base[:3] if base else None,))
    rows = [
        # (file, command making it, exactly the 16-bit codes, frames expected or None for about)
        ("flac16.flac", "flac -s --force base.wav -o flac16.flac", True, frames),
        ("aiff16.aiff", "sox base.wav aiff16.aiff", True, frames),
        ("wav24.wav", "sox base.wav -b 24 wav24.wav", True, frames),
        ("float.wav", "sox base.wav -e floating-point -b 32 float.wav", True, frames),
        ("ffmpeg.wav", "ffmpeg -v error -y -i base.wav -c:a pcm_s24le ffmpeg.wav", True, frames),
        ("lame.mp3", "lame --quiet base.wav lame.mp3", False, None),
        # libmpg123 announces some tens of frames more than these decode.
        ("lame32.mp3", "sox base.wav -r 22050 -c 1 mono.wav && lame --quiet mono.wav lame32.mp3", False, None),
        ("sox.mp3", "sox base.wav sox.mp3", False, None),
        ("vorbis.ogg", "oggenc -Q base.wav -o vorbis.ogg", False, frames),
        ("opus.opus", "opusenc --quiet base.wav opus.opus", False, None),
    ]
    for name, command, same, want in rows:
        make(command)
        out = name + ".8b.wav"
        status, stdout, err = nsquant("--channels", "2", name, out)
        # libmpg123 says so on standard error when a Xing header's size is
        # off, past libsndfile; it is not the converter's line.
        err = "".join(line for line in err.splitlines(True) if not line.startswith("Warning: Xing stream size"))
        made = wav8(out)
        if not check(status == 0 and err == "" and stdout == b"" and made is not None,
                     "%s: status %d, stderr %r" % (name, status, err)):
            continue
        rate, channels, got = made[:3]
        # Opus decodes at one of its own rates.
        rates = (24000, 48000) if name.endswith(".opus") else (22050,)
        check(rate in rates and channels == 2, "%s: %d Hz, %d channels" % (name, rate, channels))
        if want is not None:
            check(got == want, "%s: %d frames, expected %d" % (name, got, want))
        else:
            duration = got / rate
            # MP3 keeps its encoder's delay and padding: up to some 70 ms.
            check(abs(duration - 1.5) < 0.08, "%s: %.3f s of audio, expected about 1.5" % (name, duration))
        if same:
            check(made[3] == base[3], "%s: not the codes of the same 16-bit audio in a WAV file" % name)


def byte_rule():
    """A 16-bit WAV of whole blocks, rate and channels unchanged, gives the
    two-argument form's bytes: from a file, and from a pipe."""
    for blocks, channels in ((3, 1), (10, 2), (300, 3)):
        make("sox -R -r 16000 -n -c %d -b 16 rule.wav synth %ds sine 300 sine 700 sine 1100 vol 0.8 remix 1-%d"
             % (channels, blocks * 64, channels))
        status, _, _ = run([NSQUANT, "rule.wav", "two.wav"])
        check(status == 0, "two-argument form: status %d" % status)
        for args in (["-c", str(channels), "rule.wav", "option.wav"], ["-", "option.wav"]):
            with open(path("rule.wav"), "rb") as stdin:
                status, _, err = nsquant(*args, stdin=stdin)
            check(status == 0 and read("option.wav") == read("two.wav"),
                  "%d blocks, %d channels, nsquant %s: not the two-argument form's bytes (%d %s)"
                  % (blocks, channels, " ".join(args), status, err))


def rates():
    """--rate gives the input's duration at the new rate, rounded to whole
    frames, and the tone where it was."""
    rows = [(44100, 11025, 2205), (48000, 22050, 48001), (8000, 44100, 8001), (22050, 22050, 1000)]
    for source, target, frames in rows:
        make("sox -R -r %d -n -c 1 -b 16 tone.wav synth %ds sine 1000 vol 0.5" % (source, frames))
        status, _, err = nsquant("-r", str(target), "tone.wav", "tone8.wav")
        made = wav8("tone8.wav")
        want = (frames * target * 2 + source) // (2 * source)
        if not check(status == 0 and made is not None, "--rate %d: status %d %s" % (target, status, err)):
            continue
        check(made[:3] == (target, 1, want), "%d to %d Hz: %r, expected %d frames" % (source, target, made[:3], want))
        # The tone's amplitude at 1000 Hz, in 8-bit levels: 64 for half
        # scale, whatever the shaped noise does elsewhere.
        level = [c - 128 for c in made[3]]
        step = 2 * math.pi * 1000 / target
        re = sum(v * math.cos(step * n) for n, v in enumerate(level))
        im = sum(v * math.sin(step * n) for n, v in enumerate(level))
        amplitude = 2 * math.hypot(re, im) / len(level)
        check(58 < amplitude < 70, "%d to %d Hz: the 1000 Hz tone has amplitude %.1f, expected 64"
              % (source, target, amplitude))


def channels():
    """The mean of the channels, copies of mono, one channel of two: each the
    bytes of the file that holds exactly those samples."""
    frames = 3000
    left = [int(9000 * ((i * 37) % 200 - 100) / 100) for i in range(frames)]
    right = [int(7000 * ((i * 11) % 150 - 75) / 75) for i in range(frames)]
    # Even sums, so the mean is a 16-bit sample too.
    right = [r + ((l + r) & 1) for l, r in zip(left, right)]
    stereo = [s for pair in zip(left, right) for s in pair]
    write_wav16("stereo.wav", 11025, 2, stereo)
    write_wav16("mean.wav", 11025, 1, [(l + r) // 2 for l, r in zip(left, right)])
    write_wav16("left.wav", 11025, 1, left)
    write_wav16("right.wav", 11025, 1, right)
    write_wav16("leftleft.wav", 11025, 2, [s for s in left for _ in range(2)])
    make("sox -R -r 11025 -n -c 6 -b 16 six.wav synth 0.2 sine 500")
    rows = [
        (["-c", "1", "stereo.wav"], "mean.wav"),
        (["-m", "left", "stereo.wav"], "left.wav"),
        (["--mix", "right", "stereo.wav"], "right.wav"),
        (["-m", "left", "-c", "2", "stereo.wav"], "leftleft.wav"),
        (["-c", "2", "left.wav"], "leftleft.wav"),
    ]
    for args, same_as in rows:
        status, _, err = nsquant(*(args + ["made.wav"]))
        nsquant("-c", str(pcm(same_as)[1]), same_as, "expected.wav")
        check(status == 0 and wav8("made.wav") is not None and read("made.wav") == read("expected.wav"),
              "nsquant %s: not the bytes of %s (status %d %s)" % (" ".join(args), same_as, status, err))
    status, _, _ = nsquant("-c", "1", "six.wav", "six8.wav")
    check(status == 0 and wav8("six8.wav")[1] == 1, "six channels mix down to one")


def full_precision():
    """A 24-bit source reaches the converter unrounded: its bytes are those
    of its exact values pushed through the library, and not those of its
    16-bit rounding."""
    make("sox -R -r 32000 -n -c 2 -b 24 fine.wav synth 0.8 sine 300 sine 3000 vol 0.02")
    rate, channels, bits, samples = pcm("fine.wav")
    check(bits == 24 and any(s % 256 for s in samples), "the 24-bit fixture uses its low byte")
    write_wav16("rounded.wav", rate, channels, [max(-32768, min(32767, (s + 128) >> 8)) for s in samples])
    for name in ("fine.wav", "rounded.wav"):
        status, _, err = nsquant("-c", "2", name, name + ".8b.wav")
        check(status == 0, "%s: status %d %s" % (name, status, err))
    fine = wav8("fine.wav.8b.wav")
    check(fine is not None and fine[3] == api_codes(rate, channels, 24, samples),
          "a 24-bit file's codes are not those of its exact values")
    check(fine is not None and fine[3] != wav8("rounded.wav.8b.wav")[3],
          "a 24-bit file gives the codes of its 16-bit rounding")
    make("flac -s --force fine.wav -o fine.flac")
    status, _, _ = nsquant("-c", "2", "fine.flac", "fine-flac.wav")
    check(status == 0 and wav8("fine-flac.wav")[3] == fine[3], "24-bit FLAC and WAV of the same audio differ")


def padding():
    """A short effect keeps every frame: 551 in, 551 out, an odd data chunk
    with its pad byte; the codes are the library's."""
    make("sox -R -r 11025 -n -c 1 -b 16 blip.wav synth 551s sine 900 fade 0 551s 200s")
    status, _, err = nsquant("-c", "1", "blip.wav", "blip8.wav")
    made = wav8("blip8.wav")
    check(status == 0 and made is not None and made[:3] == (11025, 1, 551), "551 frames: %r %s"
          % (made[:3] if made else None, err))
    rate, channels, bits, samples = pcm("blip.wav")
    check(made is not None and made[3] == api_codes(rate, channels, 16, samples), "551 frames: not the library's codes")
    status, out, _ = run(["ffprobe", "-v", "error", "-show_entries", "stream=duration_ts", "-of", "csv=p=0", "blip8.wav"])
    check(status == 0 and out.strip() == b"551", "ffprobe reads %r frames" % out.strip())


def folder():
    """A folder with --jobs: every output, the same bytes as one at a time; a
    failing file is one line on standard error and the others go on."""
    os.makedirs(path("in"), exist_ok=True)
    names = []
    for i, (tool, ext) in enumerate([("lame --quiet", "mp3"), ("oggenc -Q -o", "ogg"), ("flac -s --force -o", "flac")] * 2):
        make("sox -R -r 44100 -n -c 2 -b 16 src%d.wav synth 0.4 sine %d sine %d" % (i, 300 + 50 * i, 500 + 70 * i))
        name = "in/fx%d.%s" % (i, ext)
        make("%s src%d.wav %s" % (tool, i, name) if tool.startswith("lame") else "%s %s src%d.wav" % (tool, name, i))
        names.append(name)
    # --output makes a folder that is missing, and the folders above it.
    os.makedirs(path("one"), exist_ok=True)
    for jobs, folder_name in (("1", "one"), ("3", "three/deeper")):
        status, out, err = nsquant("-j", jobs, "-r", "11025", "-c", "1", "-o", folder_name, *names)
        check(status == 0 and err == "" and out == b"", "--jobs %s: status %d %s" % (jobs, status, err))
    for name in names:
        out = os.path.splitext(os.path.basename(name))[0] + ".wav"
        one = wav8(os.path.join("one", out))
        check(one is not None and one[:2] == (11025, 1) and read(os.path.join("three/deeper", out)) == read(os.path.join("one", out)),
              "%s: --jobs 3 differs from --jobs 1, or no output" % name)
    with open(path("in/notes.txt"), "w") as f:
        f.write("not audio\n")
    status, out, err = nsquant("-j", "2", "-o", "three/deeper", "in/fx0.mp3", "in/notes.txt", "in/fx2.flac")
    check(status == 4 and one_failure_line(err, "in/notes.txt"), "a folder with a text file: status %d, %r" % (status, err))
    check(not os.path.exists(path("three/deeper/notes.wav")), "the text file left an output")


def pipes():
    """Standard input and output: the bytes of the same file to a file."""
    make("sox -R -r 22050 -n -c 2 -b 16 song.wav synth 0.7 sine 220 sine 330")
    make("flac -s --force song.wav -o song.flac")
    nsquant("-c", "1", "song.flac", "file.wav")
    with open(path("song.flac"), "rb") as stdin:
        status, out, err = nsquant("-c", "1", "-", "-", stdin=stdin)
    check(status == 0 and err == "" and out == read("file.wav"), "flac on standard input to standard output differs")
    status, out, err = run("sox song.wav -t flac - | %s -c 1 - piped.wav" % NSQUANT, shell=True)
    check(status == 0 and read("piped.wav") == read("file.wav"), "flac through a pipe differs (%d %s)" % (status, err))
    status, out, err = run("cat song.flac | %s -c 1 - | cat > teed.wav" % NSQUANT, shell=True)
    check(status == 0 and read("teed.wav") == read("file.wav"), "- alone writes standard output (%d %s)" % (status, err))


def failures_table():
    """Every failure: its status, one line on standard error naming the input,
    nothing on standard output, no output file, an earlier one kept."""
    make("sox -R -r 22050 -n -c 2 -b 16 good.wav synth 1 sine 440")
    make("flac -s --force good.wav -o good.flac && head -c 20000 good.flac > cut.flac")
    make("lame --quiet good.wav good.mp3 && head -c 6000 good.mp3 > cut.mp3")
    make("sox -R -r 22050 -n -c 1 -b 16 mono.wav synth 0.3 sine 440")
    make("sox -R -r 8000 -n -c 9 -b 16 nine.wav synth 0.2 sine 440")
    make("sox -R -r 8000 -n -c 3 -b 16 three.wav synth 0.2 sine 440")
    with open(path("text.wav"), "w") as f:
        f.write("RIFF but not really a wave file at all\n")
    open(path("empty.wav"), "wb").close()
    os.makedirs(path("adir"), exist_ok=True)
    rows = [
        # (arguments, status, the input named on the line, or None for a usage line)
        # "--" ends the options, and selects option mode as any option does.
        (["--", "missing.flac", "out.wav"], 3, "missing.flac"),
        (["-c", "1", "adir", "out.wav"], 3, "adir"),
        (["--", "text.wav", "out.wav"], 4, "text.wav"),
        (["--", "empty.wav", "out.wav"], 5, "empty.wav"),
        (["--", "cut.flac", "out.wav"], 14, "cut.flac"),
        (["--", "cut.mp3", "out.wav"], 14, "cut.mp3"),
        (["--mix", "left", "mono.wav", "out.wav"], 16, "mono.wav"),
        (["-c", "2", "three.wav", "out.wav"], 16, "three.wav"),
        (["--", "nine.wav", "out.wav"], 16, "nine.wav"),
        (["-c", "1", "good.wav", "good.wav"], 2, "good.wav"),
        (["-c", "1", "good.wav", "no/such/folder/out.wav"], 11, "good.wav"),
        (["--frobnicate", "good.wav"], 1, None),
        (["-r", "0", "good.wav"], 1, None),
        (["-c", "9", "good.wav"], 1, None),
        (["-j", "x", "good.wav"], 1, None),
        (["--mix", "middle", "good.wav"], 1, None),
        (["-c", "1"], 1, None),
        (["-c", "1", "a.wav", "b.wav", "c.wav"], 1, None),
        (["-o", "good.wav/out", "good.wav"], 1, None),  # a file where the folder would be
        (["-o", "adir", "-"], 1, None),
    ]
    for args, want, name in rows:
        with open(path("out.wav"), "wb") as f:
            f.write(b"earlier")
        status, out, err = nsquant(*args)
        if name is None:
            ok = err.startswith("nsquant: ") and "--help" in err
        else:
            ok = one_failure_line(err, name)
        check(status == want and out == b"" and ok, "nsquant %s: status %d (expected %d), stderr %r"
              % (" ".join(args), status, want, err))
        check(read("out.wav") == b"earlier", "nsquant %s: the earlier out.wav was touched" % " ".join(args))
        leftovers = [n for n in os.listdir(WORK) if n.startswith(".out.wav.nsquant") or n == "good.8b.wav"]
        check(not leftovers, "nsquant %s left %s" % (" ".join(args), leftovers))
    # A full disk, by a file-size limit on the run.
    status, out, err = run("ulimit -f 8; %s -c 2 good.wav big.wav" % NSQUANT, shell=True)
    check(status == 12 and one_failure_line(err, "good.wav") and not os.path.exists(path("big.wav")),
          "a write past the file-size limit: status %d %r" % (status, err))
    # Real read errors from the kernel, from the input's n-th read on: in the
    # samples for the own reader, and while libsndfile opens the file and
    # while it decodes it.
    if shutil.which("strace") is None:
        print("note: no strace, read errors not checked")
        return
    make("sox -R -r 44100 -n -c 2 -b 16 noise.wav synth 3 whitenoise vol 0.5 && flac -s --force noise.wav -o noise.flac")
    # LeakSanitizer cannot run under a tracer; a sanitizer build keeps the rest.
    traced = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    for name, when in (("good.wav", "3+"), ("noise.flac", "3+"), ("noise.flac", "20+")):
        with open(path("out.wav"), "wb") as f:
            f.write(b"earlier")
        status, out, err = run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", path(name), "-e", "trace=read", "-e",
                                "inject=read:error=EIO:when=" + when, NSQUANT, "-c", "2", name, "out.wav"], env=traced)
        check(status == 14 and one_failure_line(err, name) and read("out.wav") == b"earlier",
              "%s with reads failing from the %s: status %d %r" % (name, when, status, err))


def progress_and_report():
    """The progress line only on a terminal; the report only when asked."""
    make("sox -R -r 44100 -n -c 1 -b 16 long.wav synth 12 sine 440 sine 880")
    status, out, err = nsquant("-c", "1", "long.wav", "quiet.wav")
    check(status == 0 and err == "", "standard error that is no terminal gets %r" % err)
    check(not os.path.exists(path("report.txt")), "a report without --report")
    parent, child = pty.openpty()
    process = subprocess.Popen([NSQUANT, "-c", "1", "-R", "report.txt", "long.wav", "shown.wav"], cwd=WORK,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=child)
    os.close(child)
    seen = b""
    while True:
        ready, _, _ = select.select([parent], [], [], 60)
        if not ready:
            break
        try:
            piece = os.read(parent, 4096)
        except OSError:
            break
        if not piece:
            break
        seen += piece
    process.wait()
    os.close(parent)
    text = seen.decode("utf-8", "replace")
    check(process.returncode == 0 and "%" in text and "elapsed" in text, "progress on a terminal: %r" % text[-300:])
    check(read("shown.wav") == read("quiet.wav"), "reports and progress changed the codes")
    report = read("report.txt").decode("latin-1")
    check(report.count("feedback:") == 3 and report.startswith("long.wav, block 0 at 0.000 s:\r\nfeedback:")
          and "\r\n\r\nlong.wav, block 4096 at 5.944 s:\r\n" in report, "the report file: %r" % report[:200])


def interrupted():
    """A signal in the middle of --jobs 2: the run ends by it, both outputs
    being written are gone, and the earlier file at one of their paths is
    kept."""
    if not os.path.isdir("/proc/self/fd"):
        print("note: no /proc, the interrupted run is not checked")
        return
    make("sox -R -r 44100 -n -c 2 -b 16 long1.wav synth 120 sine 200-4000 sine 300-3000 tremolo 5 80")
    shutil.copy(path("long1.wav"), path("long2.wav"))
    os.makedirs(path("out"))
    with open(path("out/long1.wav"), "wb") as f:
        f.write(b"earlier")
    process = subprocess.Popen([NSQUANT, "-j", "2", "-o", "out", "long1.wav", "long2.wav"], cwd=WORK,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # Both outputs are open once two descriptors point into out/.
    folder = os.path.realpath(path("out"))
    for _ in range(2000):
        try:
            targets = [os.readlink("/proc/%d/fd/%s" % (process.pid, fd)) for fd in os.listdir("/proc/%d/fd" % process.pid)]
        except OSError:
            targets = []
        if sum(1 for t in targets if t.startswith(folder + "/")) >= 2 or process.poll() is not None:
            break
        select.select([], [], [], 0.005)
    process.terminate()
    _, err = process.communicate()
    check(process.returncode == -15, "SIGTERM during --jobs 2: status %r %r" % (process.returncode, err))
    check(sorted(os.listdir(folder)) == ["long1.wav"] and read("out/long1.wav") == b"earlier",
          "SIGTERM during --jobs 2 left %s" % sorted(os.listdir(folder)))


def main():
    global NSQUANT, API_CONVERT, WORK
    NSQUANT, API_CONVERT = [os.path.abspath(a) for a in sys.argv[1:3]]
    missing = [t for t in ("sox", "ffmpeg", "ffprobe", "lame", "oggenc", "flac", "opusenc") if shutil.which(t) is None]
    if missing:
        print("SKIP: option mode's fixtures need %s (apt-get install sox ffmpeg lame vorbis-tools flac opus-tools)"
              % " ".join(missing))
        return 77
    version = subprocess.run([NSQUANT, "--version"], stdout=subprocess.PIPE).stdout.decode()
    if "libsndfile" not in version or "libsoxr" not in version:
        print("SKIP: this nsquant is built without libsndfile or libsoxr: %s" % version.strip())
        return 77
    for group in (formats, byte_rule, rates, channels, full_precision, padding, folder, pipes, failures_table,
                  progress_and_report, interrupted):
        with tempfile.TemporaryDirectory(prefix="option_mode.") as work:
            WORK = work
            try:
                group()
            except RuntimeError as e:
                check(False, "%s: cannot make a fixture: %s" % (group.__name__, e))
    if failures:
        print("%d of %d checks failed" % (len(failures), checks))
        return 1
    print("option mode OK: %d checks" % checks)
    return 0


if __name__ == "__main__":
    sys.exit(main())
