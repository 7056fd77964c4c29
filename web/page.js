// The page: files in, conversions in the worker (worker.js), results out as
// downloads, pictures and sound.
import { sourceFormat, readAiff, decodeAt, exactSamples, chooseChannels, resample, FALLBACK_RATE, MIN_RATE,
  MAX_RATE } from "./decode.js";
import { stretchLevels, meanAboveThreshold, drawSpectrum, drawOverview } from "./spectrum.js";
import { storedZip } from "./zip.js";

const MAX_CHANNELS = 8;
// The converter's reader refuses these as not the 16-bit PCM WAV it takes
// (not RIFF, not WAVE, not linear PCM, 8 channels or more, not 16-bit, a
// rate above 4 MHz): the browser's decoder gets them, as libsndfile gets
// them in option mode. Its other refusals (no data chunk, a read that
// failed) are a broken WAV file, whose reason is shown.
const NOT_16_BIT_WAV = new Set([5, 6, 7, 8, 9, 13]);

const $ = (id) => document.getElementById(id);

// --- The worker --------------------------------------------------------------

class Cancelled extends Error {}

// The worker's code and the compiled module, fetched once at start-up: a
// worker made after a cancel needs nothing from the network.
async function loadWorkerParts() {
  const text = async (name) => {
    const response = await fetch(name);
    if (!response.ok) throw new Error(name + ": " + response.status + " " + response.statusText);
    return response.text();
  };
  const [glue, convert, main] = await Promise.all([text("nsquant_web.js"), text("convert.js"), text("worker.js")]);
  const wasm = await fetch("nsquant_web.wasm");
  if (!wasm.ok) throw new Error("nsquant_web.wasm: " + wasm.status + " " + wasm.statusText);
  const module = await WebAssembly.compile(await wasm.arrayBuffer());
  const script = URL.createObjectURL(new Blob([glue, "\n", convert, "\n", main], { type: "text/javascript" }));
  return { script, module };
}

// Requests to worker.js; cancel() ends the worker and everything it was doing.
class Worker_ {
  constructor(parts) {
    this.parts = parts;
    this.next = 1;
    this.start();
  }

  start() {
    this.pending = new Map();
    this.worker = new Worker(this.parts.script);
    this.worker.postMessage({ type: "init", module: this.parts.module });
    this.worker.onmessage = (event) => {
      const m = event.data;
      const p = this.pending.get(m.id);
      if (!p) return;
      if (m.type === "progress") {
        if (p.progress) p.progress(m.fraction);
        return;
      }
      this.pending.delete(m.id);
      if (m.type === "error") p.reject(new Error(m.message));
      else p.resolve(m);
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.failAll(new Error("the converter stopped: " + (event.message || "an error in its worker")));
    };
  }

  failAll(error) {
    for (const p of this.pending.values()) p.reject(error);
    this.pending.clear();
  }

  request(type, fields, transfer = [], progress = null) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, progress });
      this.worker.postMessage({ id, type, ...fields }, transfer);
    });
  }

  cancel() {
    this.worker.terminate();
    this.failAll(new Cancelled("cancelled"));
    this.start();
  }
}

let worker = null;
const workerReady = loadWorkerParts().then((parts) => {
  worker = new Worker_(parts);
  return worker;
});

// --- Files -------------------------------------------------------------------

const entries = [];
let queue = [];
let running = false;
let batch = { total: 0, done: 0 };

function outputName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) + ".8b.wav";
}

function seconds(frames, rate) {
  return rate > 0 ? (frames / rate).toFixed(2) + " s" : "";
}

function describe(rate, channels, frames) {
  return rate + " Hz, " + (channels === 1 ? "mono" : channels === 2 ? "stereo" : channels + " channels") + ", " +
    seconds(frames, rate);
}

function addRow(entry) {
  const row = document.createElement("tr");
  row.dataset.file = entry.file.name;
  row.innerHTML = '<td class="name"></td><td class="source quiet"></td><td class="status"></td><td class="actions"></td>';
  row.querySelector(".name").textContent = entry.file.name;
  $("list").tBodies[0].appendChild(row);
  $("list").hidden = false;
  entry.row = row;
}

