// The page's conversions, off the page's thread: the WebAssembly module and
// convert.js run here, one request at a time, so the page never waits for
// them. Cancelling ends this worker (the page makes a new one).
//
// Requests (postMessage), each answered with the same id:
//   { id, type: "read", bytes }   the converter's reader on a file's bytes:
//       { status, message, rate, channels, frames, samples (Int16Array) }
//   { id, type: "convert", job }  a conversion (see convert.js); progress as
//       { id, type: "progress", fraction }, then { file (the 8-bit WAV's
//       bytes, the codes after its 44-byte header), rounded, analysis }
// A failure answers { id, type: "error", message }.
"use strict";

// The page builds this worker from its scripts and the compiled module,
// fetched once when the page loaded, so a worker made later (after a
// cancel) needs no network. Loaded as a file of its own, it fetches them.
if (typeof createNsquant === "undefined") importScripts("nsquant_web.js", "convert.js");

let ready = null;
const WARM_UP_SECONDS = 2;

// The module, from the compiled WebAssembly.Module the page sends first
// ({ type: "init", module }); requests wait until it is ready.
function init(compiled) {
  const options = {
    print: () => {}, // the reader's console lines: the status carries the reason
    printErr: (text) => console.warn(text),
  };
  if (compiled) {
    options.instantiateWasm = (imports, receive) => {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
      return {};
    };
  }
  ready = createNsquant(options).then((M) => {
    warmUp(M);
    return M;
  });
}

// A short conversion as soon as the module is there, while the page waits
// for its first file: the engine (V8) compiles the hot functions with its
// optimizing compiler once they have run a while, and that work is done
// before a user's file comes, not during it. The workers of a page share the
// compiled module, so one warm-up serves them all.
function warmUp(M) {
  const rate = 44100;
  const frames = Math.round(WARM_UP_SECONDS * rate);
  const samples = new Int16Array(frames);
  let state = 1;
  for (let i = 0; i < frames; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    samples[i] = (state >>> 16) - 32768 >> 3;
  }
  NsquantConvert.convert(M, { rate, channels: 1, frames, int16: samples });
}

// The arrays of a result move to the page instead of being copied.
function transferables(result) {
  const buffers = new Set();
  for (const value of Object.values(result)) {
    if (ArrayBuffer.isView(value)) buffers.add(value.buffer);
  }
  if (result.analysis) buffers.add(result.analysis.sums.buffer);
  if (result.planar) for (const p of result.planar) buffers.add(p.buffer);
  return [...buffers];
}

function handle(M, request) {
  if (request.type === "read") {
    return NsquantConvert.readWav16(M, new Uint8Array(request.bytes));
  }
  if (request.type === "convert") {
    const job = request.job;
    let last = 0;
    const result = NsquantConvert.convert(M, job, (fraction) => {
      // A few progress messages a second are plenty.
      const now = Date.now();
      if (now - last < 100 && fraction < 1) return;
      last = now;
      postMessage({ id: request.id, type: "progress", fraction });
    });
    // The codes travel once, inside the file (the page reads them there).
    result.file = NsquantConvert.wavFile(M, job.rate, job.channels, result.codes);
    delete result.codes;
    // The input goes back to the page, which plays it.
    if (job.int16) result.int16 = job.int16;
    if (job.planar) result.planar = job.planar;
    return result;
  }
  if (request.type === "rows") {
    return { rows: NsquantConvert.simdRows(M), version: M.UTF8ToString(M._nsq_version()) };
  }
  throw new Error("unknown request " + request.type);
}

onmessage = async (event) => {
  const request = event.data;
  if (request.type === "init") {
    init(request.module);
    return;
  }
  if (!ready) init(null);
  let M;
  try {
    M = await ready;
  } catch (error) {
    postMessage({ id: request.id, type: "error", message: "the converter could not be loaded: " + error });
    return;
  }
  try {
    const result = handle(M, request);
    result.id = request.id;
    result.type = "done";
    postMessage(result, transferables(result));
  } catch (error) {
    postMessage({ id: request.id, type: "error", message: String(error && error.message ? error.message : error) });
  }
};
