// Reads an order on the line's page in Debian's Chromium as a shift lead would, and prints what
// it saw as one JSON object on its last line.
//   node order_page.mjs URL ORDER SCREENSHOT PDF
// It opens URL, waits until the orders table has ORDER's row, follows the row's report link, and
// keeps the report's count and identifiers, a screenshot of it and its print as PDF.
import { chromium } from "playwright-core";

const [url, order, screenshot, pdf] = process.argv.slice(2);
const result = {};
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 1100 } });
  await page.goto(url);
  const row = page.locator("#orders tbody tr", { hasText: order });
  await row.first().waitFor({ timeout: 30000 });
  result.row = await row.first().evaluate((r) => [...r.cells].map((c) => c.textContent));
  await row.first().getByRole("link", { name: "report" }).click();
  await page.waitForSelector("#identifiers");
  result.url = new URL(page.url()).pathname;
  result.count = await page.textContent("#count");
  result.identifiers = await page.textContent("#identifiers");
  await page.screenshot({ path: screenshot, fullPage: true });
  await page.pdf({ path: pdf, format: "A4" });
  result.pdf = true;
} catch (e) {
  result.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
