// A picture of the page after it converted FILE: docs/web_page.png is made
// this way (tools/web_screenshot.sh).
//
//   node screenshot.mjs URL CHROMIUM PROFILE_DIR FILE OUT.png
import puppeteer from "puppeteer-core";

const [url, chromium, profile, file, out] = process.argv.slice(2);
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--user-data-dir=" + profile],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1040, height: 1200, deviceScaleFactor: 1 });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForSelector("body[data-ready]", { timeout: 60000 });
  await (await page.$("#files")).uploadFile(file);
  await page.waitForSelector("#list tbody tr[data-state=done]", { timeout: 120000 });
  await page.waitForSelector("#view:not([hidden])");
  await page.screenshot({ path: out, fullPage: true });
} finally {
  await browser.close();
}
