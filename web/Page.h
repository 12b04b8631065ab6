// The line's page, built into the program: no file beside it, nothing fetched from elsewhere.
// Every text from the record reaches the page through textContent, never as markup.
#pragma once

namespace quellmark::web {

inline constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quellmark line</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; background: #f4f4f4; color: #111; }
h1 { font-size: 1.4em; margin: 0 0 .3em 0; }
h2 { font-size: 1.1em; margin: 1.2em 0 .4em 0; }
#problem { display: none; background: #d03030; color: #fff; padding: .5em 1em; }
#tiles { display: flex; flex-wrap: wrap; gap: .6em; }
.tile { width: 12em; padding: .5em; border: 1px solid #888; background: #f4f4f4; }
.tile.green { background: #40b050; color: #fff; }
.tile.red { background: #d03030; color: #fff; }
.tile.running { background: #3060c0; color: #fff; }
.tile.offline { opacity: .55; }
.tile .big { font-size: 2em; font-weight: bold; }
.tile .name { overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
table { border-collapse: collapse; background: #fff; }
td, th { border: 1px solid #ccc; padding: .2em .5em; text-align: left; font-size: .9em; }
#board td { max-width: 14em; overflow-wrap: anywhere; }
#totals span { margin-right: 1.5em; }
</style>
</head>
<body>
<form id="signout" method="post" action="/sign-out" hidden style="float: right"><button>Sign out</button></form>
<h1>Quellmark line</h1>
<div id="problem"></div>
<h2>Now</h2>
<div id="tiles"></div>
<h2>The last 24 hours</h2>
<div id="totals"><span id="green"></span><span id="red"></span><span id="median"></span><span id="gaps"></span></div>
<svg id="hours" width="720" height="140" role="img" aria-label="boards per hour"></svg>
<table id="ports"><thead><tr><th>station</th><th>port</th><th>green</th><th>red</th><th>first-pass yield</th><th>median s</th></tr></thead><tbody></tbody></table>
<h2>Orders</h2>
<table id="orders"><thead><tr><th>order</th><th>green</th><th>red</th><th>running</th><th>first-pass yield</th><th>last hour</th><th>done at this rate (UTC)</th><th>red boards by reason</th><th>report</th></tr></thead><tbody></tbody></table>
<h2>Failures</h2>
<table id="failures"><thead><tr><th>last status</th><th>jobs</th></tr></thead><tbody></tbody></table>
<h2>A board</h2>
<form id="search"><label>DeviceId <input id="device" inputmode="numeric" size="6"></label> <button>Show its history</button></form>
<table id="board"><thead><tr><th>started (UTC)</th><th>station</th><th>port</th><th>outcome</th><th>DeviceId</th><th>hw.sw</th><th>image</th><th>SHA-256</th><th>values</th><th>order</th><th>operator</th><th>last status</th></tr></thead><tbody></tbody></table>
<h2>Export</h2>
<p><a id="csv" href="/api/records.csv" download="records.csv">every row as CSV</a> (the columns of <code>quellmark-cli records --csv</code>)</p>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
function cell(tr, text) { const td = document.createElement("td"); td.textContent = text == null ? "-" : String(text); tr.appendChild(td); }
function seconds(s) { return s == null ? "-" : Number(s).toFixed(1); }
function said(problem) { const p = $("problem"); p.textContent = problem || ""; p.style.display = problem ? "block" : "none"; }
// Once "Sign out" is pressed the form's own answer leads to the sign-in; a poll that meets the
// ended session first must not start a second navigation that cuts the first short.
let leaving = false;
$("signout").addEventListener("submit", () => { leaving = true; });
async function get(url) {
  const answer = await fetch(url, { cache: "no-store" });
  // The session ended (signed out elsewhere, or a shift later): sign in again.
  if (answer.status === 401) { if (!leaving) location.href = "/sign-in"; throw new Error("sign in again"); }
  const body = await answer.json();
  if (!answer.ok) throw new Error(body.error || ("the server answered " + answer.status));
  return body;
}
function tiles(now) {
  const box = $("tiles");
  box.replaceChildren();
  for (const t of now.tiles) {
    const j = t.last || {}, outcome = t.last_outcome || j.outcome || "";
    const running = !t.offline && ["start", "update", "config", "done"].includes(t.phase);
    const div = document.createElement("div");
    div.className = "tile " + (running ? "running" : ["green", "red"].includes(outcome) ? outcome : "") + (t.offline ? " offline" : "");
    div.dataset.station = t.station; div.dataset.port = t.port;
    div.dataset.phase = t.offline ? "offline" : t.phase; div.dataset.outcome = outcome;
    const head = document.createElement("div"); head.className = "name"; head.textContent = t.station + " " + t.port; head.title = head.textContent; div.appendChild(head);
    const big = document.createElement("div"); big.className = "big";
    const id = t.device_id != null ? t.device_id : j.device_id;
    big.textContent = running ? t.phase + (t.percent != null ? " " + t.percent + "%" : "") : (id != null ? id : outcome || "idle");
    div.appendChild(big);
    const small = document.createElement("div");
    const took = t.seconds != null ? t.seconds : j.duration_s;
    small.textContent = running ? "DeviceId " + (id != null ? id : "-") + ", " + seconds(took) + " s"
      : (t.offline ? "offline; " : "") + (t.status || j.status || outcome || "no board yet") + (took != null ? " (" + seconds(took) + " s)" : "");
    div.appendChild(small);
    box.appendChild(div);
  }
}
function shift(s) {
  $("green").textContent = "green: " + s.green;
  $("red").textContent = "red: " + s.red + (s.check ? ", to check: " + s.check : "");
  $("median").textContent = "median: " + seconds(s.median_s) + " s";
  $("gaps").textContent = "identifier gaps: " + s.gap_count + (s.gaps.length ? " (" + s.gaps.join(", ") + ")" : "");
  const svg = $("hours"), ns = "http://www.w3.org/2000/svg";
  svg.replaceChildren();
  const top = Math.max(1, ...s.hours.map((h) => h.green + h.red)), w = 720 / s.hours.length;
  s.hours.forEach((h, i) => {
    let y = 120;
    for (const [n, colour] of [[h.green, "#40b050"], [h.red, "#d03030"]]) {
      const r = document.createElementNS(ns, "rect"), height = 110 * n / top;
      y -= height;
      r.setAttribute("x", i * w + 2); r.setAttribute("y", y); r.setAttribute("width", w - 4); r.setAttribute("height", height);
      r.setAttribute("fill", colour);
      const title = document.createElementNS(ns, "title"); title.textContent = h.hour + ": " + n; r.appendChild(title);
      svg.appendChild(r);
    }
    if (i % 3 === 0) {
      const t = document.createElementNS(ns, "text");
      t.setAttribute("x", i * w + 2); t.setAttribute("y", 136); t.setAttribute("font-size", "10");
      t.textContent = h.hour.substring(11, 13) + "h"; svg.appendChild(t);
    }
  });
  const ports = $("ports").tBodies[0]; ports.replaceChildren();
  for (const p of s.ports) {
    const tr = document.createElement("tr");
    cell(tr, p.station); cell(tr, p.port); cell(tr, p.green); cell(tr, p.red);
    cell(tr, p.yield == null ? "-" : (100 * p.yield).toFixed(1) + "%"); cell(tr, seconds(p.median_s));
    ports.appendChild(tr);
  }
  const failures = $("failures").tBodies[0]; failures.replaceChildren();
  for (const f of s.failures) { const tr = document.createElement("tr"); cell(tr, f.status); cell(tr, f.count); failures.appendChild(tr); }
  if (!s.failures.length) { const tr = document.createElement("tr"); cell(tr, "none in the last 24 hours"); cell(tr, 0); failures.appendChild(tr); }
}
function orders(o) {
  const body = $("orders").tBodies[0]; body.replaceChildren();
  for (const w of o.orders) {
    const tr = document.createElement("tr");
    cell(tr, w.name + (w.state === "open" ? "" : " (" + w.state + ")"));
    cell(tr, w.green + " of " + w.quantity); cell(tr, w.red); cell(tr, w.running);
    cell(tr, w.yield == null ? "-" : (100 * w.yield).toFixed(1) + "%"); cell(tr, w.last_hour);
    cell(tr, w.green >= w.quantity ? "done" : w.done_at == null ? null : w.done_at.substring(0, 16));
    cell(tr, w.reasons.map((r) => r.status + ": " + r.count).join("; ") || null);
    const td = document.createElement("td"), a = document.createElement("a");
    a.href = "/order/" + encodeURIComponent(w.name); a.textContent = "report"; td.appendChild(a); tr.appendChild(td);
    body.appendChild(tr);
  }
  if (!o.orders.length) { const tr = document.createElement("tr"); cell(tr, "no orders"); body.appendChild(tr); }
}
async function board(id) {
  const body = $("board").tBodies[0];
  body.replaceChildren();
  const b = await get("/api/board?device_id=" + encodeURIComponent(id));
  for (const j of b.jobs) {
    const values = ["baudrate", "proto", "sound_wave_speed", "sound_wave_speed_55", "addressOfProto16", "tank_height", "filter"]
      .filter((k) => j[k] != null).map((k) => k + "=" + j[k]).join(" ");
    const tr = document.createElement("tr");
    cell(tr, (j.started || "").substring(0, 19)); cell(tr, j.station); cell(tr, j.port); cell(tr, j.outcome);
    cell(tr, j.device_id + (j.device_id_state === "gap" ? " (gap)" : ""));
    cell(tr, j.hw_version == null ? null : j.hw_version + "." + j.sw_version);
    cell(tr, j.image_name); cell(tr, j.image_sha256); cell(tr, values);
    cell(tr, j.work_order || null); cell(tr, j.operator_name || null); cell(tr, j.status);
    body.appendChild(tr);
  }
  if (!b.jobs.length) { const tr = document.createElement("tr"); cell(tr, "no job touched DeviceId " + id); body.appendChild(tr); }
}
// The tiles every second; the shift's figures, which read a day of rows, every ten.
let ticks = 0;
async function refresh() {
  try { tiles(await get("/api/now")); if (ticks++ % 10 === 0) { shift(await get("/api/shift")); orders(await get("/api/orders")); } said(""); }
  catch (e) { ticks = 0; said(e.message); }
}
$("search").addEventListener("submit", (e) => {
  e.preventDefault();
  const id = $("device").value.trim();
  if (/^[0-9]{1,5}$/.test(id)) { location.hash = "board=" + id; board(id).catch((x) => said(x.message)); }
});
const asked = /board=([0-9]{1,5})/.exec(location.hash);
if (asked) { $("device").value = asked[1]; board(asked[1]).catch((x) => said(x.message)); }
refresh();
setInterval(refresh, 1000);
</script>
</body>
</html>
)html";

// The sign-in, where the page is not for everyone who reaches it. MESSAGE is replaced by one of
// the server's own fixed texts (never by anything a request brought).
inline constexpr const char* kSignInPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quellmark line: sign in</title>
<style>
body { font-family: sans-serif; margin: 3em auto; width: 22em; background: #f4f4f4; color: #111; }
h1 { font-size: 1.4em; }
#said { color: #b02020; min-height: 1.2em; }
input { width: 100%; box-sizing: border-box; margin: .3em 0 .8em 0; font-size: 1.1em; }
</style>
</head>
<body>
<h1>Quellmark line</h1>
<form method="post" action="/sign-in">
<label for="password">Password</label>
<input id="password" name="password" type="password" autocomplete="current-password" autofocus required>
<button>Sign in</button>
</form>
<p id="said">MESSAGE</p>
</body>
</html>
)html";

}  // namespace quellmark::web
