// The pictures: the output's noise against the converter's own masking
// threshold, as make demo draws it (tools/noise_spectrum.py), and the strip
// of the file's level where a stretch is chosen.
//
// The analysis (web/nsquant_web.cpp) sums, per stretch of blocks and per bin
// of the converter's 256-point analysis, the running masking threshold and
// the spectra of the signal and of both errors, each a power relative to a
// full-scale sine's bin. A picture of a stretch is the mean of its sums.

const BINS = 128;
const KINDS = 4;
const THRESHOLD = 0;
const SIGNAL = 1;
const SHAPED = 2;
const ROUNDED = 3;
// The threshold in quiet starts its climb to the top of the band here; the
// converter's model treats the band above 16 kHz as inaudible.
const INAUDIBLE_FROM = 15600;
const SHADE_FROM = 16000;

function db(power) {
  return 10 * Math.log10(Math.max(power, 1e-30));
}

// Mean levels (dB per analysis bin) of segments [from, to) of an analysis
// of `channels` channels: { threshold, signal, shaped, rounded, quiet, rate,
// seconds: [start, end] }.
export function stretchLevels(analysis, channels, from = 0, to = analysis.segments) {
  from = Math.max(0, Math.min(from, analysis.segments - 1));
  to = Math.max(from + 1, Math.min(to, analysis.segments));
  const sums = [new Float64Array(BINS), new Float64Array(BINS), new Float64Array(BINS), new Float64Array(BINS)];
  for (let s = from; s < to; ++s) {
    for (let kind = 0; kind < KINDS; ++kind) {
      const base = (s * KINDS + kind) * BINS;
      for (let k = 0; k < BINS; ++k) sums[kind][k] += analysis.sums[base + k];
    }
  }
  const firstBlock = from * analysis.segmentBlocks;
  const endBlock = Math.min(analysis.blocks, to * analysis.segmentBlocks);
  const count = Math.max(1, (endBlock - firstBlock) * channels);
  const levels = (kind) => Array.from(sums[kind], (v) => db(v / count));
  return {
    threshold: levels(THRESHOLD),
    signal: levels(SIGNAL),
    shaped: levels(SHAPED),
    rounded: levels(ROUNDED),
    quiet: Array.from(analysis.quiet, db),
    rate: analysis.rate,
    seconds: [firstBlock * 64 / analysis.rate, endBlock * 64 / analysis.rate],
  };
}

// How far an error lies above the threshold, the mean over the bins up to
// 15.6 kHz (the whole band at lower rates), in dB.
export function meanAboveThreshold(levels, error) {
  let sum = 0;
  let n = 0;
  for (let k = 1; k < BINS; ++k) {
    if (k * levels.rate / 256 > INAUDIBLE_FROM) break;
    sum += error[k] - levels.threshold[k];
    ++n;
  }
  return n ? sum / n : 0;
}

// Colours, shared with the legend in the page.
export const COLOURS = {
  signal: "#a0a0a0",
  rounded: "#d9822b",
  shaped: "#2b6cd9",
  threshold: "#000000",
};

function frequencyLabel(f) {
  return f >= 1000 ? f / 1000 + "k" : String(f);
}

