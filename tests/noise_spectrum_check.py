#!/usr/bin/python3
"""Checks tools/noise_spectrum.py on pairs whose error is known, then on a
real conversion against the two yardsticks of requantize_reference; checks
that masking_threshold writes the threshold the converter itself works with
(against the masking lines of the converter's own reports), and the tool's
threshold table and picture on a real conversion.

    noise_spectrum_check.py NOISE_SPECTRUM_PY NSQUANT REQUANTIZE_REFERENCE MASKING_THRESHOLD

Exits 77 (skipped) when numpy or matplotlib is missing.
"""

import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100
TOOL = None  # tools/noise_spectrum.py, set by main
LINE = re.compile(r"^(?P<path>.*): A-weighted error (?P<a>-?[0-9.]+) dB FS, unweighted (?P<flat>-?[0-9.]+) dB FS")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def write_wav(path, width, channels, frames, rate=RATE):
    """frames: list of per-frame tuples of integer samples (already offset for 8-bit)."""
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        fmt = "<%d%s" % (channels, "h" if width == 2 else "B")
        w.writeframes(b"".join(struct.pack(fmt, *frame) for frame in frames))


def run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stdout, done.stderr


def levels(output):
    found = {}
    for line in output.splitlines():
        m = LINE.match(line)
        if m:
            found[os.path.basename(m.group("path"))] = (float(m.group("a")), float(m.group("flat")))
    return found


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def known_errors(tool, work):
    # Silence in, a sine of 64 codes out: the error is that sine, 16384 in
    # 16-bit units, half of full scale, so -6.0 dB FS before weighting. The
    # A-weighting is IEC 61672's table: 100 Hz -19.1 dB, 1 kHz 0.0, 10 kHz -2.5.
    frames = RATE
    silence = os.path.join(work, "silence.wav")
    write_wav(silence, 2, 2, [(0, 0)] * frames)
    cases = [(100.0, -19.1), (1000.0, 0.0), (10000.0, -2.5)]
    outputs = []
    for freq, _ in cases:
        path = os.path.join(work, "sine%d.wav" % freq)
        codes = [128 + round(64 * math.sin(2 * math.pi * freq * n / RATE)) for n in range(frames)]
        write_wav(path, 1, 2, [(c, c) for c in codes])
        outputs.append(path)

    # An output that is exact but shorter than its input, as nsquant's are:
    # the input must be cut, not shifted, or the error would be huge.
    exact_in = os.path.join(work, "steps.wav")
    exact_out = os.path.join(work, "steps8.wav")
    pattern = [((n * 37) % 255 - 127) for n in range(frames)]
    write_wav(exact_in, 2, 2, [(256 * v, -256 * v) for v in pattern])
    write_wav(exact_out, 1, 2, [(128 + v, 128 - v) for v in pattern[: frames - 37]])

    png = os.path.join(work, "sines.png")
    status, out, err = run([sys.executable, tool, silence] + outputs + ["--png", png, "--label", "low"])
    check(status == 0, "known sines: status %d\n%s%s" % (status, out, err))
    check(err == "", "known sines: wrote to standard error: %r" % err)
    found = levels(out)
    for (freq, weight), path in zip(cases, outputs):
        name = os.path.basename(path)
        if name not in found:
            check(False, "no level line for %s in:\n%s" % (name, out))
            continue
        a_level, flat = found[name]
        check(abs(flat - (-6.0)) <= 0.2, "%g Hz: unweighted %.1f dB FS, expected -6.0" % (freq, flat))
        check(abs(a_level - (-6.0 + weight)) <= 0.2,
              "%g Hz: A-weighted %.1f dB FS, expected %.1f" % (freq, a_level, -6.0 + weight))
    size = png_size(png) if os.path.exists(png) else None
    check(size is not None and size[0] >= 400 and size[1] >= 200, "known sines: no sensible PNG (%r)" % (size,))
    check(os.path.exists(png) and os.path.getsize(png) < 200000, "known sines: PNG missing or over 200 KB")
    check(("picture: " + png) in out, "known sines: picture line missing")

    status, out, _ = run([sys.executable, tool, exact_in, exact_out])
    found = levels(out)
    check(status == 0 and "steps8.wav" in found and found["steps8.wav"][1] < -200,
          "exact shorter output: expected no error, got status %d\n%s" % (status, out))

    # Mismatched files are refused with a message, not a traceback.
    mono = os.path.join(work, "mono8.wav")
    write_wav(mono, 1, 1, [(128,)] * frames)
    status, out, err = run([sys.executable, tool, silence, mono])
    check(status == 1 and "mono8.wav" in out and "Traceback" not in out + err,
          "channel mismatch: status %d\n%s%s" % (status, out, err))
    status, out, err = run([sys.executable, tool, outputs[0], outputs[1]])
    check(status == 1 and "16-bit" in out and "Traceback" not in out + err,
          "8-bit input: status %d\n%s%s" % (status, out, err))

    # Without site-packages the interpreter sees neither numpy nor matplotlib:
    # the tool must name the packages to install.
    if run([sys.executable, "-S", "-c", "import numpy"])[0] != 0:
        status, out, err = run([sys.executable, "-S", tool, silence, outputs[0], "--png", png])
        check(status == 3 and "python3-numpy" in out and "python3-matplotlib" in out and "Traceback" not in out + err,
              "missing packages: status %d\n%s%s" % (status, out, err))


