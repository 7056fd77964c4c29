#!/usr/bin/python3
"""Long-term spectrum of the noise an 8-bit requantizer leaves behind, and
the same noise against the masking threshold the converter computes.

    noise_spectrum.py IN16.wav OUT8.wav [OUT8.wav ...] [--png FILE]
                      [--label TEXT ...] [--start SECONDS] [--max-freq HZ]
                      [--table FADE_SECONDS]
                      [--threshold FILE --passage NAME=FROM:TO ... [--threshold-png FILE]]

IN16.wav is a 16-bit PCM WAV; each OUT8.wav is an 8-bit PCM WAV made from it
(by nsquant, or by plain rounding, or with dither...). For every output the
requantization error is the output scaled back to 16-bit units minus the
input, channel by channel: an 8-bit code c stands for (c - 128) * 256. An
output may be shorter than the input (nsquant keeps whole 64-frame blocks
only); the input is cut to the output's length.

For each output one line is printed with the error's A-weighted level and
its unweighted level, in dB relative to full scale (0 dB FS is the RMS of a
full-scale sine, as in AES17). With --png, the long-term spectra of the
signal and of every error are drawn on a log-frequency axis, the A-weighted
level in the legend. The spectra are averaged periodograms (Welch): 4096-point
Hann-windowed segments with half overlap, averaged over segments and channels,
as a one-sided density in dB FS per Hz.

--label gives the legend names of the outputs in order (default: file names).
--start analyses only from that time on (a quiet ending, say). --max-freq
sums the levels only up to that frequency; the picture still shows the
whole band.

--table FADE_SECONDS prints a table of A-weighted error levels, one row per
output and three columns: the whole band, up to --max-freq (15 kHz unless
given), and from FADE_SECONDS on up to the same frequency.

--threshold reads the converter's per-block masking threshold of IN16.wav, as
tools/masking_threshold.cpp writes it. For each --passage (a name and a time
range in seconds) the tool averages, over the passage's blocks and channels,
the threshold and the spectra of the signal and of each error, taken the way
the converter's analysis takes them (256-frame sin^2 windows, one per 64-frame
block, covering the block and the three after it), all in dB relative to the
bin of a full-scale sine. It prints, per passage and output, how far the
error lies above the threshold on average over the bins up to 15.6 kHz (where
the threshold in quiet starts to rise to the top) and above it; with
--threshold-png it draws one panel per passage, the region above 16 kHz
shaded.

Needs numpy (Debian package python3-numpy) and, for the pictures, matplotlib
(python3-matplotlib). Python 3.11's wave module reads format tag 1 only, not
WAVE_FORMAT_EXTENSIBLE. Exit status: 0 done, 1 unreadable or mismatched
files, 2 usage, 3 a package is missing.
"""

import argparse
import os
import sys
import wave

SEGMENT = 4096
FULL_SCALE_SINE_POWER = 32768.0 * 32768.0 / 2.0


def say(text):
    print(text, flush=True)


def missing_packages(need_plot):
    """(module, Debian package) for each module that cannot be imported."""
    missing = []
    try:
        import numpy  # noqa: F401
    except ImportError:
        missing.append(("numpy", "python3-numpy"))
    if need_plot:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            missing.append(("matplotlib", "python3-matplotlib"))
    return missing


class Usage(argparse.ArgumentParser):
    # Every message goes to standard output, like the converter's.
    def error(self, message):
        self.print_usage(sys.stdout)
        say("noise_spectrum.py: " + message)
        sys.exit(2)


class BadInput(Exception):
    pass


def read_wav(path):
    """(sample rate, channels, bytes per sample, raw frames) of a PCM WAV."""
    try:
        with wave.open(path, "rb") as w:
            return w.getframerate(), w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())
    except (OSError, EOFError, wave.Error) as e:
        raise BadInput("%s: cannot read as PCM WAV (%s)" % (path, e))


def decode16(path):
    import numpy as np

    rate, channels, width, raw = read_wav(path)
    if width != 2:
        raise BadInput("%s: %d-bit samples; the input must be 16-bit" % (path, 8 * width))
    data = np.frombuffer(raw, dtype="<i2").astype(np.float64)
    return rate, data.reshape(-1, channels)


def decode8(path):
    import numpy as np

    rate, channels, width, raw = read_wav(path)
    if width != 1:
        raise BadInput("%s: %d-bit samples; an output must be 8-bit" % (path, 8 * width))
    # Unsigned codes with 128 for zero; one 8-bit step is 256 16-bit steps.
    data = (np.frombuffer(raw, dtype=np.uint8).astype(np.float64) - 128.0) * 256.0
    return rate, data.reshape(-1, channels)


