#!/usr/bin/python3
"""Runs the recipes of the README and of the documents in docs/ on files made
here with SoX, FFmpeg and LAME, so the documents cannot drift from the
program.

    recipes_check.py NSQUANT README MAN_PAGE EXIT_STATUS_HEADER [--pipes]

The documents are README and every docs/*.md beside it. Every line of every
```sh block is a command (a line ending in "|" or "\\" goes on with the
next). Each runs in a fresh copy of the fixture folder with the converter
first on PATH:

- a SoX or FFmpeg command must write a 16-bit WAV that nsquant then converts,
  at the rate and channel count the command asks for ("rate N", "-ar N",
  "channels N", "-ac N") or else the input's;
- a command that pipes into "nsquant /dev/stdin" must write the 8-bit file,
  and the same pipeline must give byte for byte what nsquant makes of the
  same bytes in a file;
- a folder recipe ("find music ...") must convert every .wav and .WAV below
  music/, leave earlier .8b.wav files alone, print exactly one failure line,
  for the 24-bit file, with its status, and end with a non-zero status;
- a command that runs nsquant with options (or "-" for a path) must write,
  for each input, an 8-bit PCM WAV at the rate and channel count its options
  ask for (or the input's) holding every frame of the input (at the new
  rate); without "||" every input must succeed, with status 0 and nothing on
  standard error; with "||" the failures must be real (no output), the
  inputs that can be converted must be, and a "2> FILE" must hold one line
  per failed input.

The Troubleshooting table (a "## Troubleshooting" section of one of the
documents) is checked against the program: for each situation it names, a
fixture that provokes it must end with the row's status and message, every
status of the converter's table (EXIT_STATUS_HEADER) must have its row with
its own message, and each SoX or FFmpeg command in the "what to do" column
must produce a file nsquant converts. Every command of both kinds must also
appear in the man page. Every relative link between the documents must lead
to a file that exists and, with "#", to one of its headings. The README gets
a warning, not a failure, above 350 lines: it is the first thing a user
reads, and the rest belongs in docs/.

Pipe recipes run only with --pipes (a test of their own, skipped until the
converter reads pipes, which it does when its table has "Input read failed.");
without --pipes they are left out. Exits 77 (skipped) when SoX, its MP3
format, FFmpeg, LAME, GNU parallel or groff is missing.
"""

import errno
import glob
import os
import re
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

