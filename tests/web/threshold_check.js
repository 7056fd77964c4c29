// The page's picture shows the converter's own masking threshold: its
// analysis (web/nsquant_web.cpp) against tools/masking_threshold, which make
// demo draws. Runs the page's conversion in Node on a 16-bit WAV of whole
// blocks and compares, bin by bin, the mean threshold over the whole file.
//
//   node tests/web/threshold_check.js SITE_DIR IN.wav THRESHOLD.txt
//
// THRESHOLD.txt is what masking_threshold IN.wav THRESHOLD.txt writes (dB
// with two decimals). Exit status 0 when every bin agrees within 0.02 dB.
"use strict";
const fs = require("fs");
const path = require("path");

async function main([site, input, table]) {
  const createNsquant = require(path.resolve(site, "nsquant_web.js"));
  const convert = require(path.resolve(site, "convert.js"));
  const M = await createNsquant({ wasmBinary: fs.readFileSync(path.resolve(site, "nsquant_web.wasm")), print: () => {} });
  const wav = convert.readWav16(M, fs.readFileSync(input));
  if (wav.status !== 0) throw new Error(input + ": " + wav.message);
  const { analysis } = convert.convert(M, {
    rate: wav.rate, channels: wav.channels, frames: wav.frames, int16: wav.samples, analyse: true,
  });
  const bins = convert.BINS;
  const page = new Float64Array(bins);
  for (let s = 0; s < analysis.segments; ++s) {
    for (let k = 0; k < bins; ++k) page[k] += analysis.sums[s * convert.KINDS * bins + k];
  }
  // The tool's rows: block channel level[0..127]; block -1 is the threshold in quiet.
  const tool = new Float64Array(bins);
  let rows = 0;
  for (const line of fs.readFileSync(table, "utf8").split("\n")) {
    if (line.startsWith("#") || !line.trim()) continue;
    const words = line.trim().split(/\s+/).map(Number);
    if (words[0] < 0) continue;
    for (let k = 0; k < bins; ++k) tool[k] += Math.pow(10, words[2 + k] / 10);
    ++rows;
  }
  if (rows !== analysis.blocks * wav.channels) {
    console.log("FAIL the tool has " + rows + " rows, the page analysed " + analysis.blocks * wav.channels);
    return 1;
  }
  let worst = 0;
  let at = 0;
  for (let k = 0; k < bins; ++k) {
    const a = 10 * Math.log10(page[k] / rows);
    const b = 10 * Math.log10(tool[k] / rows);
    if (Math.abs(a - b) > worst) {
      worst = Math.abs(a - b);
      at = k;
    }
  }
  const ok = worst <= 0.02;
  console.log((ok ? "ok   " : "FAIL ") + "the picture's masking threshold is masking_threshold's (largest difference " +
              worst.toFixed(4) + " dB, bin " + at + ")");
  return ok ? 0 : 1;
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; },
                                 (error) => { console.log("FAIL " + (error.stack || error)); process.exitCode = 1; });