def a_weighting_power(freq):
    """Power gain of the A-weighting curve (IEC 61672), 1.0 at 1 kHz."""
    import numpy as np

    def response(f):
        f2 = np.asarray(f, dtype=np.float64) ** 2
        return (12194.0**2 * f2**2) / (
            (f2 + 20.6**2) * np.sqrt((f2 + 107.7**2) * (f2 + 737.9**2)) * (f2 + 12194.0**2)
        )

    return (response(freq) / response(1000.0)) ** 2


def long_term_density(frames, rate, path):
    """Frequencies and the one-sided power density (16-bit units squared per
    Hz) averaged over half-overlapping Hann segments and over channels."""
    import numpy as np

    length = frames.shape[0]
    n = SEGMENT
    while n > length and n > 64:
        n //= 2
    if length < n:
        raise BadInput("%s: %d frames to analyse, at least 64 needed" % (path, length))
    window = 0.5 - 0.5 * np.cos(2.0 * np.pi * np.arange(n) / n)
    hop = n // 2
    starts = range(0, length - n + 1, hop)
    total = np.zeros(n // 2 + 1)
    count = 0
    for start in starts:
        segment = frames[start:start + n, :] * window[:, None]
        spectrum = np.fft.rfft(segment, axis=0)
        total += np.sum(np.abs(spectrum) ** 2, axis=1)
        count += frames.shape[1]
    density = total / (count * rate * np.sum(window**2))
    density[1:-1] *= 2.0  # fold the negative frequencies in; DC and Nyquist have no mirror
    return np.arange(n // 2 + 1) * rate / n, density


def level_db(density, freq, weight=None, max_freq=None):
    """Power in dB FS of a density, optionally weighted, summed over the band
    (up to max_freq when given)."""
    import numpy as np

    df = freq[1] - freq[0]
    power = density if weight is None else density * weight
    if max_freq is not None:
        power = power[freq <= max_freq]
    mean_square = np.sum(power) * df
    return 10.0 * np.log10(max(mean_square, 1e-30) / FULL_SCALE_SINE_POWER)


def to_db(density):
    import numpy as np

    return 10.0 * np.log10(np.maximum(density, 1e-30) / FULL_SCALE_SINE_POWER)


def plot(png, input_path, freq, signal_density, errors, band_note, start):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    fig, ax = plt.subplots(figsize=(8.0, 4.6), dpi=100)
    shown = freq > 0
    low = max(20.0, freq[1])
    if freq[-1] > SHADE_FROM:
        ax.axvspan(SHADE_FROM, freq[-1], color="0.88", zorder=0,
                   label="above 16 kHz: treated as inaudible by nsquant's model")
    ax.semilogx(freq[shown], to_db(signal_density[shown]), color="0.65", linewidth=1.0,
                label="signal (%s)" % os.path.basename(input_path))
    for label, density, a_level in errors:
        ax.semilogx(freq[shown], to_db(density[shown]), linewidth=1.3,
                    label="%s error, A-weighted %.1f dB FS%s" % (label, a_level, band_note))
    ax.set_xlim(low, freq[-1])
    ticks = [t for t in (20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000)
             if low <= t <= freq[-1]]
    ax.xaxis.set_major_locator(matplotlib.ticker.FixedLocator(ticks))
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(
        lambda t, _: "%gk" % (t / 1000.0) if t >= 1000 else "%g" % t))
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("level (dB FS per Hz)")
    title = "Long-term spectrum of the signal and of the 8-bit requantization error"
    if start > 0:
        title += " (from %g s)" % start
    ax.set_title(title, fontsize=10)
    ax.grid(True, which="both", color="0.9", linewidth=0.6)
    ax.legend(loc="lower left", fontsize=8, framealpha=0.9)
    fig.tight_layout()
    # No software version in the file: the same data give the same picture.
    fig.savefig(png, dpi=100, metadata={"Software": None})
    plt.close(fig)


# The converter's analysis: 256-frame windows, one per 64-frame block, each
# weighted by sin^2 at half-sample offsets. A full-scale sine (32768 in 16-bit
# units) peaks at 32768 * 128 / 2 in the unscaled transform of such a window.
ANALYSIS_WINDOW = 256
ANALYSIS_HOP = 64
ANALYSIS_BINS = 128
FULL_SCALE_BIN = 32768.0 * 128.0 / 2.0
# The threshold in quiet starts its climb to the top of the band here.
INAUDIBLE_FROM = 15600.0
SHADE_FROM = 16000.0


def read_threshold(path):
    """(rate, channels, levels by (block, channel), quiet levels by channel)
    from the output of tools/masking_threshold.cpp."""
    import numpy as np

    rate = channels = None
    try:
        with open(path) as f:
            for line in f:
                if not line.startswith("#"):
                    break
                words = line[1:].split()
                if words[:1] == ["rate"] and len(words) >= 4:
                    rate, channels = int(words[1]), int(words[3])
        rows = np.loadtxt(path, comments="#", ndmin=2)
    except (OSError, ValueError) as e:
        raise BadInput("%s: cannot read as a masking threshold file (%s)" % (path, e))
    if rate is None or rows.shape[1] != 2 + ANALYSIS_BINS:
        raise BadInput("%s: not written by masking_threshold" % path)
    quiet = rows[rows[:, 0] < 0]
    blocks = rows[rows[:, 0] >= 0]
    levels = {}
    for row in blocks:
        levels[(int(row[0]), int(row[1]))] = row[2:]
    return rate, channels, levels, {int(row[1]): row[2:] for row in quiet}


def parse_passage(text):
    """NAME=FROM:TO -> (name, from, to)."""
    name, sep, span = text.rpartition("=")
    first, colon, last = span.partition(":")
    try:
        start, end = float(first), float(last)
    except ValueError:
        raise argparse.ArgumentTypeError("passage %r is not NAME=FROM:TO (seconds)" % text)
    if not sep or not colon or not name or not 0 <= start < end:
        raise argparse.ArgumentTypeError("passage %r is not NAME=FROM:TO (seconds)" % text)
    return name, start, end


def analysis_power(frames, blocks):
    """Mean power per analysis bin over the given blocks and all channels, of
    frames (16-bit units), windowed as the converter's analysis windows them."""
    import numpy as np

    n = np.arange(ANALYSIS_WINDOW)
    window = np.sin((n + 0.5) * np.pi / ANALYSIS_WINDOW) ** 2
    index = np.asarray(blocks)[:, None] * ANALYSIS_HOP + n[None, :]
    segments = frames[index] * window[None, :, None]
    spectrum = np.fft.rfft(segments, axis=1)[:, :ANALYSIS_BINS, :]
    return np.mean(np.abs(spectrum) ** 2, axis=(0, 2))


def power_to_bin_db(power):
    import numpy as np

    return 10.0 * np.log10(np.maximum(power, 1e-30) / (FULL_SCALE_BIN * FULL_SCALE_BIN))


def mean_db(levels):
    """Level of the mean power of a set of dB levels."""
    import numpy as np

    return 10.0 * np.log10(np.mean(10.0 ** (np.asarray(levels) / 10.0), axis=0))


def passage_spectra(passage, rate, signal, errors, threshold):
    """Threshold, quiet threshold, signal and error levels (dB per analysis
    bin) averaged over a passage; None when the passage holds no whole window."""
    import numpy as np

    name, start, end = passage
    t_rate, t_channels, levels, quiet = threshold
    length = min(e.shape[0] for _, e in errors)
    first = int(np.ceil(start * rate / ANALYSIS_HOP))
    last = int(np.floor(end * rate / ANALYSIS_HOP))  # blocks first..last-1
    blocks = [b for b in range(first, last)
              if b * ANALYSIS_HOP + ANALYSIS_WINDOW <= length and (b, 0) in levels]
    if not blocks:
        return None
    channels = range(signal.shape[1])
    return {
        "threshold": mean_db([levels[(b, c)] for b in blocks for c in channels]),
        "quiet": mean_db([quiet[c] for c in channels if c in quiet]),
        "signal": power_to_bin_db(analysis_power(signal, blocks)),
        "errors": [(label, power_to_bin_db(analysis_power(error, blocks))) for label, error in errors],
        "blocks": len(blocks),
    }


def plot_threshold(png, rate, panels):
    import numpy as np
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    freq = np.arange(ANALYSIS_BINS) * rate / float(ANALYSIS_WINDOW)
    shown = freq > 0
    nyquist = rate / 2.0
    fig, axes = plt.subplots(len(panels), 1, figsize=(8.0, 3.6 * len(panels)), dpi=100, squeeze=False)
    for ax, ((name, start, end), data) in zip(axes[:, 0], panels):
        if nyquist > SHADE_FROM:
            ax.axvspan(SHADE_FROM, nyquist, color="0.88", zorder=0,
                       label="above 16 kHz: treated as inaudible by nsquant's model")
        ax.semilogx(freq[shown], data["signal"][shown], color="0.65", linewidth=1.0, label="signal")
        for index, (label, level) in enumerate(data["errors"]):
            ax.semilogx(freq[shown], level[shown], color="C%d" % index, linewidth=1.3, label="%s error" % label)
        ax.semilogx(freq[shown], data["threshold"][shown], color="black", linewidth=2.0,
                    label="masking threshold (nsquant's analysis)")
        ax.semilogx(freq[shown], data["quiet"][shown], color="black", linewidth=0.8, linestyle=":",
                    label="threshold in quiet")
        low = freq[1]
        ax.set_xlim(low, nyquist)
        ticks = [t for t in (200, 500, 1000, 2000, 5000, 10000, 20000, 50000) if low <= t <= nyquist]
        ax.xaxis.set_major_locator(matplotlib.ticker.FixedLocator(ticks))
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(
            lambda t, _: "%gk" % (t / 1000.0) if t >= 1000 else "%g" % t))
        ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.set_ylabel("dB FS per analysis bin")
        ax.set_title("%s, %g to %g s: noise against the converter's masking threshold" % (name, start, end),
                     fontsize=10)
        ax.grid(True, which="both", color="0.9", linewidth=0.6)
    axes[-1, 0].set_xlabel("frequency (Hz); bins of %g Hz, as the converter analyses" % (rate / float(ANALYSIS_WINDOW)))
    axes[0, 0].legend(loc="lower left", fontsize=7, framealpha=0.9)
    fig.tight_layout()
    fig.savefig(png, dpi=100, metadata={"Software": None})
    plt.close(fig)


