// Signs in to the line's page in Debian's Chromium as a shift lead would, and prints what it saw
// as one JSON object on the last line of its output; the test judges it.
//   node sign_in.mjs URL PASSWORD SCREENSHOT
// It opens URL without a session, types a wrong password and presses Enter, then the right one,
// reads the cookies the browser keeps and what the page's own script can see of them, asks the
// API with the session, takes a screenshot, clicks "Sign out" (its answer held back past a poll
// of the page) and asks the API again.
import { chromium } from "playwright-core";

const [url, password, screenshot] = process.argv.slice(2);
const result = {};
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--no-sandbox", "--disable-gpu"],
});
const api = async (page) => (await page.request.get(new URL("/api/shift", url).href)).status();
const cookies = async (context) => (await context.cookies()).map((c) => ({
  name: c.name, httpOnly: c.httpOnly, sameSite: c.sameSite, secure: c.secure,
}));
try {
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 }, ignoreHTTPSErrors: true });
  const page = await context.newPage();
  await page.goto(url);
  result.without_session = { path: new URL(page.url()).pathname, api: await api(page) };

  await page.fill("#password", "not " + password);
  await Promise.all([page.waitForNavigation(), page.press("#password", "Enter")]);
  result.wrong = { path: new URL(page.url()).pathname, said: await page.textContent("#said"), cookies: await cookies(context) };

  await page.fill("#password", password);
  await Promise.all([page.waitForNavigation(), page.press("#password", "Enter")]);
  await page.waitForSelector("h1");
  result.signed_in = {
    path: new URL(page.url()).pathname,
    heading: await page.textContent("h1"),
    sign_out_shown: await page.isVisible("#signout button"),
    cookies: await cookies(context),
    script_sees: await page.evaluate(() => document.cookie),
    api: await api(page),
  };
  // The tiles and the shift have come in.
  await page.waitForFunction(() => document.querySelector("#green").textContent !== "");
  await page.screenshot({ path: screenshot, fullPage: true });

  // The server's answer to "Sign out" is held back a moment and a half, so the page's polls meet
  // the ended session before the browser has left the page: the page must not start a second
  // navigation that cuts the first short.
  await page.route("**/sign-out", async (route) => {
    const answer = await route.fetch({ maxRedirects: 0 });
    await new Promise((done) => setTimeout(done, 1500));
    await route.fulfill({ response: answer });
  });
  const cut = [];
  page.on("requestfailed", (r) => { if (r.isNavigationRequest()) cut.push(new URL(r.url()).pathname); });
  await Promise.all([page.waitForNavigation(), page.click("#signout button")]);
  await page.waitForLoadState("load");
  result.signed_out = { path: new URL(page.url()).pathname, api: await api(page), cookies: await cookies(context), cut };
} catch (e) {
  result.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
