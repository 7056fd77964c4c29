// Audio the converter's own reader does not take, through the browser's
// decoder; and the page's channel and rate changes.
//
// decodeAudioData hands back the audio at its context's rate, resampled if
// the file's rate differs. To have the file's own samples, the context is
// made at the file's rate, which is read from the file's header first
// (sourceRate). A rate change is the same decoder at the new rate: the
// browser's resampler for decoded files (a windowed-sinc filter in Chromium),
// not the playback path's linear interpolation.

// --- The file's own sample rate, from its header ----------------------------

function ascii(bytes, at, length) {
  let s = "";
  for (let i = 0; i < length && at + i < bytes.length; ++i) s += String.fromCharCode(bytes[at + i]);
  return s;
}

function u32le(b, at) { return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0; }
function u32be(b, at) { return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0; }

function wavFormat(b) {
  // RIFF (or RF64, BW64) chunks, looking for "fmt ".
  for (let at = 12; at + 8 <= b.length;) {
    const size = u32le(b, at + 4);
    if (ascii(b, at, 4) === "fmt " && at + 24 <= b.length) {
      const tag = b[at + 8] | (b[at + 9] << 8);
      // Extensible: the sub-format's first two bytes are the tag.
      const sub = tag === 0xfffe && at + 34 <= b.length ? b[at + 32] | (b[at + 33] << 8) : tag;
      return { rate: u32le(b, at + 12), bits: sub === 1 ? b[at + 22] | (b[at + 23] << 8) : 0 };
    }
    at += 8 + size + (size & 1);
  }
  return { rate: 0, bits: 0 };
}

function aiffFormat(b, compressed) {
  for (let at = 12; at + 8 <= b.length;) {
    const size = u32be(b, at + 4);
    if (ascii(b, at, 4) === "COMM" && at + 26 <= b.length) {
      // An 80-bit extended float: sign and exponent, then a 64-bit mantissa.
      const exponent = ((b[at + 16] & 0x7f) << 8) | b[at + 17];
      const mantissa = u32be(b, at + 18) * 4294967296 + u32be(b, at + 22);
      const rate = Math.round(mantissa * Math.pow(2, exponent - 16383 - 63));
      // AIFC's integer encodings are "NONE" and "sowt" (little-endian).
      const kind = compressed && at + 30 <= b.length ? ascii(b, at + 26, 4) : "NONE";
      const integer = kind === "NONE" || kind === "sowt";
      return { rate, bits: integer ? (b[at + 14] << 8) | b[at + 15] : 0 };
    }
    at += 8 + size + (size & 1);
  }
  return { rate: 0, bits: 0 };
}

function flacFormat(b, at) {
  // STREAMINFO is the first metadata block (its 4-byte header at `at`): 20
  // bits of rate after 10 bytes of block and frame sizes, then 3 bits of
  // channels and 5 of bits per sample, less one.
  const info = at + 4;
  if (info + 14 > b.length) return { rate: 0, bits: 0 };
  return {
    rate: (b[info + 10] << 12) | (b[info + 11] << 4) | (b[info + 12] >> 4),
    bits: (((b[info + 12] & 1) << 4) | (b[info + 13] >> 4)) + 1,
  };
}

function oggFormat(b) {
  // The first page's packet: Vorbis, Opus or FLAC's identification header.
  if (b.length < 28) return { rate: 0, bits: 0 };
  const segments = b[26];
  const packet = 27 + segments;
  if (ascii(b, packet, 7) === "\x01vorbis") return { rate: u32le(b, packet + 12), bits: 0 };
  if (ascii(b, packet, 8) === "OpusHead") return { rate: 48000, bits: 0 }; // Opus always decodes at 48 kHz
  // 0x7F "FLAC", version, header count, "fLaC", then STREAMINFO's block.
  if (ascii(b, packet, 5) === "\x7fFLAC") return flacFormat(b, packet + 13);
  return { rate: 0, bits: 0 };
}

function mp3Rate(b) {
  let at = 0;
  if (ascii(b, 0, 3) === "ID3" && b.length >= 10) {
    at = 10 + ((b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f));
  }
  const rates = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
  for (const end = Math.min(b.length - 4, at + 65536); at < end; ++at) {
    if (b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) continue;
    const version = (b[at + 1] >> 3) & 3;
    const layer = (b[at + 1] >> 1) & 3;
    const index = (b[at + 2] >> 2) & 3;
    if (version === 1 || layer === 0 || index === 3 || (b[at + 2] >> 4) === 15) continue;
    return rates[version][index];
  }
  return 0;
}

