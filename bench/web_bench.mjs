// The browser's row of bench/web_bench.sh: the page's worker (worker.js,
// loaded as a file) converts a 16-bit WAV in headless Chromium twice, in a
// fresh worker for every run. The worker warms the module up when it
// starts, as it does on the page, before the user's first file; the first
// conversion may still meet functions the engine (V8) is compiling, the
// second runs on the finished code. Prints one line per run: "first SECONDS
// second SECONDS", the wall time of each conversion alone, from the request
// to the codes (the file already read, no picture).
//
//   node bench/web_bench.mjs URL CHROMIUM PROFILE_DIR FILE RUNS [SIMD_ROW]
import path from "node:path";
import { createRequire } from "node:module";
import fs from "node:fs";

const [url, chromium, profile, file, runs, simd] = process.argv.slice(2);
const require = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), "../tests/web/package.json"));
const puppeteer = require("puppeteer-core");

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile],
});
try {
  const page = await browser.newPage();
  await page.goto(url, { waitUntil: "load" });
  const bytes = fs.readFileSync(file).toString("base64");
  for (let run = 0; run < Number(runs); ++run) {
    const line = await page.evaluate(async (base64, row) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const worker = new Worker("worker.js");
      const ask = (message, transfer = []) => new Promise((resolve, reject) => {
        worker.onmessage = (e) => {
          if (e.data.type === "progress") return;
          if (e.data.type === "error") reject(new Error(e.data.message));
          else resolve(e.data);
        };
        worker.postMessage(message, transfer);
      });
      const wav = await ask({ id: 1, type: "read", bytes: data.buffer }, [data.buffer]);
      const job = { rate: wav.rate, channels: wav.channels, frames: wav.frames, int16: wav.samples, simd: row || null,
                    analyse: false };
      const times = [];
      for (let i = 0; i < 2; ++i) {
        const start = performance.now();
        // Copied, not moved: the second conversion needs the samples too.
        await ask({ id: 2 + i, type: "convert", job }, []);
        times.push(((performance.now() - start) / 1000).toFixed(3));
      }
      worker.terminate();
      return "first " + times[0] + " second " + times[1];
    }, bytes, simd || "");
    console.log(line);
  }
} finally {
  await browser.close();
}