failures = []
ran = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def run(args, cwd=None, env=None, shell=False, timeout=300):
    done = subprocess.run(args, cwd=cwd, env=env, shell=shell, executable="/bin/bash" if shell else None,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def missing_tools():
    missing = []
    for tool, package in (("sox", "sox"), ("ffmpeg", "ffmpeg"), ("ffprobe", "ffmpeg"), ("parallel", "parallel"),
                          ("groff", "groff-base"), ("lame", "lame")):
        if shutil.which(tool) is None and package not in missing:
            missing.append(package)
    if shutil.which("sox") is not None:
        _, out, _ = run(["sox", "-h"])
        formats = re.search(r"AUDIO FILE FORMATS:(.*)", out)
        if not formats or "mp3" not in formats.group(1).split():
            missing.append("libsox-fmt-mp3")
    return missing


# ---------------------------------------------------------------- fixtures

def wav_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    return data


def write_tagged(source, target, extra_chunks):
    """source with `extra_chunks` LIST chunks between "fmt " and "data"."""
    data = wav_chunks(source)
    fmt_at = data.index(b"fmt ")
    fmt_size = struct.unpack("<I", data[fmt_at + 4:fmt_at + 8])[0]
    fmt = data[fmt_at:fmt_at + 8 + fmt_size]
    data_at = data.index(b"data", fmt_at + 8 + fmt_size)
    chunks = b"".join(b"LIST" + struct.pack("<I", 4) + b"INFO" for _ in range(extra_chunks))
    body = b"WAVE" + fmt + chunks + data[data_at:]
    with open(target, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def write_rate(source, target, rate):
    """source with its sample-rate and byte-rate fields set for `rate`."""
    data = bytearray(wav_chunks(source))
    at = data.index(b"fmt ") + 8
    channels = struct.unpack("<H", data[at + 2:at + 4])[0]
    data[at + 4:at + 12] = struct.pack("<II", rate, rate * channels * 2)
    with open(target, "wb") as f:
        f.write(data)


def make_fixtures(folder):
    def tool(*args):
        status, out, err = run(list(args), cwd=folder)
        if status != 0:
            raise RuntimeError("%s: status %d\n%s%s" % (" ".join(args), status, out, err))

    # Two seconds of a chord with a slow swell: enough for every recipe.
    tool("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "base.wav",
         "synth", "2", "sine", "220", "sine", "330", "tremolo", "0.5", "40", "gain", "-8")
    tool("sox", "base.wav", "-b", "24", "take24.wav")
    tool("sox", "base.wav", "-e", "floating-point", "-b", "32", "float.wav")
    tool("sox", "base.wav", "song.mp3")
    tool("sox", "base.wav", "song.flac")
    tool("sox", "-n", "-r", "48000", "-c", "2", "-b", "24", "talk.flac", "synth", "2", "pinknoise", "gain", "-20")
    tool("ffmpeg", "-v", "error", "-i", "base.wav", "-ac", "8", "-ar", "48000", "-c:a", "pcm_s16le", "surround.wav")
    shutil.copy(os.path.join(folder, "song.mp3"), os.path.join(folder, "renamed.wav"))
    tool("ffmpeg", "-v", "error", "-i", "base.wav", "-c:a", "pcm_s16le", "-f", "avi", "clip.wav")
    write_tagged(os.path.join(folder, "base.wav"), os.path.join(folder, "tagged.wav"), 10)
    write_rate(os.path.join(folder, "base.wav"), os.path.join(folder, "damaged.wav"), 5000000)
    tool("sox", "base.wav", "short.wav", "trim", "0", "40s")
    # The README's target examples.
    tool("sox", "base.wav", "jump.ogg")
    shutil.copy(os.path.join(folder, "base.wav"), os.path.join(folder, "beep.wav"))

    music = os.path.join(folder, "music")
    os.makedirs(os.path.join(music, "sub dir"))
    for name in ("a.wav", "B.WAV", os.path.join("sub dir", "c d.wav")):
        shutil.copy(os.path.join(folder, "base.wav"), os.path.join(music, name))
    shutil.copy(os.path.join(folder, "take24.wav"), os.path.join(music, "bad.wav"))
    tool("sox", "base.wav", "-b", "8", os.path.join("music", "old.8b.wav"))
    with open(os.path.join(music, "notes.txt"), "w") as f:
        f.write("not audio\n")
    # Option mode's inputs: a folder of short MP3 effects as LAME writes them
    # (mono and stereo, three rates, one of 50 ms), a 24-bit 48 kHz
    # recording, a FLAC take.
    sfx = os.path.join(folder, "sfx")
    os.makedirs(sfx)
    for name, rate, channels, length, sound in (("blip", 22050, 1, "0.05", "square 880"),
                                                ("laser", 44100, 2, "0.3", "square 1200-200"),
                                                ("boom", 48000, 1, "0.8", "brownnoise")):
        tool("sox", "-R", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", name + ".src.wav",
             "synth", length, *sound.split(), "gain", "-n", "-3")
        # At 128 kbit/s, as game assets usually are. (At LAME's default for
        # 22050 Hz mono, 32 kbit/s, libsndfile announces more frames than it
        # then decodes, and option mode stops with status 14: a fault of
        # option mode's reading, not of a recipe.)
        tool("lame", "--quiet", "-b", "128", name + ".src.wav", os.path.join("sfx", name + ".mp3"))
        os.unlink(os.path.join(folder, name + ".src.wav"))
    tool("sox", "base.wav", "-r", "48000", "-b", "24", "concert.wav")
    tool("sox", "base.wav", "take.flac")

    # GNU parallel's login for this machine: the remote recipe runs here.
    with open(os.path.join(folder, "nodes.txt"), "w") as f:
        f.write(":\n")


# ---------------------------------------------------------------- documents

def sh_commands(readme):
    """(block index, command) for every logical line of the ```sh blocks."""
    commands = []
    for index, block in enumerate(re.findall(r"^```sh\n(.*?)^```", readme, re.S | re.M)):
        pending = ""
        for line in block.splitlines():
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            pending = pending + ("\n" if pending else "") + line
            if line.rstrip().endswith("|") or line.rstrip().endswith("\\"):
                continue
            commands.append((index, pending))
            pending = ""
        if pending:
            commands.append((index, pending))
    return commands


def troubleshooting_rows(readme):
    """Rows of the Troubleshooting table: (seen, status, meaning, what to do)."""
    section = re.search(r"^## Troubleshooting\n(.*?)(^## |^### |\Z)", readme, re.S | re.M)
    rows = []
    if not section:
        return rows
    for line in section.group(1).splitlines():
        if not line.startswith("| ") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        if len(cells) == 4 and cells[1] != "status":
            rows.append(tuple(cells))
    return rows


def fix_commands(rows):
    commands = []
    for row in rows:
        for span in re.findall(r"`([^`]+)`", row[3]):
            if span.startswith(("sox ", "ffmpeg ")):
                commands.append(span)
    return commands


def rendered_man_lines(page):
    status, out, err = run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=2000n", page])
    if not check(status == 0, "groff cannot render %s: %s" % (page, err)):
        return set()
    out = out.replace("\u2212", "-").replace("\u2010", "-").replace("\u2019", "'").replace("\u2018", "'")
    return {line.strip() for line in out.splitlines()}


def converter_table(header):
    """status -> message (None for a status without one) from exit_status.h."""
    text = open(header).read()
    numbers = dict(re.findall(r"kStatus(\w+) = (\d+),", text))
    messages = dict(re.findall(r'kMessage(\w+) = "(.*)\\r\\n";', text))
    return {int(number): messages.get(name) for name, number in numbers.items()}


# ---------------------------------------------------------------- checks

def probe(path, cwd):
    """(rate, channels) of the first audio stream, whatever the file's name says."""
    status, out, _ = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate,channels", "-of", "csv=p=0", path], cwd=cwd)
    if status != 0 or not out.strip():
        return None
    rate, channels = out.strip().splitlines()[0].split(",")[:2]
    return int(rate), int(channels)


def wav8_facts(path):
    """(rate, channels, data bytes) of an 8-bit PCM WAV as nsquant writes it, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(44)
    except OSError:
        return None
    if len(head) < 44 or head[:4] != b"RIFF" or head[8:16] != b"WAVEfmt ":
        return None
    tag, channels, rate = struct.unpack("<HHI", head[20:28])
    bits = struct.unpack("<H", head[34:36])[0]
    if tag != 1 or bits != 8:
        return None
    return rate, channels, struct.unpack("<I", head[40:44])[0]


def expected_format(command, input_facts):
    rate = re.search(r"(?:\brate |-ar )(\d+)", command)
    channels = re.search(r"(?:\bchannels |-ac )(\d+)", command)
    return (int(rate.group(1)) if rate else input_facts[0], int(channels.group(1)) if channels else input_facts[1])


def wav_tokens(command):
    return [t for t in shlex.split(command) if t.lower().endswith(".wav") or t.lower().endswith((".mp3", ".flac"))]


def console_fact(console, name):
    found = re.search(r"^\s*%s: ?(-?\d+)\r$" % name, console, re.M)
    return int(found.group(1)) if found else None


def fresh_copy(fixtures, work, name):
    target = os.path.join(work, name)
    shutil.copytree(fixtures, target)
    return target


def check_preparation(command, folder, env, nsquant):
    """A SoX or FFmpeg command that writes a 16-bit WAV for nsquant."""
    tokens = shlex.split(command)
    source = tokens[tokens.index("-i") + 1] if tokens[0] == "ffmpeg" else tokens[1]
    output = tokens[-1] if tokens[0] == "ffmpeg" else [t for t in tokens[2:] if t.lower().endswith(".wav")][0]
    facts = probe(source, folder)
    if not check(facts is not None, "%s: the fixture %s has no audio stream" % (command, source)):
        return
    status, out, err = run(command, cwd=folder, env=env, shell=True)
    if not check(status == 0, "%s: status %d\n%s%s" % (command, status, out, err[-2000:])):
        return
    converted = output + ".check.8b.wav"
    status, console, _ = run([nsquant, output, converted], cwd=folder)
    rate, channels = expected_format(command, facts)
    check(status == 0, "%s: nsquant refuses the result (status %d):\n%s" % (command, status, console[-600:]))
    check(console_fact(console, "SAMPLE RATE") == rate and console_fact(console, "CHANNEL NUM") == channels,
          "%s: nsquant sees %s Hz, %s channels; expected %d Hz, %d channels" % (
              command, console_fact(console, "SAMPLE RATE"), console_fact(console, "CHANNEL NUM"), rate, channels))
    ran.append(command)


def check_pipe(command, folder, env, nsquant):
    """A producer piped into nsquant: the output is what the same audio in a
    file gives."""
    producer, _, consumer = command.partition("| nsquant /dev/stdin ")
    output = consumer.strip()
    source = [t for t in shlex.split(producer) if t.lower().endswith((".flac", ".mp3", ".wav"))][0]
    facts = probe(source, folder)
    status, out, err = run(command, cwd=folder, env=env, shell=True)
    if not check(status == 0, "%s: status %d\n%s%s" % (command, status, out[-1500:], err[-1500:])):
        return
    made = wav8_facts(os.path.join(folder, output))
    want = expected_format(command, facts)
    check(made is not None and made[:2] == want and made[2] > 0,
          "%s: wrote %r, expected an 8-bit WAV of %d Hz, %d channels" % (command, made, want[0], want[1]))
    # The same pipeline with its bytes kept on the way (SoX's dither differs
    # from run to run, so they must be the very bytes nsquant read).
    teed = producer + "| tee from-pipe.wav | nsquant /dev/stdin teed.8b.wav"
    status, _, err = run(teed, cwd=folder, env=env, shell=True)
    check(status == 0, "%s: status %d %s" % (teed, status, err[-500:]))
    status, console, _ = run([nsquant, "from-pipe.wav", "from-file.8b.wav"], cwd=folder)
    same = status == 0 and open(os.path.join(folder, "teed.8b.wav"), "rb").read() == \
        open(os.path.join(folder, "from-file.8b.wav"), "rb").read()
    check(same, "%s: the output differs from converting the same bytes from a file (status %d)" % (command, status))
    ran.append(command)


def check_folder(command, folder, env):
    status, out, err = run(command, cwd=folder, env=env, shell=True)
    music = os.path.join(folder, "music")
    for name in ("a.8b.wav", "B.8b.wav", os.path.join("sub dir", "c d.8b.wav")):
        made = wav8_facts(os.path.join(music, name))
        check(made is not None and made[:2] == (44100, 2),
              "folder recipe did not convert music/%s:\n%s\n%s" % (name, command, out + err[-1000:]))
    failed = [line for line in out.splitlines() if line.startswith("failed")]
    check(failed == ["failed with status 9: music/bad.wav"],
          "folder recipe: expected one failure line for music/bad.wav with status 9, got %r\n%s" % (failed, command))
    check(status != 0, "folder recipe: exit status 0 although a file failed\n%s" % command)
    check(not os.path.exists(os.path.join(music, "old.8b.8b.wav")),
          "folder recipe converted an earlier output (old.8b.wav)")
    ran.append(command)


# Where a command hands nsquant its streams, and where the nsquant part ends.
SHELL_OPERATORS = ("||", "&&", "|", ";", "2>", ">", "<")


def nsquant_invocation(command):
    """(arguments, stdin file, stdout file, stderr file) of the nsquant in a
    shell command: its words up to the first operator, and the files the
    redirections after it name."""
    start = re.search(r"(^|\s)nsquant\s", command).end()
    words = shlex.split(command[start:], posix=True)
    args = []
    redirect = {}
    i = 0
    while i < len(words) and words[i] not in SHELL_OPERATORS:
        args.append(words[i])
        i += 1
    while i < len(words) and words[i] not in ("||", "&&", "|", ";"):
        if words[i] in ("<", ">", "2>") and i + 1 < len(words):
            redirect[words[i]] = words[i + 1]
            i += 2
        else:
            i += 1
    return args, redirect.get("<"), redirect.get(">"), redirect.get("2>")


# The output each README target writes, and what its bytes must show.
TARGET_EXTENSIONS = {"pico8": ".u8", "arduino": ".h"}


def target_output_ok(target, path, facts):
    """A target's output: PICO-8's raw bytes hold at most the input's
    duration at 5512 Hz (less what --trim cuts); Arduino's header holds a
    PROGMEM array at 8000 Hz."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return False
    if target == "pico8":
        return 0 < len(data) <= round(facts[2] * 5512 / facts[0]) + 1
    text = data.decode("ascii", "replace")
    return "PROGMEM" in text and "_RATE 8000" in text


def option_mode_plan(args, folder):
    """The options and the (input, output) pairs an option-mode command line
    asks for, relative to folder; globs are expanded as the shell does."""
    with_value = {"-r": "rate", "--rate": "rate", "-c": "channels", "--channels": "channels",
                  "-m": "mix", "--mix": "mix", "-o": "output", "--output": "output", "-j": "jobs",
                  "--jobs": "jobs", "-R": "report", "--report": "report", "-t": "target", "--target": "target"}
    options = {}
    paths = []
    i = 0
    while i < len(args):
        word = args[i]
        if word in with_value and i + 1 < len(args):
            options[with_value[word]] = args[i + 1]
            i += 2
            continue
        if word.startswith("--") and "=" in word and word.split("=", 1)[0] in with_value:
            options[with_value[word.split("=", 1)[0]]] = word.split("=", 1)[1]
        elif any(c in word for c in "*?["):
            found = sorted(os.path.relpath(f, folder) for f in glob.glob(os.path.join(folder, word)))
            paths.extend(found or [word])
        else:
            paths.append(word)
        i += 1
    if "target" in options and len(paths) == 1:
        # A target's own format names the output (see target_output_ok).
        stem = os.path.splitext(paths[0])[0]
        pairs = [(paths[0], stem + TARGET_EXTENSIONS.get(options["target"], ".8b.wav"))]
    elif "output" in options:
        pairs = [(p, os.path.join(options["output"], os.path.splitext(os.path.basename(p))[0] + ".wav"))
                 for p in paths]
    elif len(paths) == 2:
        pairs = [(paths[0], paths[1])]
    elif len(paths) == 1 and paths[0] != "-":
        name = paths[0]
        stem = name[:-4] if len(os.path.basename(name)) > 4 and name[-4] == "." else name
        pairs = [(name, stem + ".8b.wav")]
    else:
        pairs = [(p, "-") for p in paths]
    return options, pairs


def audio_facts(path, cwd):
    """(rate, channels, frames) of an input as SoX reads it, or None. SoX
    goes by the name's extension; for a file whose name lies about its
    format (an MP3 called .wav, which libsndfile reads by its content)
    FFmpeg's probe gives the rate and channels, and frames is None."""
    status, out, _ = run(["soxi", "-r", path], cwd=cwd)
    if status != 0:
        status, out, _ = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=sample_rate,channels", "-of", "csv=p=0", path], cwd=cwd)
        try:
            rate, channels = out.strip().split(",")
            return int(rate), int(channels), None
        except ValueError:
            return None
    _, channels, _ = run(["soxi", "-c", path], cwd=cwd)
    _, frames, _ = run(["soxi", "-s", path], cwd=cwd)
    try:
        return int(out), int(channels), int(frames)
    except ValueError:
        return None


def check_option_mode(command, folder, env):
    """nsquant with options: every input the command names gives its 8-bit
    file, as the options ask, or fails for real and says so."""
    args, stdin_file, stdout_file, stderr_file = nsquant_invocation(command)
    options, pairs = option_mode_plan(args, folder)
    pairs = [(stdin_file if i == "-" else i, stdout_file if o == "-" else o) for i, o in pairs]
    if not check(pairs and all(i and o for i, o in pairs),
                 "%s: cannot tell the inputs and outputs of this command" % command):
        return
    status, out, err = run(command, cwd=folder, env=env, shell=True)
    tolerant = "||" in command
    failed = []
    for source, target in pairs:
        if "target" in options:
            facts = audio_facts(source, folder)
            if facts is None or not target_output_ok(options["target"], os.path.join(folder, target), facts):
                failed.append(source)
            continue
        made = wav8_facts(os.path.join(folder, target))
        if made is None:
            failed.append(source)
            continue
        facts = audio_facts(source, folder)
        if not check(facts is not None, "%s: SoX cannot read the input %s" % (command, source)):
            continue
        rate = int(options.get("rate", facts[0]))
        channels = int(options.get("channels", 1 if "mix" in options else facts[1]))
        frames = made[2] // channels if channels else -1
        check(made[:2] == (rate, channels),
              "%s: %s is %d Hz, %d channels; expected %d Hz, %d channels" % (
                  command, target, made[0], made[1], rate, channels))
        # Every frame of the input, or its duration at the new rate. MP3 and
        # Ogg lengths as SoX reports them include the encoder's padding.
        if facts[2] is not None and source.lower().endswith((".wav", ".flac", ".aif", ".aiff")):
            want = round(facts[2] * rate / facts[0])
            check(abs(frames - want) <= (1 if rate != facts[0] else 0),
                  "%s: %s holds %d frames; the input's %d frames at %d Hz give %d" % (
                      command, target, frames, facts[2], rate, want))
        else:
            check(frames > 0, "%s: %s holds no frames" % (command, target))
    if not tolerant:
        check(status == 0 and not failed and not err,
              "%s: status %d, no output for %r, standard error:\n%s" % (command, status, failed, err[-1500:]))
    else:
        check(failed, "%s: every input converted, so the fixture does not show the failure path" % command)
        check(len(failed) < len(pairs), "%s: no input converted:\n%s" % (command, err[-1500:]))
        check(status == 0 and out.strip(), "%s: the command after || did not run (status %d)" % (command, status))
        if stderr_file:
            lines = open(os.path.join(folder, stderr_file), errors="replace").read().splitlines()
            check(len(lines) == len(failed) and all(any(line.startswith("nsquant: %s: " % f) for line in lines)
                                                    for f in failed),
                  "%s: %s should hold one line per failed input %r, holds:\n%s" % (
                      command, stderr_file, failed, "\n".join(lines)))
    ran.append(command)


def is_option_mode(command):
    """Whether a command runs nsquant with an option or "-" for a path, as its
    first program or after "... &&" (not inside another program's quotes)."""
    if not re.match(r"(?:[^'\"|;]*&&\s*)?nsquant\s", command):
        return False
    args, _, _, _ = nsquant_invocation(command)
    return any(a.startswith("-") for a in args)


# ---------------------------------------------------------------- links

def heading_anchors(text):
    """The anchors GitHub gives a Markdown file's headings."""
    anchors = set()
    for heading in re.findall(r"^#{1,6} (.+)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", "")).replace(" ", "-")
        anchors.add(slug)
    return anchors


def check_links(documents):
    """Every relative link of every document leads to a file, and with "#" to
    one of its headings."""
    for path, text in documents.items():
        prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
        for target in re.findall(r"\]\(([^)\s]+)\)", prose):
            if re.match(r"[a-z]+:", target):
                continue
            name, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
            if not check(os.path.exists(linked), "%s links to %s, which does not exist" % (path, target)):
                continue
            if anchor and linked.endswith(".md"):
                text_of = documents.get(linked) or open(linked).read()
                check(anchor in heading_anchors(text_of),
                      "%s links to %s, which has no heading for #%s" % (path, name or path, anchor))


def read_documents(readme_path):
    """README and every docs/*.md beside it, by path."""
    documents = {os.path.normpath(readme_path): open(readme_path).read()}
    for path in sorted(glob.glob(os.path.join(os.path.dirname(readme_path), "docs", "*.md"))):
        documents[os.path.normpath(path)] = open(path).read()
    return documents


# Situations of the Troubleshooting table, provoked for real: arguments of
# nsquant run in a fresh fixture folder, and the status they must end with.
SITUATIONS = [
    (["renamed.wav", "out.wav"], 5),
    (["clip.wav", "out.wav"], 6),
    (["float.wav", "out.wav"], 7),
    (["surround.wav", "out.wav"], 8),
    (["take24.wav", "out.wav"], 9),
    (["tagged.wav", "out.wav"], 10),
    (["missing.wav", "out.wav"], 3),
    (["base.wav", "base.wav"], 2),
    (["base.wav", "no/such/folder/out.wav"], 11),
    # A full disk: a private device node that fails every write, made in
    # the fixture folder (never the machine's own /dev/full).
    (["base.wav", "full"], 12),
    (["damaged.wav", "out.wav"], 13),
    (["short.wav", "out.wav"], 0),
]


def make_full_device(path):
    """A character device that behaves as /dev/full (1, 7) at path; returns
    why it cannot be made, or None."""
    if os.geteuid() != 0:
        return "making a device node needs root"
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        with open(path, "wb", buffering=0) as node:
            node.write(b"\0")
    except OSError as error:
        if error.errno == errno.ENOSPC:
            return None
        return "a private node like /dev/full: %s" % error
    os.unlink(path)
    return "the node made with mknod c 1 7 takes writes"


def check_troubleshooting(rows, table, fixtures, work, nsquant):
    by_status = {}
    for row in rows:
        if row[1].isdigit():
            by_status.setdefault(int(row[1]), []).append(row)
    for status, message in sorted(table.items()):
        if status == 0:
            continue
        found = by_status.get(status, [])
        check(found, "Troubleshooting has no row for status %d" % status)
        if message and found:
            check(any("`%s`" % message in row[0] for row in found),
                  "Troubleshooting row for status %d does not show %r" % (status, message))
    for index, (args, want) in enumerate(SITUATIONS):
        folder = fresh_copy(fixtures, work, "situation%d" % index)
        if "full" in args:
            reason = make_full_device(os.path.join(folder, "full"))
            if reason:
                print("note: the full-disk row is not run: %s" % reason)
                continue
        status, console, _ = run([nsquant] + args, cwd=folder)
        lines = console.replace("\r", "").splitlines()
        last = lines[-1] if lines else ""
        if not check(status == want, "nsquant %s: status %d, the table says %d" % (" ".join(args), status, want)):
            continue
        if want == 0:
            check(console_fact(console, "FRAMES NUM") == 0 and any("FRAMES NUM: 0" in r[0] for r in rows),
                  "nsquant %s: expected FRAMES NUM 0 and a row for it" % " ".join(args))
        elif last.startswith("OUTPUT PATH:"):
            check(any("path lines" in row[0] for row in by_status.get(want, [])),
                  "status %d ends on the path lines, but its row says otherwise" % want)
        else:
            check(any("`%s`" % last in row[0] for row in by_status.get(want, [])),
                  "nsquant %s ends with %r; the row for status %d does not show it" % (" ".join(args), last, want))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    pipes = "--pipes" in sys.argv[1:]
    nsquant, readme_path, page, header = args[:4]
    nsquant = os.path.abspath(nsquant)
    missing = missing_tools()
    if missing:
        print("SKIP: the recipes need %s (apt-get install %s)" % (" ".join(missing), " ".join(missing)))
        return 77
    table = converter_table(header)
    if pipes and "Input read failed." not in table.values():
        print("SKIP: this nsquant does not read pipes yet: its status table has no \"Input read failed.\"")
        return 77

    documents = read_documents(readme_path)
    readme = documents[os.path.normpath(readme_path)]
    readme_lines = readme.count("\n")
    if readme_lines > 350:
        print("warning: %s has %d lines; keep it to about 300 and move the rest to docs/" % (readme_path, readme_lines))
    commands = [c for text in documents.values() for c in sh_commands(text)]
    rows = [row for text in documents.values() for row in troubleshooting_rows(text)]
    fixes = fix_commands(rows)
    check(len(commands) >= 12, "found only %d commands in the documents' sh blocks" % len(commands))
    check(len(rows) >= 12 and len(fixes) >= 5, "found only %d Troubleshooting rows, %d commands" % (len(rows), len(fixes)))
    check_links(documents)
    man = rendered_man_lines(page)
    for _, command in commands:
        for line in command.splitlines():
            check(line.strip() in man, "the man page lacks the documents' recipe line: %s" % line.strip())
    for command in fixes:
        check(command in man, "the man page lacks the documents' troubleshooting command: %s" % command)

    with tempfile.TemporaryDirectory(prefix="recipes_check.") as work:
        bindir = os.path.join(work, "bin")
        os.makedirs(bindir)
        os.symlink(nsquant, os.path.join(bindir, "nsquant"))
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        fixtures = os.path.join(work, "fixtures")
        os.makedirs(fixtures)
        try:
            make_fixtures(fixtures)
        except RuntimeError as e:
            check(False, "cannot make the fixtures: %s" % e)
            return 1
        for index, (_, command) in enumerate(commands):
            is_pipe = "| nsquant /dev/stdin" in command
            if is_pipe != pipes:
                continue
            folder = fresh_copy(fixtures, work, "recipe%d" % index)
            if is_pipe:
                check_pipe(command, folder, env, nsquant)
            elif is_option_mode(command):
                check_option_mode(command, folder, env)
            elif command.startswith("find music"):
                check_folder(command, folder, env)
            elif command.startswith(("sox ", "ffmpeg ")):
                check_preparation(command, folder, env, nsquant)
            else:
                check(False, "a recipe this test does not know how to check: %s" % command)
        if not pipes:
            for index, command in enumerate(fixes):
                check_preparation(command, fresh_copy(fixtures, work, "fix%d" % index), env, nsquant)
            check_troubleshooting(rows, table, fixtures, work, nsquant)

    if failures:
        print("%d of the checks failed" % len(failures))
        return 1
    print("%d recipes run as documented%s" % (len(ran), "" if pipes else ", troubleshooting table matches the converter"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
