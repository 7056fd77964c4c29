// The page's conversion, run by Node on the built module: reads a 16-bit WAV
// with the converter's reader, converts it as the worker does, and writes
// the 8-bit WAV. For the byte comparison with the native program and for the
// Node row of the speed table (bench/web_bench.sh).
//
//   node tests/web/convert_file.js SITE_DIR IN.wav OUT.wav [--simd ROW] [--analyse] [--time]
//
// --time prints the conversion's CPU seconds (the module's own work, after
// loading) on standard output: "seconds 1.234".
"use strict";
const fs = require("fs");
const path = require("path");

async function main(argv) {
  const args = argv.slice(2);
  const options = { simd: null, analyse: false, time: false, runs: 1 };
  const positional = [];
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === "--simd") options.simd = args[++i];
    else if (args[i] === "--analyse") options.analyse = true;
    else if (args[i] === "--time") options.time = true;
    else if (args[i] === "--runs") options.runs = Math.max(1, Number(args[++i]));
    else positional.push(args[i]);
  }
  if (positional.length !== 3) {
    console.log("usage: node convert_file.js SITE_DIR IN.wav OUT.wav [--simd ROW] [--analyse] [--time]");
    return 2;
  }
  const [site, input, output] = positional;
  const createNsquant = require(path.resolve(site, "nsquant_web.js"));
  const convert = require(path.resolve(site, "convert.js"));
  // The module's binary handed over directly: its loader would otherwise
  // fetch() it, which Node 20 cannot do for a file.
  const M = await createNsquant({
    wasmBinary: fs.readFileSync(path.resolve(site, "nsquant_web.wasm")),
    print: () => {},
    printErr: (text) => console.error(text),
  });
  if (options.simd && !convert.simdRows(M).includes(options.simd)) {
    console.log("no SIMD row " + options.simd + " in this build: " + convert.simdRows(M).join(", "));
    return 2;
  }
  const wav = convert.readWav16(M, fs.readFileSync(input));
  if (wav.status !== 0) {
    console.log(input + ": " + wav.message + " (status " + wav.status + ")");
    return 1;
  }
  const job = {
    rate: wav.rate, channels: wav.channels, frames: wav.frames, int16: wav.samples,
    simd: options.simd, analyse: options.analyse,
  };
  let result = null;
  for (let run = 0; run < options.runs; ++run) {
    const cpu = process.cpuUsage();
    const wall = performance.now();
    result = convert.convert(M, job);
    const used = process.cpuUsage(cpu);
    if (options.time) {
      console.log("run " + (run + 1) + " wall " + ((performance.now() - wall) / 1000).toFixed(3) +
                  " cpu " + ((used.user + used.system) / 1e6).toFixed(3));
    }
  }
  fs.writeFileSync(output, convert.wavFile(M, wav.rate, wav.channels, result.codes));
  return 0;
}

main(process.argv).then((status) => { process.exitCode = status; },
                        (error) => { console.error(error.stack || String(error)); process.exitCode = 1; });
