#!/usr/bin/python3
"""Long-term spectrum of the noise an 8-bit requantizer leaves behind.

    noise_spectrum.py IN16.wav OUT8.wav [OUT8.wav ...] [--png FILE]
                      [--label TEXT ...] [--start SECONDS] [--max-freq HZ]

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

Needs numpy (Debian package python3-numpy) and, for --png, matplotlib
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
    args = parser.parse_args(argv)
    if len(args.label) > len(args.outputs):
        parser.error("more --label than outputs")
    if args.start < 0:
        parser.error("--start must not be negative")
    if args.max_freq is not None and args.max_freq <= 0:
        parser.error("--max-freq must be positive")
    band_note = "" if args.max_freq is None else " up to %g kHz" % (args.max_freq / 1000.0)

    missing = missing_packages(args.png is not None)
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
        for index, path in enumerate(args.outputs):
            out_rate, output = decode8(path)
            if out_rate != rate or output.shape[1] != signal.shape[1]:
                raise BadInput("%s: %d Hz, %d channels; the input has %d Hz, %d channels"
                               % (path, out_rate, output.shape[1], rate, signal.shape[1]))
            if output.shape[0] > signal.shape[0]:
                raise BadInput("%s: %d frames, more than the input's %d"
                               % (path, output.shape[0], signal.shape[0]))
            error = output[first:, :] - signal[first:output.shape[0], :]
            err_freq, density = long_term_density(error, rate, path)
            a_level = level_db(density, err_freq, a_weighting_power(err_freq), args.max_freq)
            flat_level = level_db(density, err_freq, None, args.max_freq)
            say("%s: A-weighted error %.1f dB FS, unweighted %.1f dB FS%s"
                % (path, a_level, flat_level, band_note and " (%s)" % band_note.strip()))
            label = args.label[index] if index < len(args.label) else os.path.basename(path)
            if err_freq.shape != freq.shape:
                # A much shorter output gets a coarser grid; put it on the signal's.
                import numpy as np
                density = np.interp(freq, err_freq, density)
            errors.append((label, density, a_level))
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
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