// Draws the levels of a stretch on a log-frequency axis.
export function drawSpectrum(canvas, levels) {
  const g = canvas.getContext("2d");
  const scale = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.clearRect(0, 0, width, height);
  const left = 52;
  const right = 12;
  const top = 12;
  const bottom = 34;
  const plotW = width - left - right;
  const plotH = height - top - bottom;
  const rate = levels.rate;
  const fLow = rate / 256;
  const fHigh = rate / 2;
  const x = (f) => left + (Math.log(f / fLow) / Math.log(fHigh / fLow)) * plotW;
  const curves = [levels.signal, levels.shaped, levels.rounded, levels.threshold, levels.quiet];
  let highest = -Infinity;
  let lowest = Infinity;
  for (const c of curves) {
    for (let k = 1; k < BINS; ++k) {
      highest = Math.max(highest, c[k]);
      lowest = Math.min(lowest, c[k]);
    }
  }
  const yTop = Math.min(20, Math.ceil((highest + 5) / 10) * 10);
  const yBottom = Math.max(yTop - 160, Math.floor((lowest - 5) / 10) * 10);
  const y = (d) => top + ((yTop - Math.max(yBottom, Math.min(yTop, d))) / (yTop - yBottom)) * plotH;

  g.fillStyle = "#ffffff";
  g.fillRect(left, top, plotW, plotH);
  if (fHigh > SHADE_FROM) {
    g.fillStyle = "#e4e4e4";
    g.fillRect(x(SHADE_FROM), top, left + plotW - x(SHADE_FROM), plotH);
  }
  g.strokeStyle = "#e8e8e8";
  g.fillStyle = "#333333";
  g.lineWidth = 1;
  g.font = "11px sans-serif";
  g.textAlign = "right";
  g.textBaseline = "middle";
  for (let d = yBottom; d <= yTop; d += 10) {
    g.beginPath();
    g.moveTo(left, y(d));
    g.lineTo(left + plotW, y(d));
    g.stroke();
    if ((d - yBottom) % 20 === 0) g.fillText(String(d), left - 6, y(d));
  }
  g.textAlign = "center";
  g.textBaseline = "top";
  for (const f of [50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000]) {
    if (f < fLow || f > fHigh) continue;
    g.beginPath();
    g.moveTo(x(f), top);
    g.lineTo(x(f), top + plotH);
    g.stroke();
    g.fillText(frequencyLabel(f), x(f), top + plotH + 4);
  }
  g.fillText("frequency (Hz), bins of " + (rate / 256).toFixed(1) + " Hz as the converter analyses", left + plotW / 2,
             top + plotH + 18);
  g.save();
  g.translate(12, top + plotH / 2);
  g.rotate(-Math.PI / 2);
  g.textBaseline = "middle";
  g.fillText("dB per bin, re full-scale sine", 0, 0);
  g.restore();

  const line = (values, colour, widthPx, dash) => {
    g.strokeStyle = colour;
    g.lineWidth = widthPx;
    g.setLineDash(dash || []);
    g.beginPath();
    for (let k = 1; k < BINS; ++k) {
      const px = x(k * rate / 256);
      const py = y(values[k]);
      if (k === 1) g.moveTo(px, py);
      else g.lineTo(px, py);
    }
    g.stroke();
    g.setLineDash([]);
  };
  g.save();
  g.beginPath();
  g.rect(left, top, plotW, plotH);
  g.clip();
  line(levels.signal, COLOURS.signal, 1);
  line(levels.rounded, COLOURS.rounded, 1.4);
  line(levels.shaped, COLOURS.shaped, 1.6);
  line(levels.threshold, COLOURS.threshold, 2.2);
  line(levels.quiet, COLOURS.threshold, 1, [2, 3]);
  g.restore();
  g.strokeStyle = "#999999";
  g.lineWidth = 1;
  g.strokeRect(left + 0.5, top + 0.5, plotW, plotH);
}

// The strip above the picture: each segment's signal level, the chosen
// stretch and the playing position.
export function drawOverview(canvas, analysis, channels, selection, position) {
  const g = canvas.getContext("2d");
  const scale = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.fillStyle = "#f6f6f6";
  g.fillRect(0, 0, width, height);
  const n = analysis.segments;
  const seconds = analysis.blocks * 64 / analysis.rate;
  if (selection) {
    g.fillStyle = "#cfe0fb";
    const a = (selection[0] / seconds) * width;
    const b = (selection[1] / seconds) * width;
    g.fillRect(a, 0, Math.max(1, b - a), height);
  }
  g.fillStyle = "#6b7a90";
  for (let s = 0; s < n; ++s) {
    let power = 0;
    for (let k = 0; k < BINS; ++k) power += analysis.sums[(s * KINDS + SIGNAL) * BINS + k];
    const blocks = Math.min(analysis.segmentBlocks, analysis.blocks - s * analysis.segmentBlocks);
    const level = db(power / Math.max(1, blocks * channels));
    const h = Math.max(0, Math.min(1, (level + 80) / 80)) * (height - 2);
    const x0 = (s / n) * width;
    const x1 = ((s + 1) / n) * width;
    g.fillRect(x0, height - 1 - h, Math.max(1, x1 - x0 - 0.3), h);
  }
  if (position !== null && position !== undefined) {
    g.fillStyle = "#d22";
    g.fillRect((position / seconds) * width - 1, 0, 2, height);
  }
}