function setStatus(entry, state, text, isReason = false) {
  entry.state = state;
  entry.row.dataset.state = state;
  const cell = entry.row.querySelector(".status");
  cell.textContent = "";
  const span = document.createElement("span");
  span.textContent = text;
  if (isReason) span.className = "reason";
  cell.appendChild(span);
}

function clearResult(entry) {
  if (entry.url) URL.revokeObjectURL(entry.url);
  entry.url = null;
  entry.result = null;
  entry.row.querySelector(".actions").textContent = "";
  if (shown === entry) hideView();
}

function addFiles(files) {
  const settings = currentSettings();
  for (const file of files) {
    const entry = { file, state: "queued", result: null, url: null };
    entries.push(entry);
    addRow(entry);
    enqueue(entry, settings);
  }
  run();
}

function enqueue(entry, settings) {
  clearResult(entry);
  entry.settings = settings;
  setStatus(entry, "queued", "waiting");
  queue.push(entry);
  batch.total++;
}

function currentSettings() {
  return { rate: $("rate").value, channels: $("channels").value };
}

// --- One conversion ----------------------------------------------------------

// The file's audio as the converter will take it: { rate, channels, frames,
// int16 | planar, from } (from: how it was read).
async function sourceOf(entry) {
  if (entry.file.size === 0) throw new Error("it is empty");
  const bytes = await entry.file.arrayBuffer();
  const copy = bytes.slice(0);
  const read = await worker.request("read", { bytes: copy }, [copy]);
  if (read.status === 0) {
    return {
      rate: read.rate, channels: read.channels, frames: read.frames, int16: read.samples,
      from: "16-bit WAV, read by the converter",
    };
  }
  if (!NOT_16_BIT_WAV.has(read.status)) throw new Error(read.message);
  const aiff = readAiff(bytes);
  if (aiff) {
    return { rate: aiff.rate, channels: aiff.channels.length, frames: aiff.frames, planar: aiff.channels,
             from: "AIFF, read by this page" };
  }
  const format = sourceFormat(bytes);
  const known = format.rate >= MIN_RATE && format.rate <= MAX_RATE;
  const decoded = await decodeAt(bytes, known ? format.rate : FALLBACK_RATE);
  if (decoded.channels.length === 0) throw new Error("the file holds no audio channel");
  return {
    rate: decoded.rate, channels: decoded.channels.length, frames: decoded.frames,
    planar: known ? exactSamples(decoded.channels, format.bits) : decoded.channels,
    from: known ? "decoded by the browser"
                : "decoded by the browser at " + FALLBACK_RATE + " Hz (its rate is not in a header this page reads)",
  };
}

function planesOf(source) {
  if (source.planar) return source.planar;
  const planes = [];
  for (let c = 0; c < source.channels; ++c) {
    const p = new Float32Array(source.frames);
    for (let i = 0; i < source.frames; ++i) p[i] = source.int16[i * source.channels + c] / 32768;
    planes.push(p);
  }
  return planes;
}

// The job for the worker: the source as it is (the converter's bytes for a
// 16-bit WAV), or changed to the chosen channels and rate.
async function jobOf(source, settings) {
  const rate = settings.rate === "keep" ? source.rate : Number(settings.rate);
  const n = source.channels;
  const sameChannels = settings.channels === "keep" || (settings.channels === "stereo" && n === 2) ||
    (settings.channels !== "stereo" && n === 1);
  if (source.int16 && rate === source.rate && sameChannels) {
    return { rate, channels: n, frames: source.frames, int16: source.int16 };
  }
  let planes = chooseChannels(planesOf(source), settings.channels, MAX_CHANNELS);
  planes = await resample(planes, source.rate, rate);
  return { rate, channels: planes.length, frames: planes[0].length, planar: planes };
}