// MP4/M4A: the sample entry of the first sound track (moov/trak/mdia/minf/stbl/stsd).
function mp4Rate(b) {
  const containers = new Set(["moov", "trak", "mdia", "minf", "stbl"]);
  const walk = (from, to) => {
    for (let at = from; at + 8 <= to;) {
      let size = u32be(b, at);
      const type = ascii(b, at + 4, 4);
      if (size === 1 && at + 16 <= to) size = u32be(b, at + 8) * 4294967296 + u32be(b, at + 12);
      if (size === 0) size = to - at;
      if (size < 8) return 0;
      if (containers.has(type)) {
        const rate = walk(at + 8, Math.min(to, at + size));
        if (rate) return rate;
      } else if (type === "stsd" && at + 16 + 8 + 28 <= to) {
        // The first entry: size, format, 6 reserved, index, 8 version and
        // revision, channels, bits, 4, then the rate in 16.16.
        const entry = at + 16;
        const format = ascii(b, entry + 4, 4);
        if (format === "mp4a" || format === "alac" || format === "fLaC" || format === "Opus") {
          const rate = (b[entry + 32] << 8) | b[entry + 33];
          return format === "Opus" ? 48000 : rate;
        }
      }
      at += size;
    }
    return 0;
  };
  return walk(0, b.length);
}

// The file's sample rate and, for integer PCM (WAV, AIFF, FLAC), its bits
// per sample, as its header gives them: { rate, bits }, 0 for what the
// header does not say or a format not among these.
export function sourceFormat(bytes) {
  const b = new Uint8Array(bytes);
  const magic = ascii(b, 0, 4);
  if ((magic === "RIFF" || magic === "RF64" || magic === "BW64") && ascii(b, 8, 4) === "WAVE") return wavFormat(b);
  if (magic === "FORM" && (ascii(b, 8, 4) === "AIFF" || ascii(b, 8, 4) === "AIFC")) {
    return aiffFormat(b, ascii(b, 8, 4) === "AIFC");
  }
  if (magic === "fLaC") return flacFormat(b, 4);
  if (magic === "OggS") return oggFormat(b);
  if (ascii(b, 4, 4) === "ftyp") return { rate: mp4Rate(b), bits: 0 };
  return { rate: mp3Rate(b), bits: 0 };
}

// --- AIFF, which Chromium's decoder does not read ------------------------------

// The audio of an AIFF or AIFF-C file of integer or float PCM, read here:
// { rate, channels: [Float64Array...], frames }, or null for another file,
// or throws with the reason for an AIFF file it cannot read. Integer
// samples are left-justified in whole bytes, big-endian (little-endian for
// AIFF-C's "sowt"), and full scale is the byte width's, so every value is
// exact, as libsndfile reads them in option mode.
export function readAiff(bytes) {
  const b = new Uint8Array(bytes);
  const form = ascii(b, 8, 4);
  if (ascii(b, 0, 4) !== "FORM" || (form !== "AIFF" && form !== "AIFC")) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  let comm = null;
  let data = -1;
  let dataEnd = 0;
  for (let at = 12; at + 8 <= b.length;) {
    const id = ascii(b, at, 4);
    const size = u32be(b, at + 4);
    const body = at + 8;
    if (id === "COMM" && body + 18 <= b.length) {
      const exponent = ((b[body + 8] & 0x7f) << 8) | b[body + 9];
      const mantissa = u32be(b, body + 10) * 4294967296 + u32be(b, body + 14);
      comm = {
        channels: v.getUint16(body, false),
        frames: u32be(b, body + 2),
        bits: v.getUint16(body + 6, false),
        rate: Math.round(mantissa * Math.pow(2, exponent - 16383 - 63)),
        kind: form === "AIFC" && body + 22 <= b.length ? ascii(b, body + 18, 4) : "NONE",
      };
    } else if (id === "SSND" && body + 8 <= b.length) {
      data = body + 8 + u32be(b, body);
      dataEnd = Math.min(b.length, body + size);
    }
    at = body + size + (size & 1);
  }
  if (!comm || data < 0) throw new Error("an AIFF file without its COMM or SSND chunk");
  const { channels, rate } = comm;
  if (channels < 1) throw new Error("an AIFF file without channels");
  const kind = comm.kind.toLowerCase();
  let width;
  let sample;
  if (kind === "none" || kind === "twos" || kind === "sowt") {
    if (comm.bits < 1 || comm.bits > 32) throw new Error("AIFF samples of " + comm.bits + " bits");
    width = Math.ceil(comm.bits / 8);
    const little = kind === "sowt";
    const full = Math.pow(2, 8 * width - 1);
    sample = (at) => {
      let value = 0;
      for (let i = 0; i < width; ++i) value = value * 256 + b[at + (little ? width - 1 - i : i)];
      if (value >= full) value -= 2 * full;
      return value / full;
    };
  } else if (kind === "fl32") {
    width = 4;
    sample = (at) => v.getFloat32(at, false);
  } else if (kind === "fl64") {
    width = 8;
    sample = (at) => v.getFloat64(at, false);
  } else {
    throw new Error("AIFF-C compressed as " + comm.kind.trim() + ", which this page does not read");
  }
  const frames = Math.min(comm.frames, Math.floor(Math.max(0, dataEnd - data) / (width * channels)));
  const planes = [];
  for (let c = 0; c < channels; ++c) planes.push(new Float64Array(frames));
  for (let f = 0; f < frames; ++f) {
    for (let c = 0; c < channels; ++c) planes[c][f] = sample(data + (f * channels + c) * width);
  }
  return { rate, channels: planes, frames };
}

// --- Decoding --------------------------------------------------------------