def against_yardsticks(tool, nsquant, reference, work):
    # A quiet chord, where 8-bit noise is audible. Below 15 kHz nsquant's
    # shaped noise must be far under flat TPDF dither (its noise goes to the
    # top octave instead), and the yardsticks must have the textbook levels:
    # TPDF of two steps peak to peak has an error power of a quarter step
    # squared, -45.2 dB FS; plain rounding about a twelfth, near -50 dB FS.
    source = os.path.join(work, "chord.wav")
    frames = []
    for n in range(RATE):
        t = n / RATE
        v = 330 * (math.sin(2 * math.pi * 440 * t) + 0.5 * math.sin(2 * math.pi * 660 * t + 1.0))
        frames.append((round(v), round(0.7 * v)))
    write_wav(source, 2, 2, frames)
    shaped = os.path.join(work, "chord.8b.wav")
    rounded = os.path.join(work, "chord.round8.wav")
    dithered = os.path.join(work, "chord.tpdf8.wav")
    status, out, _ = run([nsquant, source, shaped])
    check(status == 0, "nsquant: status %d\n%s" % (status, out[-2000:]))
    status, out, _ = run([reference, source, rounded, dithered])
    check(status == 0, "requantize_reference: status %d\n%s" % (status, out))

    status, out, err = run([sys.executable, tool, source, shaped, rounded, dithered])
    check(status == 0, "full band: status %d\n%s%s" % (status, out, err))
    full = levels(out)
    status, out, err = run([sys.executable, tool, source, shaped, rounded, dithered, "--max-freq", "15000"])
    check(status == 0, "to 15 kHz: status %d\n%s%s" % (status, out, err))
    audible = levels(out)
    names = ["chord.8b.wav", "chord.round8.wav", "chord.tpdf8.wav"]
    if not all(n in full and n in audible for n in names):
        check(False, "missing level lines:\n%s" % out)
        return
    check(abs(full["chord.tpdf8.wav"][1] - (-45.2)) <= 0.3,
          "TPDF: unweighted %.1f dB FS, expected -45.2" % full["chord.tpdf8.wav"][1])
    check(-51.5 <= full["chord.round8.wav"][1] <= -48.5,
          "rounding: unweighted %.1f dB FS, expected about -50" % full["chord.round8.wav"][1])
    check(audible["chord.8b.wav"][0] <= audible["chord.tpdf8.wav"][0] - 6.0,
          "nsquant to 15 kHz: A-weighted %.1f dB FS, not 6 dB under TPDF's %.1f"
          % (audible["chord.8b.wav"][0], audible["chord.tpdf8.wav"][0]))


