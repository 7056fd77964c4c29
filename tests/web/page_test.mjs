// The web page in headless Chromium, as a user meets it (tests/web/run.sh
// makes the fixtures and serves the page; see there). Every check that
// fails is printed; the exit status is 1 when any did.
//
//   node page_test.mjs --url URL --fixtures DIR --expected DIR --long FILE --lossy DIR --work DIR --chromium PATH
//
// --expected holds the native program's output for each fixture the page
// must convert to the same bytes; --lossy, files of 22,050 Hz mono, 6 s,
// that the page must convert at their own rate.
import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const name of ["url", "fixtures", "expected", "long", "lossy", "work", "chromium"]) {
  if (!options[name]) {
    console.log("usage: node " + path.basename(fileURLToPath(import.meta.url)) +
                " --url URL --fixtures DIR --expected DIR --long FILE --lossy DIR --work DIR --chromium PATH");
    process.exit(2);
  }
}

let failures = 0;
function check(ok, what, detail = "") {
  console.log((ok ? "ok   " : "FAIL ") + what + (detail && !ok ? "\n     " + detail : ""));
  if (!ok) failures++;
  return ok;
}

// Frames, rate and channels of an 8-bit WAV with the converter's 44-byte header.
function wavFacts(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const channels = v.getUint16(22, true);
  return { rate: v.getUint32(24, true), channels, frames: v.getUint32(40, true) / channels };
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}

const downloads = path.join(options.work, "downloads");
fs.mkdirSync(downloads, { recursive: true });

const browser = await puppeteer.launch({
  executablePath: options.chromium,
  headless: true,
  args: [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--autoplay-policy=no-user-gesture-required",
    "--user-data-dir=" + path.join(options.work, "profile"),
  ],
});

