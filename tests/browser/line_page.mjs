// Watches the line's page in Debian's Chromium as a shift lead would, and prints what it saw as
// one JSON object on the last line of its output; the test compares that with the line's rows.
//   node line_page.mjs URL PORTS BOARDS SCREENSHOT DOWNLOAD
// It opens URL once and never reloads it, saying "opened" on a line of its own once it has; it watches the tiles until each of PORTS tiles has been
// seen in the update (with a percent) and then green, and the shift's count of green boards
// reaches BOARDS; then it searches the identifier of a green tile, downloads the export through
// the page's link into DOWNLOAD and takes a screenshot (and one while the updates run, beside it:
// NAME-live.png).
import { chromium } from "playwright-core";

const [url, ports, boards, screenshot, download] = process.argv.slice(2);
const seen = {};  // "station port" -> the tile's texts, each once, in the order they appeared
const result = { seen, reloaded: false };
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 1300 }, acceptDownloads: true });
  await page.goto(url);
  await page.evaluate(() => { window.quellmarkOpened = true; });
  console.log("opened");  // the test starts the boards now
  const deadline = Date.now() + 120000;
  const done = () => {
    const tiles = Object.values(seen);
    return tiles.length >= Number(ports) &&
      tiles.every((t) => t.some((s) => /^update [0-9]+%$/.test(s.big)) && t.some((s) => / green( |$)/.test(s.look))) &&
      result.green === Number(boards);
  };
  while (!done() && Date.now() < deadline) {
    const tiles = await page.$$eval(".tile", (all) => all.map((t) => ({
      key: t.dataset.station + " " + t.dataset.port, phase: t.dataset.phase,
      look: t.className, big: t.querySelector(".big").textContent,
    })));
    for (const t of tiles) {
      const list = (seen[t.key] = seen[t.key] || []);
      const last = list[list.length - 1];
      if (!last || last.big !== t.big || last.phase !== t.phase) list.push({ phase: t.phase, look: t.look, big: t.big });
    }
    // One picture of the page while the boards are in the middle of their updates.
    if (!result.live && tiles.length >= Number(ports) && tiles.every((t) => /^update [3-9][0-9]%$/.test(t.big))) {
      result.live = screenshot.replace(/\.png$/, "-live.png");
      await page.screenshot({ path: result.live, fullPage: true });
    }
    const green = await page.textContent("#green");
    result.green = green ? Number(green.replace(/[^0-9]/g, "")) : null;
    await page.waitForTimeout(100);
  }
  result.reloaded = !(await page.evaluate(() => window.quellmarkOpened === true));
  result.red = Number((await page.textContent("#red")).replace(/[^0-9]/g, ""));
  result.ports = await page.$$eval("#ports tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

  // A board's history, searched as a person would: its identifier typed, Enter.
  const id = await page.$eval(".tile.green .big", (b) => b.textContent);
  result.searched = id;
  await page.fill("#device", id);
  await page.press("#device", "Enter");
  await page.waitForSelector("#board tbody tr");
  result.history = await page.$$eval("#board tbody tr", (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  // The history within a window 1280 pixels wide: the page itself no wider.
  await page.setViewportSize({ width: 1280, height: 1300 });
  result.wide = await page.evaluate(() => document.documentElement.scrollWidth);
  await page.setViewportSize({ width: 1100, height: 1300 });
  // The address's #board=N changed in place (a link, the back button): the history follows it.
  await page.evaluate(() => { location.hash = "board=0"; });
  await page.waitForFunction(() => (document.querySelector("#board tbody td") || {}).textContent === "no job touched DeviceId 0");
  result.hashed = await page.inputValue("#device");

  // The export, through the page's link.
  const [file] = await Promise.all([page.waitForEvent("download"), page.click("#csv")]);
  await file.saveAs(download);
  result.problem = await page.textContent("#problem");
  await page.screenshot({ path: screenshot, fullPage: true });
} catch (e) {
  result.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
