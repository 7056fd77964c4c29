#!/usr/bin/python3
"""Option mode's output formats, levels, targets, loops and limits, end to
end, on files made here by sox and ffmpeg and on WAV files with `smpl` and
`cue ` chunks written here:

- one conversion gives the same codes in every format, each read back by a
  reader that is not ours: sox for WAV, AIFF and 8SVX, the C compiler for
  the header (a program built from it writes the array), the bytes for raw;
- every target's rate, channels, format and signedness, and options after
  it that change them;
- each level option against the samples computed here (with --no-shaping,
  whose codes are plain rounding, exactly);
- loops and cue points through rate changes and the trim into every format;
- --max-bytes: the rate or note chosen, and the refusal;
- every refusal: its status, one line on standard error, nothing written.

    formats_check.py NSQUANT

Exits 77 (skipped) when sox, ffmpeg or a C compiler is missing.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

NSQUANT = None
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


def run(args, shell=False):
    """(status, stdout bytes, stderr text) of a command run in WORK."""
    done = subprocess.run(args, cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, shell=shell,
                          executable="/bin/bash" if shell else None, timeout=300)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def nsquant(*args):
    return run([NSQUANT] + list(args))


def make(command):
    status, out, err = run(command, shell=True)
    if status != 0:
        raise RuntimeError("%s: status %d: %s" % (command, status, err[-500:]))


def path(name):
    return os.path.join(WORK, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def exists(name):
    return os.path.exists(path(name))


def flip(codes):
    """Unsigned codes as signed bytes (code - 128), or back."""
    return bytes(c ^ 0x80 for c in codes)


# ------------------------------------------------------------ readers

def riff_chunks(data):
    """[(id, body bytes)] of a RIFF/WAVE file."""
    found = []
    at = 12
    while at + 8 <= len(data):
        ident = data[at:at + 4].decode("latin-1")
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        found.append((ident, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def wav8(name):
    """(rate, channels, codes, {chunk: body}) of an 8-bit WAV, checked whole."""
    data = read(name)
    chunks = dict(riff_chunks(data))
    fmt = chunks["fmt "]
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    check(tag == 1 and struct.unpack("<H", fmt[14:16])[0] == 8, "%s: not 8-bit PCM" % name)
    check(struct.unpack("<I", data[4:8])[0] + 8 == len(data), "%s: the RIFF size is not the file's" % name)
    return rate, channels, chunks["data"], chunks


def sampler_loops(body):
    """[(start, end inclusive)] and the sample period of a smpl chunk."""
    period = struct.unpack("<I", body[8:12])[0]
    count = struct.unpack("<I", body[28:32])[0]
    return [struct.unpack("<II", body[44 + 24 * i:52 + 24 * i]) for i in range(count)], period


def cue_points(body):
    count = struct.unpack("<I", body[:4])[0]
    return [struct.unpack("<I", body[4 + 24 * i + 20:4 + 24 * i + 24])[0] for i in range(count)]


def iff_chunks(data, kind):
    """{chunk id: body} of an IFF FORM of `kind` (big-endian sizes)."""
    check(data[:4] == b"FORM" and data[8:12] == kind and struct.unpack(">I", data[4:8])[0] + 8 == len(data),
          "not a whole FORM %s" % kind)
    found = {}
    at = 12
    while at + 8 <= len(data):
        ident = data[at:at + 4].decode("latin-1")
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        found.setdefault(ident, data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return found


def sox_codes(name, signed=False):
    """The samples of any file sox reads, as 8-bit unsigned (or signed) bytes."""
    status, out, err = run(["sox", "-D", name, "-t", "s8" if signed else "u8", "-"])
    check(status == 0, "sox cannot read %s: %s" % (name, err))
    return out


def sox_rate(name):
    status, out, _ = run(["soxi", "-r", name])
    return int(out.strip()) if status == 0 else None


def c_array(header, name):
    """(bytes of the array, {constant: value}) of a C header, by building a
    program from it: as C99 and as C++, warnings as errors."""
    macro = name.upper()
    program = path("show_%s.c" % name)
    with open(program, "w") as f:
        f.write('#include <stdio.h>\n#include "%s"\n' % header)
        f.write('int main(void) {\n')
        f.write('    fprintf(stderr, "%%ld %%ld %%ld %%ld\\n", (long)%s_RATE, (long)%s_CHANNELS, (long)%s_FRAMES, '
                '(long)%s_LENGTH);\n' % (macro, macro, macro, macro))
        f.write('    fwrite(%s, 1, %s_LENGTH, stdout);\n    return sizeof %s[0] != 1;\n}\n' % (name, macro, name))
    for compiler, flags in (("cc", ["-std=c99", "-pedantic"]), ("c++", ["-x", "c++", "-std=c++17"])):
        status, _, err = run([compiler] + flags + ["-Wall", "-Wextra", "-Werror", "-o", path("show"), program])
        if not check(status == 0, "%s does not compile with %s: %s" % (header, compiler, err[-800:])):
            return b"", {}
    status, out, err = run([path("show")])
    check(status == 0, "the program from %s fails" % header)
    values = [int(v) for v in err.split()]
    return out, dict(zip(("RATE", "CHANNELS", "FRAMES", "LENGTH"), values))


def c_constants(header):
    """{NAME: value} of the header's #define lines with a number."""
    found = {}
    for line in read(header).decode().splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "#define" and parts[2].isdigit():
            found[parts[1]] = int(parts[2])
    return found