try {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") pageErrors.push("console: " + message.text());
  });
  await page.setViewport({ width: 1100, height: 1400 });

  // Downloads land in `downloads` under their own names, as a user's would;
  // the browser says when each one is complete.
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: downloads, eventsEnabled: true });
  const started = new Map();
  const finished = new Map();
  cdp.on("Browser.downloadWillBegin", (e) => started.set(e.guid, e.suggestedFilename));
  cdp.on("Browser.downloadProgress", (e) => {
    if (e.state === "completed" || e.state === "canceled") finished.set(e.guid, e.state);
  });
  async function download(click) {
    const before = new Set(started.keys());
    await click();
    const deadline = Date.now() + 30000;
    for (;;) {
      const guid = [...started.keys()].find((g) => !before.has(g) && finished.has(g));
      if (guid) {
        if (finished.get(guid) !== "completed") throw new Error("download cancelled");
        return { name: started.get(guid), bytes: new Uint8Array(fs.readFileSync(path.join(downloads, guid))) };
      }
      if (Date.now() > deadline) throw new Error("no download within 30 s");
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  await page.goto(options.url, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 60000 });
  check(true, "the page loads and its converter starts");

  // From here on the network is off: nothing may be fetched.
  const requests = [];
  page.on("request", (request) => {
    if (/^https?:/.test(request.url())) requests.push(request.url());
  });
  await page.setOfflineMode(true);

  const settled = (names) =>
    page.waitForFunction((list) => list.every((name) => {
      const row = [...document.querySelectorAll("#list tbody tr")].filter((r) => r.dataset.file === name).pop();
      return row && ["done", "error", "cancelled"].includes(row.dataset.state);
    }), { timeout: 300000, polling: 100 }, names);
  const rowFacts = (name) => page.evaluate((n) => {
    const row = [...document.querySelectorAll("#list tbody tr")].filter((r) => r.dataset.file === n).pop();
    return row ? { state: row.dataset.state, status: row.querySelector(".status").innerText,
                   index: [...row.parentNode.children].indexOf(row) } : null;
  }, name);
  // A real click, as a user's: Chromium lets a page start several downloads
  // only from user gestures.
  const clickIn = async (index, selector) => {
    const rows = await page.$$("#list tbody tr");
    const target = await rows[index].$(selector);
    await target.click();
  };
  const upload = async (files) => {
    const input = await page.$("#files");
    await input.uploadFile(...files);
  };

  // --- Conversions through the page's file input --------------------------
  const good = fs.readdirSync(options.expected).map((f) => f.replace(/\.8b\.wav$/, ""));
  const fixtureOf = (stem) => fs.readdirSync(options.fixtures).find((f) => f.replace(/\.[^.]*$/, "") === stem);
  const goodFiles = good.map(fixtureOf);
  const bad = {
    "notes.wav": /cannot decode/,
    "nine_channels.wav": /9 channels; the converter takes 1 to 8/,
    "no_data_chunk.wav": /no data chunk among its first ten chunks/,
  };
  const all = [...goodFiles, ...Object.keys(bad)].sort();
  await upload(all.map((f) => path.join(options.fixtures, f)));
  await settled(all);

  const downloaded = []; // { index, name, bytes } of every file converted so far
  for (const file of goodFiles) {
    const facts = await rowFacts(file);
    if (!check(facts.state === "done", file + " converts", facts.state + ": " + facts.status)) continue;
    const got = await download(() => clickIn(facts.index, "a.download-link"));
    const stem = file.replace(/\.[^.]*$/, "");
    downloaded.push({ index: facts.index, name: got.name, bytes: got.bytes });
    check(got.name === stem + ".8b.wav", file + ": the download is named " + stem + ".8b.wav", got.name);
    const want = new Uint8Array(fs.readFileSync(path.join(options.expected, stem + ".8b.wav")));
    const at = firstDifference(got.bytes, want);
    check(at < 0, file + ": the downloaded bytes are the native program's",
          at < 0 ? "" : "first difference at byte " + at + " of " + want.length + " (downloaded " + got.bytes.length +
          " bytes); " + (at >= 44 ? "the audio differs" : "the header differs"));
  }
  for (const [file, reason] of Object.entries(bad)) {
    const facts = await rowFacts(file);
    check(facts.state === "error" && reason.test(facts.status), file + " is refused with its reason beside it",
          facts.state + ": " + facts.status);
  }

  // --- Lossy formats, decoded by the browser at their own rate ---------------
  const lossy = fs.readdirSync(options.lossy).sort();
  await upload(lossy.map((f) => path.join(options.lossy, f)));
  await settled(lossy);
  for (const file of lossy) {
    const facts = await rowFacts(file);
    if (!check(facts.state === "done", file + " converts", facts.state + ": " + facts.status)) continue;
    const got = await download(() => clickIn(facts.index, "a.download-link"));
    downloaded.push({ index: facts.index, name: got.name, bytes: got.bytes });
    const f = wavFacts(got.bytes);
    // 6 s at 22,050 Hz; the decoders add or trim their codec's delay.
    check(f.rate === 22050 && f.channels === 1 && Math.abs(f.frames - 132300) < 4096,
          file + ": 22,050 Hz mono, as its header says, about 6 s", JSON.stringify(f));
  }

  // --- Several at once: the ZIP holds the downloads ---------------------------
  const zip = await download(() => page.click("#zip"));
  const zipPath = path.join(options.work, "all.zip");
  fs.writeFileSync(zipPath, zip.bytes);
  const unzipped = path.join(options.work, "unzipped");
  const tested = spawnSync("python3", ["-m", "zipfile", "-t", zipPath], { encoding: "utf8" });
  const extracted = spawnSync("python3", ["-m", "zipfile", "-e", zipPath, unzipped], { encoding: "utf8" });
  if (check(tested.status === 0 && extracted.status === 0, "the ZIP passes Python's zipfile test",
            tested.stdout + tested.stderr + extracted.stderr)) {
    // In the list's order; a name met before gets " (2)", " (3)"... before .8b.wav.
    const expected = new Map();
    const seen = new Map();
    for (const d of [...downloaded].sort((a, b) => a.index - b.index)) {
      const n = (seen.get(d.name) || 0) + 1;
      seen.set(d.name, n);
      expected.set(n > 1 ? d.name.replace(/\.8b\.wav$/, " (" + n + ").8b.wav") : d.name, d.bytes);
    }
    const names = fs.readdirSync(unzipped).sort();
    check(JSON.stringify(names) === JSON.stringify([...expected.keys()].sort()),
          "the ZIP holds every converted file, a repeated name numbered", names.join(", "));
    for (const name of names) {
      const want = expected.get(name);
      check(want && firstDifference(new Uint8Array(fs.readFileSync(path.join(unzipped, name))), want) < 0,
            "the ZIP's " + name + " is the download's bytes");
    }
  }

  // --- A rate and channel change -------------------------------------------
  await page.select("#rate", "11025");
  await page.select("#channels", "mono");
  await upload([path.join(options.fixtures, "chords_44k_stereo.wav")]);
  await settled(["chords_44k_stereo.wav"]);
  {
    const facts = await rowFacts("chords_44k_stereo.wav");
    if (check(facts.state === "done", "44.1 kHz stereo to 11,025 Hz mono converts", facts.status)) {
      const got = await download(() => clickIn(facts.index, "a.download-link"));
      const f = wavFacts(got.bytes);
      // The source's duration at the new rate: 264576 * 11025 / 44100 frames.
      check(f.rate === 11025 && f.channels === 1 && f.frames === 66144 && got.bytes.length === 44 + 66144,
            "the result is 11,025 Hz mono with the source's duration", JSON.stringify(f));
    }
  }
  await page.select("#rate", "keep");
  await page.select("#channels", "keep");

  // --- The picture and the players ---------------------------------------------
  {
    const facts = await rowFacts("chords_44k_stereo.wav");
    await clickIn(facts.index, "button.show");
    const drawn = await page.evaluate(() => {
      const c = document.getElementById("spectrum");
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const colours = new Set();
      for (let i = 0; i < data.length; i += 4 * 7) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      return { colours: colours.size, summary: document.getElementById("summary").textContent };
    });
    check(drawn.colours > 5 && /masking threshold/.test(drawn.summary),
          "the noise picture is drawn with its summary", JSON.stringify(drawn));
    // A stretch dragged across the level strip redraws it for that stretch.
    const strip = await page.$("#overview");
    await strip.evaluate((e) => e.scrollIntoView({ block: "center" }));
    const box = await strip.boundingBox();
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    const summary = await page.$eval("#summary", (e) => e.textContent);
    check(/^From \d/.test(summary), "a stretch dragged on the strip is drawn on its own", summary);
    await page.click("button.version[data-version=original]");
    const pressed = await page.$$eval("button.version",
                                      (bs) => bs.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.dataset.version));
    check(JSON.stringify(pressed) === '["original"]', "the player switches to the original", JSON.stringify(pressed));
    await page.click("#play");
    await new Promise((r) => setTimeout(r, 300));
    await page.click("#play");
  }

  // --- Cancel --------------------------------------------------------------------
  await upload([options.long]);
  const longName = path.basename(options.long);
  await page.waitForFunction((name) => {
    const row = [...document.querySelectorAll("#list tbody tr")].filter((r) => r.dataset.file === name).pop();
    return row && row.dataset.state === "converting" && /converting [1-9]/.test(row.innerText);
  }, { timeout: 120000, polling: 50 }, longName);
  const cancelledAt = Date.now();
  await page.click("#cancel");
  await page.waitForFunction((name) => {
    const row = [...document.querySelectorAll("#list tbody tr")].filter((r) => r.dataset.file === name).pop();
    return row.dataset.state === "cancelled";
  }, { timeout: 5000, polling: 20 }, longName);
  check(Date.now() - cancelledAt < 2000, "cancel stops a long conversion at once",
        "took " + (Date.now() - cancelledAt) + " ms");
  const afterCancel = await rowFacts(longName);
  await new Promise((r) => setTimeout(r, 500));
  const later = await rowFacts(longName);
  check(later.status === afterCancel.status && !(await page.$eval("#progress-text", (e) => /file \d+ of/.test(e.textContent))),
        "nothing goes on converting after cancel", later.status);

  // A worker made after the cancel still converts, with the network off.
  await upload([path.join(options.fixtures, "chords_8k_mono.wav")]);
  await settled(["chords_8k_mono.wav"]);
  {
    const facts = await rowFacts("chords_8k_mono.wav");
    if (check(facts.state === "done", "a file added after cancel converts", facts.status)) {
      const got = await download(() => clickIn(facts.index, "a.download-link"));
      const want = new Uint8Array(fs.readFileSync(path.join(options.expected, "chords_8k_mono.8b.wav")));
      check(firstDifference(got.bytes, want) < 0, "...to the native program's bytes");
    }
  }

  check(requests.length === 0, "nothing was fetched once the page had loaded (network off)", requests.join(", "));
  check(pageErrors.length === 0, "no error in the page", pageErrors.join("\n     "));
} finally {
  await browser.close();
}

console.log(failures ? failures + " check(s) failed" : "all checks passed");
process.exit(failures ? 1 : 0);
