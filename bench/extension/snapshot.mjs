// Snapshot extraction on a page of 20,000 text nodes beside document.body.innerText on the same
// page in the same run (goal: at most 5×), in the page's own world and in the extension's
// isolated world where the worker injects it, and the picture ladder on a 1920×1080 capture
// (goal: within 1 s). Run by hand: node --experimental-websocket bench/extension/snapshot.mjs
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { observePage } from "../../frontend/desktop/extension/page.js";
import { observePage as judgedOneByOne } from "../../frontend/desktop/extension/test/reference_page.js";
import { attach, launch, serve } from "../../frontend/desktop/extension/test/chromium.js";

const paragraphs = Array.from({ length: 10000 }, (_, i) => `<p>Item ${i} <b>detail ${i % 97}</b></p>`);
const site = await serve({ "/big": `<!doctype html><title>big</title><body>${paragraphs.join("")}</body>` });
// A copy of the extension that may read the bench's site, for the isolated world.
const folder = mkdtempSync(join(tmpdir(), "tessaron-bench-extension-"));
cpSync(fileURLToPath(new URL("../../frontend/desktop/extension", import.meta.url)), folder, {
  recursive: true,
  filter: (src) => !/[/\\](test|window)$/.test(src),
});
const manifest = JSON.parse(readFileSync(join(folder, "manifest.json"), "utf8"));
manifest.host_permissions = ["http://127.0.0.1/*"];
writeFileSync(join(folder, "manifest.json"), JSON.stringify(manifest));
const browser = await launch([`--load-extension=${folder}`, `--disable-extensions-except=${folder}`]);
let target;
for (let i = 0; i < 100 && !target; i++) {
  target = (await browser.targets()).find((t) => t.type === "service_worker" && t.url.endsWith("/worker.js"));
  if (!target) await new Promise((r) => setTimeout(r, 100));
}
const worker = await attach(target);
for (let i = 0; i < 100; i++) {
  if (await worker.evaluate("typeof chrome === 'object' && typeof chrome.scripting === 'object'").catch(() => false)) break;
  await new Promise((r) => setTimeout(r, 100));
}
await browser.open(site.origin + "/big");
// The settling waits are the page's own clock; only the extraction after them is measured, so
// the clock is moved on at every wait and the wait itself ends at once, as a microtask (a
// message or a timeout would add the time the page stands idle between them).
await browser.evaluate(`(() => {
  const realNow = Date.now.bind(Date);
  let shift = 0;
  Date.now = () => realNow() + shift;
  window.setTimeout = (f, ms) => { shift += ms; queueMicrotask(f); return 0; };
})()`);
const nodes = await browser.evaluate(`(() => { const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT); let n = 0; while (w.nextNode()) n++; return n; })()`);
// Each read injects the function's source afresh, as the worker does, so its code starts cold.
const timeRead = (fn) =>
  browser.evaluate(`(async () => {
    const fn = ${fn.toString()};
    const t = performance.now();
    const r = await fn({ origin: location.origin, extract: { mode: "snapshot" } });
    if (r.state !== "ready") throw new Error(r.state);
    return performance.now() - t;
  })()`);
const runs = 15;
const times = { inner: [], snap: [], before: [] };
for (let i = 0; i < runs; i++) {
  times.inner.push(await browser.evaluate(`(() => { const t = performance.now(); void document.body.innerText.length; return performance.now() - t; })()`));
  times.snap.push(await timeRead(observePage));
  times.before.push(await timeRead(judgedOneByOne));
}
// The same in the isolated world, injected through chrome.scripting as the worker does; the
// clock there is the isolated world's own, moved on in the same way.
const isolated = (fn) => `async (command) => {
  const realNow = Date.now.bind(Date);
  const realTimeout = globalThis.setTimeout;
  let shift = 0;
  Date.now = () => realNow() + shift;
  globalThis.setTimeout = (f, ms) => { shift += ms; queueMicrotask(f); return 0; };
  try {
    const fn = ${fn.toString()};
    const t = performance.now();
    const r = command ? await fn(command) : void document.body.innerText.length;
    if (r && r.state !== "ready") throw new Error(r.state);
    return performance.now() - t;
  } finally {
    Date.now = realNow;
    globalThis.setTimeout = realTimeout;
  }
}`;
const timeIsolated = (fn, command) =>
  worker.evaluate(`(async () => {
    const [tab] = await chrome.tabs.query({ url: ${JSON.stringify(site.origin + "/*")} });
    const [result] = await chrome.scripting.executeScript({
      target: { tabId: tab.id },
      func: ${isolated(fn)},
      args: [${JSON.stringify(command)}],
    });
    return result.result;
  })()`);
const snapshotCommand = { origin: site.origin, extract: { mode: "snapshot" } };
const apart = { inner: [], snap: [], before: [] };
for (let i = 0; i < runs; i++) {
  apart.inner.push(await timeIsolated(() => null, null));
  apart.snap.push(await timeIsolated(observePage, snapshotCommand));
  apart.before.push(await timeIsolated(judgedOneByOne, snapshotCommand));
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const best = (a) => Math.min(...a);
console.log(`load ${loadavg().map((l) => l.toFixed(1)).join(" ")}, ${runs} runs interleaved, medians (best), text nodes ${nodes}:`);
for (const [world, t] of [["page's world", times], ["isolated world", apart]]) {
  const [inner, snap, before] = [t.inner, t.snap, t.before].map(median);
  console.log(`${world}: snapshot ${snap.toFixed(1)} ms (${best(t.snap).toFixed(1)}), innerText ${inner.toFixed(1)} ms (${best(t.inner).toFixed(1)}), ratio ${(snap / inner).toFixed(2)}× (goal ≤ 5×)`);
  console.log(`  judged element by element as before: ${before.toFixed(1)} ms (${best(t.before).toFixed(1)}), ratio ${(before / inner).toFixed(2)}×`);
}

// The ladder as the worker runs it, on a 1920×1080 picture of the page.
const ladder = await browser.evaluate(`(async () => {
  const c = new OffscreenCanvas(1920, 1080);
  const g = c.getContext("2d");
  for (let i = 0; i < 4000; i++) { g.fillStyle = "hsl(" + (i * 37 % 360) + ",60%,50%)"; g.fillRect((i * 53) % 1920, (i * 29) % 1080, 40, 12); g.fillText("text " + i, (i * 71) % 1900, (i * 13) % 1080); }
  const blob = await c.convertToBlob({ type: "image/jpeg", quality: 0.8 });
  const reader = new FileReader();
  const url = await new Promise((r) => { reader.onload = () => r(reader.result); reader.readAsDataURL(blob); });
  const t = performance.now();
  const image = await createImageBitmap(await (await fetch(url)).blob());
  let out = null;
  for (const [side, quality] of [[1024, 0.6], [1024, 0.45], [768, 0.45], [768, 0.3], [512, 0.35]]) {
    const s = Math.min(1, side / Math.max(image.width, image.height));
    const k = new OffscreenCanvas(Math.round(image.width * s), Math.round(image.height * s));
    k.getContext("2d").drawImage(image, 0, 0, k.width, k.height);
    const b = await k.convertToBlob({ type: "image/jpeg", quality });
    if (23 + 4 * Math.ceil(b.size / 3) <= 65536) { out = b.size; break; }
  }
  return { ms: performance.now() - t, bytes: out };
})()`);
console.log(`picture ladder on 1920×1080: ${ladder.ms.toFixed(1)} ms, ${ladder.bytes} bytes (goal within 1000 ms)`);
worker.close();
await browser.close();
site.close();
rmSync(folder, { recursive: true, force: true });