async function convertEntry(entry) {
  setStatus(entry, "reading", "reading");
  const source = await sourceOf(entry);
  entry.row.querySelector(".source").textContent = describe(source.rate, source.channels, source.frames) + "; " +
    source.from;
  const job = await jobOf(source, entry.settings);
  if (job.rate < 1) throw new Error("a sample rate of " + job.rate + " Hz");
  job.analyse = true;
  setStatus(entry, "converting", "converting 0%");
  const transfer = job.int16 ? [job.int16.buffer] : [...new Set(job.planar.map((p) => p.buffer))];
  // A plane used twice (a mono source made stereo) travels once.
  const result = await worker.request("convert", { job }, transfer, (fraction) => {
    setStatus(entry, "converting", "converting " + Math.floor(fraction * 100) + "%");
    showProgress(fraction);
  });
  return { job, result };
}

function finish(entry, job, result) {
  const blob = new Blob([result.file], { type: "audio/wav" });
  entry.url = URL.createObjectURL(blob);
  entry.outputName = outputName(entry.file.name);
  entry.result = {
    rate: job.rate, channels: job.channels, frames: job.frames, file: result.file,
    codes: result.file.subarray(44, 44 + job.frames * job.channels),
    rounded: result.rounded, analysis: result.analysis, int16: result.int16, planar: result.planar,
  };
  setStatus(entry, "done", describe(job.rate, job.channels, job.frames) + ", 8-bit, " +
    result.file.length.toLocaleString("en") + " bytes");
  const actions = entry.row.querySelector(".actions");
  const link = document.createElement("a");
  link.href = entry.url;
  link.download = entry.outputName;
  link.className = "download-link";
  link.textContent = "Download";
  const show = document.createElement("button");
  show.textContent = "Show";
  show.className = "show";
  show.onclick = () => showEntry(entry);
  actions.append(link, " ", show);
}

async function run() {
  if (running) return;
  running = true;
  $("cancel").disabled = false;
  $("again").disabled = true;
  while (queue.length) {
    const entry = queue.shift();
    showProgress(0);
    try {
      await workerReady;
      const { job, result } = await convertEntry(entry);
      finish(entry, job, result);
      if (!shown) showEntry(entry);
    } catch (error) {
      if (error instanceof Cancelled) {
        setStatus(entry, "cancelled", "cancelled", true);
      } else {
        setStatus(entry, "error", String(error.message || error), true);
      }
    }
    batch.done++;
  }
  running = false;
  $("cancel").disabled = true;
  $("again").disabled = entries.length === 0;
  showProgress(0);
  updateZip();
}

function showProgress(fraction) {
  const total = Math.max(1, batch.total);
  const done = Math.min(total, batch.done + (running ? fraction : 0));
  $("progress").value = done / total;
  const failed = entries.filter((e) => e.state === "error").length;
  const converted = entries.filter((e) => e.state === "done").length;
  $("progress-text").textContent = running
    ? "file " + Math.min(batch.done + 1, batch.total) + " of " + batch.total
    : converted + " converted" + (failed ? ", " + failed + " refused" : "");
  if (!running) {
    batch = { total: 0, done: 0 };
    $("progress").value = converted ? 1 : 0;
  }
}

$("cancel").onclick = () => {
  for (const entry of queue) setStatus(entry, "cancelled", "cancelled", true);
  batch.done += queue.length;
  queue = [];
  if (worker) worker.cancel();
};

$("again").onclick = () => {
  const settings = currentSettings();
  for (const entry of entries) enqueue(entry, settings);
  run();
};

function updateZip() {
  const done = entries.filter((e) => e.state === "done");
  $("zip-line").hidden = done.length < 2;
}

$("zip").onclick = () => {
  const used = new Map();
  const files = entries.filter((e) => e.state === "done").map((e) => {
    // Two sources with one stem (a.wav and a.flac) get a.8b.wav and a (2).8b.wav.
    let name = e.outputName;
    const n = (used.get(name) || 0) + 1;
    used.set(name, n);
    if (n > 1) name = name.replace(/\.8b\.wav$/, " (" + n + ").8b.wav");
    return { name, bytes: e.result.file };
  });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(storedZip(files));
  link.download = "nsquant-8bit.zip";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
};

// --- Dropping and picking ------------------------------------------------------