def table_rows(output, head):
    """Rows of the Markdown table whose header starts with `head`: label -> numbers."""
    rows = {}
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.startswith("| " + head):
            for row in lines[i + 2:]:
                if not row.startswith("| "):
                    break
                cells = [c.strip() for c in row.strip("|").split("|")]
                rows[cells[0]] = [float(c) for c in cells[1:]]
            break
    return rows


def report_masking_lines(console):
    """The 16 values of every ' masking:' line of the converter's reports."""
    found = []
    for line in console.splitlines():
        if line.startswith(" masking:"):
            fields = line[len(" masking:"):]
            found.append([int(fields[i:i + 4]) for i in range(0, 64, 4)])
    return found


def read_threshold_rows(path):
    scale = None
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("# scale "):
                scale = float(line.split()[2].rstrip(":"))
            elif not line.startswith("#"):
                values = line.split()
                rows[(int(values[0]), int(values[1]))] = [float(v) for v in values[2:]]
    return scale, rows


def threshold_matches_reports(masking, nsquant, work):
    # Mono at 8000 Hz, 4200 blocks: the converter reports blocks 0 and 4096.
    # Its masking line is 20 log10 of half the sum of the inverse weights of
    # two bands, each weight the sum of 2 / threshold over four bins; the
    # tool's threshold, scaled back, must give the same line (within the one
    # unit that rounding the levels to 0.01 dB can move a truncated value).
    rate = 8000
    frames = 4200 * 64
    source = os.path.join(work, "swell.wav")
    samples = []
    for n in range(frames):
        t = n / rate
        level = 2000 + 1800 * math.sin(2 * math.pi * 0.07 * t)
        v = level * (math.sin(2 * math.pi * 300 * t) + 0.4 * math.sin(2 * math.pi * 1250 * t)
                     + 0.2 * math.sin(2 * math.pi * 3100 * t))
        samples.append((round(v),))
    write_wav(source, 2, 1, samples, rate)
    status, console, _ = run([nsquant, source, os.path.join(work, "swell.8b.wav")])
    check(status == 0, "nsquant on swell.wav: status %d" % status)
    reported = report_masking_lines(console)
    check(len(reported) == 2, "expected reports at blocks 0 and 4096, found %d" % len(reported))

    table = os.path.join(work, "swell.threshold.txt")
    status, out, err = run([masking, source, table])
    check(status == 0 and out == "" and err == "", "masking_threshold: status %d\n%s%s" % (status, out, err))
    if status != 0:
        return
    scale, rows = read_threshold_rows(table)
    check(scale is not None, "masking_threshold wrote no scale line")
    check(sorted(b for b, _ in rows)[-1] == 4199 and (-1, 0) in rows,
          "masking_threshold: expected rows for blocks -1 to 4199")
    for line, block in zip(reported, (0, 4096)):
        levels = rows.get((block, 0))
        if scale is None or levels is None:
            check(False, "no threshold row for block %d" % block)
            continue
        threshold = [scale * 10 ** (level / 20) for level in levels]
        weights = [sum(2 / t for t in threshold[4 * b:4 * b + 4]) for b in range(32)]
        expected = [int(20 * math.log10(0.5 * (1 / weights[i] + 1 / weights[i + 1]))) for i in range(0, 32, 2)]
        check(all(abs(a - b) <= 1 for a, b in zip(line, expected)),
              "block %d: the converter reports masking %s, the tool's threshold gives %s" % (block, line, expected))

    # A file at another rate is refused, not drawn against the wrong threshold.
    status, out, err = run([sys.executable, TOOL, os.path.join(work, "chord.wav"), os.path.join(work, "chord.8b.wav"),
                            "--threshold", table, "--passage", "all=0:1"])
    check(status == 1 and "8000 Hz" in out and "Traceback" not in out + err,
          "threshold of another file: status %d\n%s%s" % (status, out, err))