// The browser's audio contexts take rates in this range (Chromium's).
export const MIN_RATE = 3000;
export const MAX_RATE = 768000;
// Where the header gives no rate, the file is decoded at this one.
export const FALLBACK_RATE = 48000;

// Decodes `bytes` (an ArrayBuffer, which the decoder takes over) at `rate`.
// Returns { channels: [Float32Array...], rate, frames }.
export async function decodeAt(bytes, rate) {
  if (!(rate >= MIN_RATE && rate <= MAX_RATE)) throw new Error("the browser cannot decode audio at " + rate + " Hz");
  const context = new OfflineAudioContext(1, 1, rate);
  let buffer;
  try {
    buffer = await context.decodeAudioData(bytes);
  } catch (error) {
    throw new Error("the browser cannot decode it (not audio, or a format this browser does not read)");
  }
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c));
  return { channels, rate: buffer.sampleRate, frames: buffer.length };
}

// The source's own samples from the decoder's floats. Chromium turns an
// integer sample s of `bits` bits into s / 2^(bits-1) when it is negative
// but s * (1 / (2^(bits-1) - 1)) in single precision when it is positive;
// up to 16 bits that is a different float, so 16-bit audio would not reach
// the converter as the 16-bit values it is. A value that is exactly what an
// integer sample gives under either rule becomes s / 2^(bits-1), as the
// converter's own reader and option mode take it; any other value is left
// as it is. (From 17 bits on, both rules round to the same float.)
export function exactSamples(planes, bits) {
  if (!(bits >= 2 && bits <= 16)) return planes;
  const full = Math.pow(2, bits - 1);
  const step = Math.fround(1 / (full - 1));
  return planes.map((p) => {
    const out = new Float64Array(p.length);
    for (let i = 0; i < p.length; ++i) {
      const x = p[i];
      const symmetric = x * full;
      if (Number.isInteger(symmetric) && symmetric >= -full && symmetric < full) {
        out[i] = x;
        continue;
      }
      const s = Math.round(x * (full - 1));
      const positive = x > 0 && s <= full - 1 && (Math.fround(s * step) === x || Math.fround(s / (full - 1)) === x);
      out[i] = positive ? s / full : x;
    }
    return out;
  });
}

// --- Channels and rate -----------------------------------------------------

// The page's channel choices: "keep", "mono" (the mean of the channels),
// "left", "right" (one channel of a stereo source), "stereo" (a mono source
// duplicated). Returns the planes of the result, or throws with the reason.
export function chooseChannels(planes, choice, maxChannels) {
  const n = planes.length;
  switch (choice) {
    case "keep":
      if (n > maxChannels) {
        throw new Error(n + " channels; the converter takes 1 to " + maxChannels + ": choose mono, left or right");
      }
      return planes;
    case "mono": {
      if (n === 1) return planes;
      const frames = planes[0].length;
      const mean = new Float64Array(frames);
      for (let i = 0; i < frames; ++i) {
        let sum = 0;
        for (let c = 0; c < n; ++c) sum += planes[c][i];
        mean[i] = sum / n;
      }
      return [mean];
    }
    case "left":
      return [planes[0]];
    case "right":
      return [planes[n > 1 ? 1 : 0]];
    case "stereo":
      if (n === 1) return [planes[0], planes[0]];
      if (n === 2) return planes;
      throw new Error(n + " channels; stereo is made from mono or stereo sources: choose mono, left or right");
    default:
      throw new Error("unknown channel choice " + choice);
  }
}

// A 32-bit float WAV of the planes, for the browser's decoder to resample.
function floatWav(planes, rate) {
  const channels = planes.length;
  const frames = planes[0].length;
  const dataBytes = frames * channels * 4;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const v = new DataView(buffer);
  const text = (at, s) => { for (let i = 0; i < 4; ++i) v.setUint8(at + i, s.charCodeAt(i)); };
  text(0, "RIFF");
  v.setUint32(4, 36 + dataBytes, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 3, true); // IEEE float
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels * 4, true);
  v.setUint16(32, channels * 4, true);
  v.setUint16(34, 32, true);
  text(36, "data");
  v.setUint32(40, dataBytes, true);
  const samples = new Float32Array(buffer, 44);
  for (let c = 0; c < channels; ++c) {
    const p = planes[c];
    for (let i = 0; i < frames; ++i) samples[i * channels + c] = p[i];
  }
  return buffer;
}

// The planes at `toRate`: the source's duration at the new rate, rounded to
// whole frames. Through the browser's decoder (see the top of this file).
export async function resample(planes, fromRate, toRate) {
  if (fromRate === toRate) return planes;
  if (fromRate < MIN_RATE || fromRate > MAX_RATE) {
    throw new Error("the browser cannot resample from " + fromRate + " Hz");
  }
  const frames = Math.round(planes[0].length * toRate / fromRate);
  const decoded = await decodeAt(floatWav(planes, fromRate), toRate);
  return decoded.channels.map((p) => {
    if (p.length === frames) return p;
    const exact = new Float32Array(frames);
    exact.set(p.subarray(0, Math.min(frames, p.length)));
    return exact;
  });
}