const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  addFiles([...event.dataTransfer.files]);
});
// A file dropped beside the zone would open in the tab, leaving the page.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());
$("files").addEventListener("change", (event) => {
  addFiles([...event.target.files]);
  event.target.value = "";
});

// --- The picture and the sound -----------------------------------------------

let shown = null;
let selection = null; // [from, to] seconds, or null for the whole file

const player = {
  context: null,
  buffers: null, // { original, rounded, shaped }
  nodes: null, // { version: { source, gain } }
  version: "shaped",
  offset: 0, // seconds into the file where playing started, or where it stands
  startedAt: 0,
  playing: false,
};

function audioBuffers(entry) {
  const r = entry.result;
  if (r.rate < MIN_RATE || r.rate > MAX_RATE) return null;
  const make = (fill) => {
    const buffer = new AudioBuffer({ length: Math.max(1, r.frames), numberOfChannels: r.channels, sampleRate: r.rate });
    for (let c = 0; c < r.channels; ++c) {
      const data = buffer.getChannelData(c);
      fill(data, c);
    }
    return buffer;
  };
  const fromCodes = (codes) => (data, c) => {
    for (let i = 0; i < r.frames; ++i) data[i] = (codes[i * r.channels + c] - 128) / 128;
  };
  return {
    original: make((data, c) => {
      if (r.int16) for (let i = 0; i < r.frames; ++i) data[i] = r.int16[i * r.channels + c] / 32768;
      else data.set(r.planar[c].subarray(0, r.frames));
    }),
    rounded: make(fromCodes(r.rounded)),
    shaped: make(fromCodes(r.codes)),
  };
}

function position() {
  if (!player.playing) return player.offset;
  return player.offset + (player.context.currentTime - player.startedAt);
}

function stop() {
  if (player.nodes) {
    for (const n of Object.values(player.nodes)) {
      n.source.onended = null;
      n.source.stop();
      n.source.disconnect();
    }
  }
  player.nodes = null;
  if (player.playing) player.offset = position();
  player.playing = false;
  $("play").textContent = "Play";
}

// All three start together, only the chosen one audible: switching moves
// nothing but the gains, so the three stay at the same sample.
function play(from) {
  stop();
  if (!player.buffers) return;
  if (!player.context) player.context = new AudioContext();
  const context = player.context;
  if (context.state === "suspended") context.resume();
  const duration = player.buffers.shaped.duration;
  if (from >= duration) from = 0;
  const when = context.currentTime + 0.05;
  player.nodes = {};
  for (const [version, buffer] of Object.entries(player.buffers)) {
    const source = context.createBufferSource();
    source.buffer = buffer;
    const gain = context.createGain();
    gain.gain.value = version === player.version ? 1 : 0;
    source.connect(gain).connect(context.destination);
    source.start(when, from);
    player.nodes[version] = { source, gain };
  }
  player.nodes.shaped.source.onended = () => {
    player.playing = false;
    player.offset = 0;
    player.nodes = null;
    $("play").textContent = "Play";
    tick();
  };
  player.offset = from;
  player.startedAt = when;
  player.playing = true;
  $("play").textContent = "Pause";
  requestAnimationFrame(animate);
}

function choose(version) {
  player.version = version;
  for (const b of document.querySelectorAll(".version")) b.setAttribute("aria-pressed", String(b.dataset.version === version));
  if (player.nodes) {
    const t = player.context.currentTime;
    for (const [v, n] of Object.entries(player.nodes)) {
      n.gain.gain.setTargetAtTime(v === version ? 1 : 0, t, 0.004);
    }
  }
}

for (const b of document.querySelectorAll(".version")) b.onclick = () => choose(b.dataset.version);
$("play").onclick = () => (player.playing ? stop() : play(Math.max(0, position())));

function formatTime(t) {
  const m = Math.floor(t / 60);
  const s = t - 60 * m;
  return m + ":" + (s < 10 ? "0" : "") + s.toFixed(2);
}