def threshold_panel(tool, masking, work):
    # The quiet chord of against_yardsticks: measured against the converter's
    # threshold, nsquant's noise below 15.6 kHz must lie well under TPDF
    # dither's, and above 15.6 kHz, where the model puts it, well over.
    source = os.path.join(work, "chord.wav")
    outputs = [os.path.join(work, name) for name in ("chord.8b.wav", "chord.round8.wav", "chord.tpdf8.wav")]
    table = os.path.join(work, "chord.threshold.txt")
    status, out, _ = run([masking, source, table])
    check(status == 0, "masking_threshold on chord.wav: status %d\n%s" % (status, out))
    png = os.path.join(work, "threshold.png")
    args = [sys.executable, tool, source] + outputs + ["--label", "nsquant", "--label", "round", "--label", "tpdf",
                                                       "--threshold", table, "--passage", "start=0:0.4",
                                                       "--passage", "end=0.5:1", "--threshold-png", png]
    status, out, err = run(args)
    check(status == 0, "threshold panel: status %d\n%s%s" % (status, out, err))
    rows = table_rows(out, "error minus threshold")
    if sorted(rows) != ["nsquant", "round", "tpdf"] or any(len(v) != 4 for v in rows.values()):
        check(False, "threshold table missing or malformed:\n%s" % out)
        return
    for passage in (0, 2):
        low, high = passage, passage + 1
        check(rows["nsquant"][low] <= rows["tpdf"][low] - 5.0,
              "passage %d: nsquant %.1f dB over the threshold below 15.6 kHz, not 5 dB under TPDF's %.1f"
              % (passage // 2, rows["nsquant"][low], rows["tpdf"][low]))
        check(rows["nsquant"][high] >= rows["tpdf"][high] + 10.0,
              "passage %d: nsquant %.1f dB over the threshold above 15.6 kHz, not 10 dB over TPDF's %.1f"
              % (passage // 2, rows["nsquant"][high], rows["tpdf"][high]))
    size = png_size(png) if os.path.exists(png) else None
    check(size is not None and size[0] >= 400 and size[1] >= 600, "threshold picture: no two-panel PNG (%r)" % (size,))
    check(("picture: " + png) in out, "threshold picture line missing")

    # The level table holds, in one run, what three separate runs measure.
    status, out, _ = run([sys.executable, tool, source] + outputs + ["--label", "nsquant", "--label", "round",
                                                                     "--label", "tpdf", "--table", "0.5"])
    levels = table_rows(out, "A-weighted error")
    separate = [levels_of(tool, source, outputs, extra) for extra in
                ([], ["--max-freq", "15000"], ["--start", "0.5", "--max-freq", "15000"])]
    for index, label in enumerate(("nsquant", "round", "tpdf")):
        name = os.path.basename(outputs[index])
        want = [column.get(name, (None,))[0] for column in separate]
        check(label in levels and all(w is not None and abs(a - w) < 0.051 for a, w in zip(levels[label], want)),
              "--table row %s: %r, separate runs give %r" % (label, levels.get(label), want))

    # Usage errors and a passage outside the file.
    status, out, _ = run([sys.executable, tool, source, outputs[0], "--passage", "x=0:1"])
    check(status == 2 and "--threshold" in out, "--passage without --threshold: status %d\n%s" % (status, out))
    status, out, _ = run([sys.executable, tool, source, outputs[0], "--threshold", table, "--passage", "late=5:6"])
    check(status == 1 and "late" in out, "passage past the end: status %d\n%s" % (status, out))


def levels_of(tool, source, outputs, extra):
    status, out, _ = run([sys.executable, tool, source] + outputs + extra)
    return levels(out) if status == 0 else {}


def main():
    global TOOL
    tool, nsquant, reference, masking = sys.argv[1:5]
    TOOL = tool
    missing = []
    for module, package in (("numpy", "python3-numpy"), ("matplotlib", "python3-matplotlib")):
        try:
            __import__(module)
        except ImportError:
            missing.append(package)
    if missing:
        print("SKIP: %s has no %s (apt-get install %s)" % (sys.executable, " ".join(missing), " ".join(missing)))
        return 77
    with tempfile.TemporaryDirectory(prefix="noise_spectrum_check.") as work:
        known_errors(tool, work)
        against_yardsticks(tool, nsquant, reference, work)
        threshold_panel(tool, masking, work)
        threshold_matches_reports(masking, nsquant, work)
    if failures:
        return 1
    print("noise_spectrum.py OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