def print_table(labels, columns, max_freq, fade):
    band = "up to %g kHz" % (max_freq / 1000.0)
    say("| A-weighted error, dB FS | whole band | %s | fade-out (from %g s), %s |" % (band, fade, band))
    say("|---|---|---|---|")
    for label, values in zip(labels, columns):
        say("| %s | %s |" % (label, " | ".join("%.1f" % v for v in values)))
    say("")


def print_threshold_table(panels, rate):
    """Per output and passage, the mean of (error - threshold) in dB over the
    analysis bins up to 15.6 kHz and, where the rate has them, above."""
    import numpy as np

    freq = np.arange(ANALYSIS_BINS) * rate / float(ANALYSIS_WINDOW)
    regions = [("up to 15.6 kHz", (freq > 0) & (freq <= INAUDIBLE_FROM))]
    if np.any(freq > INAUDIBLE_FROM):
        regions.append(("above", freq > INAUDIBLE_FROM))
    heads = ["%s, %s" % (passage[0], region) for passage, _ in panels for region, _ in regions]
    say("| error minus threshold, mean dB | %s |" % " | ".join(heads))
    say("|---|%s" % ("---|" * len(heads)))
    labels = [label for label, _ in panels[0][1]["errors"]]
    for index, label in enumerate(labels):
        cells = []
        for _, data in panels:
            over = data["errors"][index][1] - data["threshold"]
            cells.extend("%.1f" % np.mean(over[mask]) for _, mask in regions)
        say("| %s | %s |" % (label, " | ".join(cells)))
    say("")