def pcm16(name):
    """(rate, channels, samples) of a 16-bit WAV."""
    chunks = dict(riff_chunks(read(name)))
    channels, rate = struct.unpack("<HI", chunks["fmt "][2:8])
    data = chunks["data"]
    return rate, channels, list(struct.unpack("<%dh" % (len(data) // 2), data))


def write_wav16(name, rate, channels, samples, loops=(), cues=(), unity=60):
    """A 16-bit WAV with a smpl chunk of `loops` [(start, end inclusive)]
    and a cue chunk of `cues` [frame], both after the data chunk."""
    body = struct.pack("<%dh" % len(samples), *samples)
    chunks = b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    chunks += b"data" + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
    if cues:
        cue = struct.pack("<I", len(cues))
        for i, frame in enumerate(cues):
            cue += struct.pack("<II4sIII", i + 1, frame, b"data", 0, 0, frame)
        chunks += b"cue " + struct.pack("<I", len(cue)) + cue
    if loops:
        smpl = struct.pack("<9I", 0, 0, 1000000000 // rate, unity, 0, 0, 0, len(loops), 0)
        for i, (start, end) in enumerate(loops):
            smpl += struct.pack("<6I", i + 1, 0, start, end, 0, 0)
        chunks += b"smpl" + struct.pack("<I", len(smpl)) + smpl
    with open(path(name), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def frames_at(frames, source, target):
    """Frames after a rate change: rounded half up, as the converter counts."""
    return (2 * frames * target + source) // (2 * source)


def plain_code(x):
    """--no-shaping's code for a sample at full scale 1.0."""
    return max(-127, min(127, math.floor(128 * x + 0.5))) + 128


def level_at(codes, channels, channel, hz, rate):
    """The amplitude, in 8-bit levels, of the tone at `hz` in one channel."""
    values = [c - 128 for c in codes[channel::channels]]
    step = 2 * math.pi * hz / rate
    re = sum(v * math.cos(step * n) for n, v in enumerate(values))
    im = sum(v * math.sin(step * n) for n, v in enumerate(values))
    return 2 * math.hypot(re, im) / len(values)


def one_line(err, name):
    lines = err.splitlines()
    return len(lines) == 1 and lines[0].startswith("nsquant: %s: " % name)


# ------------------------------------------------------------ checks

def formats():
    """One conversion, every format: the same codes through readers that are
    not ours, and the format taken from the output's extension."""
    make("sox -R -r 22050 -n -c 2 -b 16 sox.wav synth 0.61 sine 440 sine 660 vol 0.7")
    make("ffmpeg -v error -y -f lavfi -i 'sine=frequency=523:sample_rate=16000:duration=0.45' -c:a flac ff.flac")
    for source, channels in (("sox.wav", 2), ("ff.flac", 1)):
        status, _, err = nsquant("--format", "wav", source, "all.wav")
        if not check(status == 0 and err == "", "%s to WAV: %d %s" % (source, status, err)):
            continue
        rate, got_channels, codes, _ = wav8("all.wav")
        frames = len(codes) // channels
        check(got_channels == channels and sox_codes("all.wav") == codes, "%s: sox reads other codes" % source)
        rows = [
            # (arguments, output, what it holds: u unsigned, s signed, via the reader);
            # "--" alone is option mode, where the output's extension names the format
            (["--format", "raw"], "all.raw", "u", "bytes"),
            (["--signed", "--format", "raw"], "all.raw", "s", "bytes"),
            (["--"], "all.u8", "u", "bytes"),
            (["--"], "all.s8", "s", "bytes"),
            (["--format", "aiff"], "all.out", "s", "sox-aiff"),
            (["--"], "all.aif", "s", "sox"),
            (["--"], "all.8svx", "s", "sox"),
            (["--format", "8svx"], "all.iff", "s", "sox"),
            (["--"], "all.h", "u", "cc"),
            (["--signed"], "all.c", "s", "cc"),
        ]
        for args, out, kind, reader in rows:
            status, _, err = nsquant(*(args + [source, out]))
            if not check(status == 0 and err == "", "%s %s to %s: %d %s" % (source, args, out, status, err)):
                continue
            want = codes if kind == "u" else flip(codes)
            if reader == "bytes":
                got = read(out)
            elif reader == "sox-aiff":
                got = sox_codes_typed(out, "aiff")
            elif reader == "sox":
                got = sox_codes(out, signed=True)
                check(sox_rate(out) == rate, "%s: sox reads %s Hz, not %d" % (out, sox_rate(out), rate))
            else:
                got, constants = c_array(out, "all")
                check(constants == {"RATE": rate, "CHANNELS": channels, "FRAMES": frames, "LENGTH": len(codes)},
                      "%s: constants %r" % (out, constants))
            check(got == want, "%s from %s: other codes than the WAV's (%d bytes, %d expected)"
                  % (out, source, len(got), len(want)))
    # Without an option the two paths are the two-argument form, which
    # writes a WAV file whatever the name.
    status, out, _ = nsquant("sox.wav", "two.h")
    check(status == 0 and out.startswith(b" INPUT PATH:") and read("two.h")[:4] == b"RIFF",
          "nsquant sox.wav two.h: not the two-argument form's WAV file")
    # Through pipes both ways: the bytes of a file (8SVX's right channel
    # waits in a temporary file until the left is written).
    for kind in ("8svx", "aiff", "raw"):
        nsquant("-f", kind, "sox.wav", "file." + kind)
        status, _, err = run("cat sox.wav | %s -f %s - - > piped.%s" % (NSQUANT, kind, kind), shell=True)
        check(status == 0 and read("piped." + kind) == read("file." + kind),
              "%s through pipes: other bytes than to a file (%d %s)" % (kind, status, err))
    status, _, _ = run("%s -f c - - < sox.wav > piped.h" % NSQUANT, shell=True)
    check(status == 0 and "static const uint8_t sound[SOUND_LENGTH]" in read("piped.h").decode(),
          "a C header from standard input is not named sound")

    # The names given by default, beside the input and in a folder.
    make("sox -R -r 8000 -n -c 1 -b 16 name.wav synth 0.2 sine 300")
    os.makedirs(path("dir"), exist_ok=True)
    rows = [
        (["--format", "raw"], "name.u8"), (["--format", "raw", "--signed"], "name.s8"), (["-f", "c"], "name.h"),
        (["-f", "8svx"], "name.8svx"), (["-f", "aiff"], "name.aiff"), (["-f", "wav"], "name.8b.wav"),
        (["-f", "c", "-o", "dir"], "dir/name.h"), (["-f", "raw", "-o", "dir"], "dir/name.u8"),
        (["-f", "wav", "-o", "dir"], "dir/name.wav"),
    ]
    for args, out in rows:
        status, _, err = nsquant(*(args + ["name.wav"]))
        check(status == 0 and exists(out), "nsquant %s name.wav: no %s (%d %s)" % (" ".join(args), out, status, err))
    make("cp name.wav name.aiff")
    status, _, _ = nsquant("-f", "aiff", "name.aiff")
    check(status == 0 and exists("name.8b.aiff"), "an AIFF input's AIFF output is not named .8b.aiff")


def sox_codes_typed(name, kind):
    status, out, err = run(["sox", "-D", "-t", kind, name, "-t", "s8", "-"])
    check(status == 0, "sox cannot read %s as %s: %s" % (name, kind, err))
    return out


def targets():
    """Each target's rate, channels, container and signedness; the fades
    end on the centre code; options after --target change what it set."""
    make("sox -R -r 44100 -n -c 2 -b 16 fx.wav synth 0.5 sine 220-880 sine 330 vol 0.4 pad 0.2 0.3")
    rows = [
        # (arguments, output, container, rate, signed)
        (["--target", "pico8"], "fx.u8", "raw", 5512, False),
        (["--target", "gba"], "fx.s8", "raw", 18157, True),
        (["--target", "protracker"], "fx.8svx", "8svx", 27928, True),
        (["--target", "protracker", "--note", "C-3"], "fx.8svx", "8svx", 16574, True),
        (["--target", "protracker", "--ntsc"], "fx.8svx", "8svx", 28185, True),
        (["--target", "protracker", "--note", "c#2", "--ntsc"], "fx.8svx", "8svx", 8860, True),
        (["--target", "avr-pwm"], "fx.h", "c", 15625, False),
        (["--target", "arduino"], "fx.h", "c", 8000, False),
        (["--target", "telephone"], "fx.8b.wav", "wav", 8000, False),
        (["--target", "pico8", "--rate", "8000"], "fx.u8", "raw", 8000, False),
        (["--target", "gba", "--format", "c"], "fx.h", "c", 18157, True),
        (["--target", "arduino", "--signed", "--no-progmem"], "fx.h", "c", 8000, True),
        (["--target", "gba", "--format", "wav"], "fx.8b.wav", "wav", 18157, False),
    ]
    for args, out, container, rate, signed in rows:
        for leftover in ("fx.u8", "fx.s8", "fx.8svx", "fx.h", "fx.8b.wav"):
            if exists(leftover):
                os.remove(path(leftover))
        status, _, err = nsquant(*(args + ["fx.wav"]))
        what = "nsquant %s fx.wav" % " ".join(args)
        if not check(status == 0 and exists(out), "%s: %d %s, no %s" % (what, status, err, out)):
            continue
        if container == "raw":
            data = read(out)
        elif container == "8svx":
            check(sox_rate(out) == rate, "%s: %s Hz" % (what, sox_rate(out)))
            data = sox_codes(out, signed=True)
            check(err.startswith("nsquant: fx.wav: note "), "%s: the note is not named: %r" % (what, err))
        elif container == "c":
            text = read(out).decode()
            progmem = args[1] in ("arduino", "avr-pwm") and "--no-progmem" not in args
            check(("const int8_t fx" in text) == signed and ("PROGMEM" in text) == progmem,
                  "%s: the array's declaration" % what)
            data, constants = c_array(out, "fx")
            check(constants.get("RATE") == rate and constants.get("CHANNELS") == 1, "%s: %r" % (what, constants))
        else:
            got_rate, channels, data, _ = wav8(out)
            check(got_rate == rate and channels == 1, "%s: %d Hz, %d channels" % (what, got_rate, channels))
        # The sound lasts 0.5 s at the rate; the effect targets trim the
        # silence, the telephone keeps it.
        seconds = len(data) / rate
        expected = 1.0 if "telephone" in args else 0.5
        check(abs(seconds - expected) < 0.02, "%s: %.3f s, expected about %.1f" % (what, seconds, expected))
        silence = 0 if signed else 128
        if "telephone" not in args:
            check(data[0] == silence and data[-1] == silence,
                  "%s: the faded ends are %d and %d, not %d" % (what, data[0], data[-1], silence))
        peak = max(abs((b - 256 if b > 127 else b) if signed else b - 128) for b in data)
        check(90 <= peak <= 120, "%s: normalized to a peak of %d levels" % (what, peak))
    # The telephone band: 100 Hz is cut, 1 kHz kept.
    make("sox -R -r 8000 -n -c 1 -b 16 band.wav synth 1 sine 100 sine 1000 remix 1,2 vol 0.5")
    status, _, _ = nsquant("--target", "telephone", "--no-shaping", "band.wav", "band8.wav")
    codes = wav8("band8.wav")[2]
    low, high = level_at(codes, 1, 0, 100, 8000), level_at(codes, 1, 0, 1000, 8000)
    check(status == 0 and low < high / 8, "telephone: 100 Hz at %.1f levels against 1 kHz at %.1f" % (low, high))


def levels():
    """Each level option against what it does to the samples, computed here."""
    make("sox -R -r 11025 -n -c 1 -b 16 tone.wav synth 0.5 sine 440 vol 0.3")
    _, _, samples = pcm16("tone.wav")
    peak = max(abs(s) for s in samples) / 32768
    # --normalize with plain rounding: the peak at -0.5 dB (or DB) below
    # level 127, every code the rounding of the scaled sample.
    for option, db in (("--normalize", -0.5), ("--normalize=-6", -6.0)):
        status, _, err = nsquant(option, "--no-shaping", "tone.wav", "norm.wav")
        gain = 127 / 128 * 10 ** (db / 20) / peak
        want = bytes(plain_code(s / 32768 * gain) for s in samples)
        got = wav8("norm.wav")[2]
        near_ties = [i for i in range(len(want)) if got[i] != want[i]
                     and abs((128 * samples[i] / 32768 * gain) % 1 - 0.5) > 1e-6]
        check(status == 0 and len(got) == len(want) and not near_ties,
              "%s --no-shaping: %d codes differ from the scaled samples' rounding" % (option, len(near_ties)))
    # Shaped: the peak is 0.5 dB below -1.6 dBFS, where the shaped noise
    # never needs a level beyond 127.
    status, _, _ = nsquant("--normalize", "tone.wav", "shaped.wav")
    codes = wav8("shaped.wav")[2]
    top = max(abs(c - 128) for c in codes)
    amplitude = level_at(codes, 1, 0, 440, 11025)
    want = 128 * 10 ** ((-1.6 - 0.5) / 20)
    check(status == 0 and top < 127 and abs(amplitude - want) < 1.5,
          "--normalize: the tone at %.1f levels (expected %.1f), codes up to %d" % (amplitude, want, top))

    # --dc: the mean of a tone riding on an offset goes.
    make("sox -R -r 11025 -n -c 1 -b 16 offset.wav synth 0.5 sine 440 vol 0.3 dcshift 0.25")
    for args, mean in ((["--dc"], 128.0), ([], 160.0)):
        status, _, _ = nsquant(*(args + ["--no-shaping", "offset.wav", "dc.wav"]))
        codes = wav8("dc.wav")[2]
        got = sum(codes) / len(codes)
        check(status == 0 and abs(got - mean) < 0.3, "%s: the mean code is %.2f, expected %.0f" % (args, got, mean))

    # --highpass and --lowpass: a decade away a second-order filter takes
    # some 40 dB.
    make("sox -R -r 22050 -n -c 1 -b 16 two.wav synth 1 sine 100 sine 2000 remix 1,2 vol 0.45")
    for option, hz, cut, kept in (("--highpass", "1000", 100, 2000), ("--lowpass", "200", 2000, 100)):
        status, _, _ = nsquant(option, hz, "--no-shaping", "two.wav", "filtered.wav")
        codes = wav8("filtered.wav")[2]
        a, b = level_at(codes, 1, 0, cut, 22050), level_at(codes, 1, 0, kept, 22050)
        check(status == 0 and a < b / 50 and b > 20,
              "%s %s: %d Hz at %.2f levels, %d Hz at %.2f" % (option, hz, cut, a, kept, b))

    # --trim: the frames louder than 48 dB below the peak, exactly.
    make("sox -R -r 22050 -n -c 1 -b 16 padded.wav synth 0.3 sine 440 fade 0.05 0.3 0.05 pad 0.4 0.25")
    _, _, samples = pcm16("padded.wav")
    threshold = max(abs(s) for s in samples) / 32768 * 10 ** (-48 / 20)
    loud = [i for i, s in enumerate(samples) if abs(s) / 32768 > threshold]
    status, _, _ = nsquant("--trim", "--no-shaping", "padded.wav", "trimmed.wav")
    codes = wav8("trimmed.wav")[2]
    check(status == 0 and codes == bytes(plain_code(s / 32768) for s in samples[loud[0]:loud[-1] + 1]),
          "--trim: %d frames, expected %d to %d" % (len(codes), loud[0], loud[-1]))
    # The order: DC goes before the trim looks, so an offset alone is trimmed.
    make("sox -R -r 22050 -n -c 1 -b 16 lifted.wav synth 0.3 sine 440 vol 0.3 pad 0.4 0.4 dcshift 0.1")
    for args, seconds in ((["--dc", "--trim"], 0.3), (["--trim"], 1.1)):
        status, _, _ = nsquant(*(args + ["lifted.wav", "lifted8.wav"]))
        got = len(wav8("lifted8.wav")[2]) / 22050
        check(status == 0 and abs(got - seconds) < 0.01, "%s on an offset: %.3f s, expected %.1f" % (args, got, seconds))

    # --fade: every channel starts and ends on 128, shaped or not; with plain
    # rounding the codes are those of the raised cosine.
    make("sox -R -r 16000 -n -c 2 -b 16 loud.wav synth 0.4 square 300 square 470 vol 0.8")
    _, _, samples = pcm16("loud.wav")
    for args in ([], ["--no-shaping"]):
        status, _, _ = nsquant(*(args + ["--fade", "10", "loud.wav", "faded.wav"]))
        codes = wav8("faded.wav")[2]
        check(status == 0 and codes[:2] == b"\x80\x80" and codes[-2:] == b"\x80\x80",
              "--fade %s: the file starts with %r and ends with %r" % (args, codes[:2], codes[-2:]))
    n = 160
    frames = len(samples) // 2
    gains = [1.0] * frames
    for i in range(n):
        gains[i] *= (1 - math.cos(math.pi * i / n)) / 2
        gains[frames - 1 - i] *= (1 - math.cos(math.pi * i / n)) / 2
    want = bytes(plain_code(s / 32768 * gains[i // 2]) for i, s in enumerate(samples))
    differ = sum(1 for a, b in zip(codes, want) if a != b)
    check(differ == 0, "--fade 10 --no-shaping: %d codes differ from the raised cosine's" % differ)


def no_shaping():
    """--no-shaping: each code the rounding of its sample, no dither, from a
    file sox made and one ffmpeg made."""
    make("sox -R -r 8000 -n -c 2 -b 16 plain.wav synth 0.7 sine 200 sine 3000 vol 0.6")
    make("ffmpeg -v error -y -f lavfi -i 'sine=frequency=700:sample_rate=12000:duration=0.3' -c:a pcm_s16le ffplain.wav")
    for name in ("plain.wav", "ffplain.wav"):
        _, channels, samples = pcm16(name)
        status, _, err = nsquant("--no-shaping", name, "rounded.wav")
        codes = wav8("rounded.wav")[2]
        check(status == 0 and codes == bytes(plain_code(s / 32768) for s in samples),
              "%s --no-shaping: not the plain rounding of the samples (%d %s)" % (name, status, err))
        status, _, _ = nsquant("-c", str(channels), name, "shaped.wav")
        check(wav8("shaped.wav")[2] != codes, "%s: --no-shaping changes nothing" % name)


def loops():
    """A smpl loop and cue points through rate changes and the trim, into
    WAV, AIFF, 8SVX and a C header; the length exactly the duration at the
    new rate."""
    rate = 44100
    samples = [int(9000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate)]
    write_wav16("looped.wav", rate, 1, samples, loops=[(11025, 33074)], cues=[5000, 40000], unity=48)
    for target in (44100, 22050, 27928, 8000):
        start, end = frames_at(11025, rate, target), frames_at(33075, rate, target)
        cues = [frames_at(5000, rate, target), frames_at(40000, rate, target)]
        frames = frames_at(rate, rate, target)
        status, _, err = nsquant("-r", str(target), "looped.wav", "looped8.wav")
        if not check(status == 0, "looped.wav at %d Hz: %d %s" % (target, status, err)):
            continue
        got_rate, _, codes, chunks = wav8("looped8.wav")
        got_loops, period = sampler_loops(chunks["smpl"])
        check(len(codes) == frames and got_loops == [(start, end - 1)] and period == (2 * 10 ** 9 + target) // (2 * target)
              and struct.unpack("<I", chunks["smpl"][12:16])[0] == 48,
              "WAV at %d Hz: %d frames, loops %r, period %d" % (target, len(codes), got_loops, period))
        check(cue_points(chunks["cue "]) == cues, "WAV at %d Hz: cues %r, expected %r"
              % (target, cue_points(chunks["cue "]), cues))
        check(sox_codes("looped8.wav") == codes, "sox reads other codes from a WAV with smpl and cue chunks")

        nsquant("-r", str(target), "looped.wav", "looped8.aiff")
        aiff = iff_chunks(read("looped8.aiff"), b"AIFF")
        marks = {}
        body = aiff.get("MARK", b"\0\0")
        at = 2
        for _ in range(struct.unpack(">H", body[:2])[0]):
            ident, position, length = struct.unpack(">HIB", body[at:at + 7])
            marks[ident] = position
            at += 7 + length + (1 - length % 2)
        inst = aiff.get("INST", b"\0" * 20)
        mode, begin, finish = struct.unpack(">HHH", inst[8:14])
        check(mode == 1 and marks.get(begin) == start and marks.get(finish) == end and inst[0] == 48,
              "AIFF at %d Hz: sustain loop %d from %r to %r, expected %d to %d" % (target, mode, marks.get(begin),
                                                                                  marks.get(finish), start, end))
        check(sorted(marks.values()) == sorted(cues + [start, end]), "AIFF at %d Hz: markers %r" % (target, marks))
        check(struct.unpack(">I", aiff["COMM"][2:6])[0] == frames and sox_codes("looped8.aiff", True) == flip(codes),
              "AIFF at %d Hz: other frames or codes" % target)

        nsquant("-r", str(target), "looped.wav", "looped8.8svx")
        vhdr = iff_chunks(read("looped8.8svx"), b"8SVX")["VHDR"]
        one_shot, repeat = struct.unpack(">II", vhdr[:8])
        check((one_shot, repeat) == (start, end - start) and struct.unpack(">H", vhdr[12:14])[0] == target,
              "8SVX at %d Hz: one-shot %d, repeat %d, expected %d and %d" % (target, one_shot, repeat, start,
                                                                             end - start))

        nsquant("-r", str(target), "looped.wav", "looped8.h")
        constants = c_constants("looped8.h")
        check(constants.get("LOOPED8_LOOP_START") == start and constants.get("LOOPED8_LOOP_END") == end
              and [constants.get("LOOPED8_CUE_0"), constants.get("LOOPED8_CUE_1")] == cues
              and constants.get("LOOPED8_FRAMES") == frames, "C header at %d Hz: %r" % (target, constants))

    # The trim moves them: 0.1 s of silence before the sound.
    write_wav16("late.wav", rate, 1, [0] * 4410 + samples, loops=[(4410 + 11025, 4410 + 33074)], cues=[100, 9410])
    _, _, late = pcm16("late.wav")
    first = next(i for i, s in enumerate(late) if s != 0)
    status, _, err = nsquant("--trim", "late.wav", "late8.wav")
    chunks = wav8("late8.wav")[3]
    check(status == 0 and sampler_loops(chunks["smpl"])[0] == [(4410 + 11025 - first, 4410 + 33074 - first)]
          and cue_points(chunks["cue "]) == [9410 - first],
          "--trim: the loop or cues did not move by %d frames (%d %s)" % (first, status, err))
    status, _, _ = nsquant("--no-markers", "looped.wav", "plain8.wav")
    check(status == 0 and "smpl" not in wav8("plain8.wav")[3], "--no-markers keeps the loop")
    # A loop that ends one past the last frame, as some writers count it,
    # ends at the last frame.
    write_wav16("over.wav", 8000, 1, samples[:8000], loops=[(100, 8000)])
    status, _, _ = nsquant("-c", "1", "over.wav", "over8.wav")
    check(status == 0 and sampler_loops(wav8("over8.wav")[3]["smpl"])[0] == [(100, 7999)],
          "a loop one frame past the end is not kept at the end")
    # The fades leave a looped sample's end alone.
    status, _, _ = nsquant("--fade", "5", "--no-shaping", "looped.wav", "loopfade.wav")
    nsquant("--no-shaping", "looped.wav", "loopplain.wav")
    faded, plain = wav8("loopfade.wav")[2], wav8("loopplain.wav")[2]
    check(status == 0 and faded[0] == 128 and faded[-2000:] == plain[-2000:] and faded[:100] != plain[:100],
          "--fade on a looped sample: not faded in only")


def max_bytes():
    """The highest rate, or note, that fits, said on standard error; and the
    refusal with the size, nothing written."""
    make("sox -R -r 44100 -n -c 1 -b 16 second.wav synth 1 sine 440 vol 0.5")
    make("sox -R -r 44100 -n -c 2 -b 16 stereo.wav synth 1 sine 440 vol 0.5")
    pal = 70937892
    periods = [856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285,
               269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113]
    notes = [(pal + 10 * p) // (20 * p) for p in periods]
    fits = max(r for r in notes if r <= 10000)
    rows = [
        # (arguments, input, output, the rate expected, or None for a refusal)
        (["--target", "gba", "--no-trim", "--max-bytes", "15000"], "second.wav", "m.s8", 13379),
        (["--target", "gba", "--no-trim", "--max-bytes", "20000"], "second.wav", "m.s8", 18157),
        (["--target", "protracker", "--no-trim", "--max-bytes", "10000"], "second.wav", "m.8svx", fits),
        (["--target", "avr-pwm", "--no-trim", "--max-bytes", "11000"], "second.wav", "m.h", 10417),
        (["--max-bytes", "20000"], "second.wav", "m.wav", 20000),
        (["--max-bytes", "20000"], "stereo.wav", "m.wav", 10000),
        (["-r", "8000", "--max-bytes", "8000"], "second.wav", "m.wav", 8000),
        (["--target", "pico8", "--no-trim", "--max-bytes", "5000"], "second.wav", "m.u8", None),
        (["--target", "arduino", "--no-trim", "--max-bytes", "7999"], "second.wav", "m.h", None),
        (["--max-bytes", "999"], "second.wav", "m.wav", None),
    ]
    for args, source, out, rate in rows:
        with open(path(out), "wb") as f:
            f.write(b"earlier")
        status, _, err = nsquant(*(args + [source, out]))
        what = "nsquant %s %s" % (" ".join(args), source)
        if rate is None:
            check(status == 16 and one_line(err, source) and "more than --max-bytes" in err and read(out) == b"earlier",
                  "%s: %d %r, or the earlier file was touched" % (what, status, err))
            continue
        size = len(read(out))
        if out.endswith(".8svx"):
            check(sox_rate(out) == rate and "note D#2" in err, "%s: %s Hz, %r" % (what, sox_rate(out), err))
        elif out.endswith(".wav"):
            check(wav8(out)[0] == rate, "%s: %d Hz, expected %d" % (what, wav8(out)[0], rate))
        elif out.endswith(".h"):
            check(c_constants(out).get("M_RATE") == rate, "%s: %r" % (what, c_constants(out)))
        else:
            check(size == rate, "%s: %d bytes, expected %d Hz for a second" % (what, size, rate))
        check(status == 0 and ("%d Hz" % rate) in err and "within --max-bytes" in err,
              "%s: %d, standard error %r" % (what, status, err))


def refusals():
    """Every refusal: its status, one line on standard error, the earlier
    output kept, nothing else written."""
    make("sox -R -r 11025 -n -c 1 -b 16 ok.wav synth 0.3 sine 440")
    make("sox -R -r 11025 -n -c 3 -b 16 three.wav synth 0.3 sine 440")
    make("sox -R -r 96000 -n -c 1 -b 16 fast.wav synth 0.1 sine 440")
    make("sox -D -R -r 11025 -n -c 1 -b 16 silent.wav trim 0 0.3")
    make("cp ok.wav '***.wav'")
    write_wav16("badloop.wav", 8000, 1, [0] * 800, loops=[(100, 900)])
    write_wav16("badcue.wav", 8000, 1, [0] * 800, cues=[900])
    write_wav16("cutloop.wav", 8000, 1, [0] * 400 + [8000] * 400, loops=[(100, 500)])
    rows = [
        # (arguments, output, status, the input named, or None for a usage line)
        (["--name", "1abc", "ok.wav"], "out.h", 1, None),
        (["--name", "int", "ok.wav"], "out.h", 1, None),
        (["--name", "a__b", "ok.wav"], "out.h", 1, None),
        (["--format", "c", "--", "***.wav", "-"], "out.h", 1, "***.wav"),
        (["--format", "8svx", "three.wav"], "out.8svx", 16, "three.wav"),
        (["--format", "8svx", "fast.wav"], "out.8svx", 16, "fast.wav"),
        (["--format", "aiff", "badloop.wav"], "out.aiff", 16, "badloop.wav"),
        (["-f", "c", "badcue.wav"], "out.h", 16, "badcue.wav"),
        (["--trim", "cutloop.wav"], "out.wav", 16, "cutloop.wav"),
        (["--trim", "silent.wav"], "out.wav", 16, "silent.wav"),
        (["--highpass", "6000", "ok.wav"], "out.wav", 16, "ok.wav"),
        (["--signed", "ok.wav"], "out.wav", 1, None),
        (["--unsigned", "ok.wav"], "out.aiff", 1, None),
        (["--signed", "ok.wav"], "out.u8", 1, None),
        (["--format", "c", "ok.wav"], "out.wav", 1, None),
        (["--signed", "--unsigned", "-f", "raw", "ok.wav"], "out.raw", 1, None),
        (["--progmem", "ok.wav"], "out.raw", 1, None),
        (["--name", "snd", "ok.wav"], "out.wav", 1, None),
        (["--note", "A-3", "ok.wav"], "out.wav", 1, None),
        (["--ntsc", "--target", "gba", "ok.wav"], "out.s8", 1, None),
        (["--rate", "8000", "--target", "pico8", "ok.wav"], "out.u8", 1, None),
        (["--normalize", "--target", "gba", "ok.wav"], "out.s8", 1, None),
        (["--target", "pico8", "--target", "gba", "ok.wav"], "out.s8", 1, None),
        (["--target", "protracker", "--note", "H-2", "ok.wav"], "out.8svx", 1, None),
        (["--target", "protracker", "--note", "C-2", "--rate", "8000", "ok.wav"], "out.8svx", 1, None),
        (["--target", "nes", "ok.wav"], "out.wav", 1, None),
        (["--highpass", "3000", "--lowpass", "1000", "ok.wav"], "out.wav", 1, None),
        (["--no-shaping", "--report", "r.txt", "ok.wav"], "out.wav", 1, None),
        (["--max-bytes", "-5", "ok.wav"], "out.wav", 1, None),
        (["--normalize=3", "ok.wav"], "out.wav", 1, None),
        (["--normalize", "-1", "ok.wav"], "out.wav", 1, None),
        (["--trim=loud", "ok.wav"], "out.wav", 1, None),
        (["--fade", "-1", "ok.wav"], "out.wav", 1, None),
        (["--format", "mp3", "ok.wav"], "out.wav", 1, None),
    ]
    for args, out, want, name in rows:
        with open(path(out), "wb") as f:
            f.write(b"earlier")
        before = sorted(os.listdir(WORK))
        command = args if args[-1] == "-" else args + [out]
        status, stdout, err = nsquant(*command)
        what = "nsquant %s" % " ".join(command)
        if name is None:
            lines = err.splitlines()
            ok = len(lines) == 2 and lines[0].startswith("nsquant: ") and "--help" in lines[1]
        else:
            ok = one_line(err, name)
        check(status == want and ok and stdout == b"", "%s: status %d (expected %d), %r" % (what, status, want, err))
        check(read(out) == b"earlier" and sorted(os.listdir(WORK)) == before, "%s: wrote something" % what)
    status, _, err = nsquant("--target", "nes", "ok.wav")
    check("pico8, gba, protracker, avr-pwm, arduino, telephone" in err, "an unknown target's line does not list them")


def unchanged():
    """Option mode without these options keeps its bytes: --format wav, or an
    output named .wav, changes nothing."""
    make("sox -R -r 22050 -n -c 2 -b 16 same.wav synth 0.4 sine 500 sine 700")
    nsquant("-c", "2", "same.wav", "a.wav")
    for args in (["--format", "wav", "same.wav", "b.wav"], ["-c", "2", "--unsigned", "same.wav", "b.wav"]):
        status, _, _ = nsquant(*args)
        check(status == 0 and read("b.wav") == read("a.wav"), "nsquant %s: other bytes" % " ".join(args))


def main():
    global NSQUANT, WORK
    NSQUANT = os.path.abspath(sys.argv[1])
    missing = [t for t in ("sox", "soxi", "ffmpeg", "cc", "c++") if shutil.which(t) is None]
    if missing:
        print("SKIP: the format checks need %s (apt-get install sox ffmpeg gcc g++)" % " ".join(missing))
        return 77
    version = subprocess.run([NSQUANT, "--version"], stdout=subprocess.PIPE).stdout.decode()
    if "libsndfile" not in version or "libsoxr" not in version:
        print("SKIP: this nsquant is built without libsndfile or libsoxr: %s" % version.strip())
        return 77
    for group in (formats, targets, levels, no_shaping, loops, max_bytes, refusals, unchanged):
        with tempfile.TemporaryDirectory(prefix="formats.") as work:
            WORK = work
            try:
                group()
            except RuntimeError as e:
                check(False, "%s: cannot make a fixture: %s" % (group.__name__, e))
    if failures:
        print("%d of %d checks failed" % (len(failures), checks))
        return 1
    print("formats OK: %d checks" % checks)
    return 0


if __name__ == "__main__":
    sys.exit(main())