function tick() {
  if (!shown) return;
  const r = shown.result;
  const duration = r.frames / r.rate;
  $("time").textContent = player.buffers ? formatTime(Math.min(position(), duration)) + " / " + formatTime(duration)
                                         : "playback needs a rate of " + MIN_RATE + " Hz or more";
  drawOverview($("overview"), r.analysis, r.channels, selection, player.buffers ? Math.min(position(), duration) : null);
}

function animate() {
  tick();
  if (player.playing) requestAnimationFrame(animate);
}

function drawPicture() {
  const r = shown.result;
  const a = r.analysis;
  if (!a || a.segments === 0) {
    $("summary").textContent = "No audio to draw.";
    return;
  }
  const blocksPerSecond = a.rate / 64;
  let from = 0;
  let to = a.segments;
  if (selection) {
    from = Math.floor((selection[0] * blocksPerSecond) / a.segmentBlocks);
    to = Math.ceil((selection[1] * blocksPerSecond) / a.segmentBlocks);
  }
  const levels = stretchLevels(a, r.channels, from, to);
  drawSpectrum($("spectrum"), levels);
  const shaped = meanAboveThreshold(levels, levels.shaped);
  const rounded = meanAboveThreshold(levels, levels.rounded);
  const band = a.rate / 2 > 15600 ? "the bins up to 15.6 kHz" : "the whole band";
  const side = (db) => Math.abs(db).toFixed(1) + " dB " + (db <= 0 ? "below" : "above");
  $("summary").textContent = (selection ? "From " + levels.seconds[0].toFixed(2) + " s to " +
    levels.seconds[1].toFixed(2) + " s" : "Whole file") + ": nsquant's error lies " + side(shaped) +
    " the masking threshold, plain rounding's " + side(rounded) + " it (the mean over " + band + ").";
}

function showEntry(entry) {
  stop();
  if (shown && shown.row) shown.row.classList.remove("shown");
  shown = entry;
  selection = null;
  entry.row.classList.add("shown");
  $("view").hidden = false;
  $("view-title").textContent = entry.outputName;
  player.buffers = audioBuffers(entry);
  player.offset = 0;
  for (const b of document.querySelectorAll(".player button")) b.disabled = !player.buffers;
  drawPicture();
  tick();
}

function hideView() {
  stop();
  if (shown && shown.row) shown.row.classList.remove("shown");
  shown = null;
  player.buffers = null;
  $("view").hidden = true;
}

$("whole").onclick = () => {
  selection = null;
  drawPicture();
  tick();
};

// Dragging across the strip chooses a stretch; a click plays from there.
(() => {
  const canvas = $("overview");
  let downAt = null;
  const timeAt = (event) => {
    const r = shown.result;
    const box = canvas.getBoundingClientRect();
    const fraction = Math.max(0, Math.min(1, (event.clientX - box.left) / box.width));
    return fraction * (r.analysis.blocks * 64) / r.rate;
  };
  canvas.addEventListener("pointerdown", (event) => {
    if (!shown) return;
    downAt = { x: event.clientX, t: timeAt(event) };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener("pointermove", (event) => {
    if (!downAt || Math.abs(event.clientX - downAt.x) < 4) return;
    const t = timeAt(event);
    selection = [Math.min(downAt.t, t), Math.max(downAt.t, t)];
    tick();
  });
  canvas.addEventListener("pointerup", (event) => {
    if (!downAt) return;
    if (Math.abs(event.clientX - downAt.x) < 4) {
      if (player.playing) play(downAt.t);
      else player.offset = downAt.t;
      tick();
    } else {
      drawPicture();
    }
    downAt = null;
  });
})();

window.addEventListener("resize", () => {
  if (shown) {
    drawPicture();
    tick();
  }
});

// --- Start-up ------------------------------------------------------------------

workerReady.then((w) => w.request("rows", {})).then(
  (m) => {
    const row = m.rows[m.rows.length - 1];
    $("footer").textContent = "nsquant " + m.version + ", WebAssembly" +
      (row === "sse2" ? " with 128-bit SIMD" : "") + ". Nothing is uploaded: the files stay in this page.";
    document.body.dataset.ready = "true";
  },
  (error) => {
    $("footer").textContent = "The converter could not be loaded: " + error.message;
    $("footer").className = "reason";
  });