def main(argv):
    parser = Usage(prog="noise_spectrum.py", description=__doc__.split("\n")[0])
    parser.add_argument("input", metavar="IN16.wav")
    parser.add_argument("outputs", metavar="OUT8.wav", nargs="+")
    parser.add_argument("--png", metavar="FILE", help="write the spectrum picture here")
    parser.add_argument("--label", action="append", default=[], metavar="TEXT",
                        help="legend name of the next output (repeat, in order)")
    parser.add_argument("--start", type=float, default=0.0, metavar="SECONDS",
                        help="analyse from this time on")
    parser.add_argument("--max-freq", type=float, metavar="HZ",
                        help="sum the levels only up to this frequency")
    parser.add_argument("--table", type=float, metavar="FADE_SECONDS",
                        help="print whole-band, band-limited and fade-out levels as a table")
    parser.add_argument("--threshold", metavar="FILE", help="the converter's masking threshold (masking_threshold)")
    parser.add_argument("--passage", type=parse_passage, action="append", default=[], metavar="NAME=FROM:TO",
                        help="a passage to compare with the threshold (repeat)")
    parser.add_argument("--threshold-png", metavar="FILE", help="write the threshold picture here")
    args = parser.parse_args(argv)
    if len(args.label) > len(args.outputs):
        parser.error("more --label than outputs")
    if args.start < 0:
        parser.error("--start must not be negative")
    if args.max_freq is not None and args.max_freq <= 0:
        parser.error("--max-freq must be positive")
    if args.table is not None and args.table < 0:
        parser.error("--table must not be negative")
    if (args.passage or args.threshold_png) and not args.threshold:
        parser.error("--passage and --threshold-png need --threshold")
    if args.threshold and not args.passage:
        parser.error("--threshold needs at least one --passage")
    band_note = "" if args.max_freq is None else " up to %g kHz" % (args.max_freq / 1000.0)

    missing = missing_packages(args.png is not None or args.threshold_png is not None)
    if missing:
        for module, package in missing:
            say("noise_spectrum.py: the Python module %s is missing for %s; "
                "install the package %s (apt-get install %s)" % (module, sys.executable, package, package))
        if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
            say("noise_spectrum.py: Debian's packages serve /usr/bin/python3; run the script with that interpreter")
        return 3

    try:
        rate, signal = decode16(args.input)
        first = int(round(args.start * rate))
        freq, signal_density = long_term_density(signal[first:, :], rate, args.input)
        errors = []
        whole_errors = []
        for index, path in enumerate(args.outputs):
            out_rate, output = decode8(path)
            if out_rate != rate or output.shape[1] != signal.shape[1]:
                raise BadInput("%s: %d Hz, %d channels; the input has %d Hz, %d channels"
                               % (path, out_rate, output.shape[1], rate, signal.shape[1]))
            if output.shape[0] > signal.shape[0]:
                raise BadInput("%s: %d frames, more than the input's %d"
                               % (path, output.shape[0], signal.shape[0]))
            whole_errors.append((args.label[index] if index < len(args.label) else os.path.basename(path),
                                 output - signal[:output.shape[0], :]))
            error = output[first:, :] - signal[first:output.shape[0], :]
            err_freq, density = long_term_density(error, rate, path)
            a_level = level_db(density, err_freq, a_weighting_power(err_freq), args.max_freq)
            flat_level = level_db(density, err_freq, None, args.max_freq)
            if args.table is None:  # the table shows these levels
                say("%s: A-weighted error %.1f dB FS, unweighted %.1f dB FS%s"
                    % (path, a_level, flat_level, band_note and " (%s)" % band_note.strip()))
            label = args.label[index] if index < len(args.label) else os.path.basename(path)
            if err_freq.shape != freq.shape:
                # A much shorter output gets a coarser grid; put it on the signal's.
                import numpy as np
                density = np.interp(freq, err_freq, density)
            errors.append((label, density, a_level))

        if args.table is not None:
            table_max = args.max_freq if args.max_freq is not None else 15000.0
            fade_first = int(round(args.table * rate))
            columns = []
            for label, error in whole_errors:
                if error.shape[0] - fade_first < 64:
                    raise BadInput("%s: the fade-out from %g s is shorter than 64 frames" % (label, args.table))
                whole_freq, whole = long_term_density(error, rate, label)
                fade_freq, fade = long_term_density(error[fade_first:, :], rate, label)
                columns.append((level_db(whole, whole_freq, a_weighting_power(whole_freq)),
                                level_db(whole, whole_freq, a_weighting_power(whole_freq), table_max),
                                level_db(fade, fade_freq, a_weighting_power(fade_freq), table_max)))
            print_table([label for label, _ in whole_errors], columns, table_max, args.table)

        panels = []
        if args.threshold:
            threshold = read_threshold(args.threshold)
            if threshold[0] != rate or threshold[1] != signal.shape[1]:
                raise BadInput("%s: %s Hz, %s channels; the input has %d Hz, %d channels"
                               % (args.threshold, threshold[0], threshold[1], rate, signal.shape[1]))
            for passage in args.passage:
                data = passage_spectra(passage, rate, signal, whole_errors, threshold)
                if data is None:
                    raise BadInput("passage %s (%g to %g s) holds no whole analysis window" % passage)
                panels.append((passage, data))
            print_threshold_table(panels, rate)
    except BadInput as e:
        say("noise_spectrum.py: %s" % e)
        return 1

    if args.png:
        try:
            plot(args.png, args.input, freq, signal_density, errors, band_note, args.start)
        except OSError as e:
            say("noise_spectrum.py: cannot write %s (%s)" % (args.png, e))
            return 1
        say("picture: %s" % args.png)
    if args.threshold_png:
        try:
            plot_threshold(args.threshold_png, rate, panels)
        except OSError as e:
            say("noise_spectrum.py: cannot write %s (%s)" % (args.threshold_png, e))
            return 1
        say("picture: %s" % args.threshold_png)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
