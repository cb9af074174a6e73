import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { observePage } from "../page.js";
import { observePage as judgedOneByOne } from "./reference_page.js";
import { launch, serve } from "./chromium.js";

// The snapshot judges whole subtrees at once where it can; on any page its answer must be the
// one that judging every text node's parent by its own styles and box gives. Generated pages mix
// what can hide text (style sheets, inline styles, attributes, excluded elements, shadow roots,
// display: contents, closed details) with what only looks different (transforms, whitespace,
// lists, links).

const wrap = (head, body) => `<!doctype html><html><head><title>Generated</title>${head}</head><body>${body}</body></html>`;

const SHEET =
  "<style>.o{opacity:0}.v{visibility:hidden}.w{visibility:visible}.n{display:none}.c{display:contents}" +
  ".k{content-visibility:hidden}.u{text-transform:uppercase}.r{color:#b00}.z{height:0;overflow:hidden}" +
  ".f{position:fixed;top:0}.q::before{content:'generated';opacity:0}@media (min-width:1px){.m{opacity:0}}" +
  "@keyframes fade{to{opacity:0}}</style>";
const CLASSES = ["o", "v", "w", "n", "c", "k", "u", "r", "z", "q", "m", ""];
const INLINE = [
  "opacity:0",
  "visibility:hidden",
  "visibility:visible",
  "display:none",
  "display:contents",
  "content-visibility:hidden",
  "color:green",
  "text-transform:lowercase",
  "white-space:pre",
  "font-size:0",
];
const WORDS = ["alpha", "Beta", "straße", "naïve", "東京", "  spaced   out  ", "\n\t", " ", "x", "ﬁne", "emoji 😀", "\u00a0nbsp\u00a0"];

// Every other page is mostly plain, with a special element here and there, so that most of it
// is judged in bulk.
function generator(seed) {
  let rich = true;
  let large = false;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    // The low bits of this generator repeat in short cycles.
    return Math.floor(seed / 65536) % n;
  };
  const pick = (list) => list[rand(list.length)];
  const text = () => `${pick(WORDS)}${rand(3) === 0 ? "" : ` w${rand(1000)}`}`;
  const attrs = () => {
    let out = "";
    const roll = rand(rich ? 20 : 120);
    if (roll === 0) out += " hidden";
    else if (roll === 1) out += ` aria-hidden="${pick(["true", "false"])}"`;
    else if (roll === 2) out += " contenteditable";
    else if (roll < 6) out += ` style="${pick(INLINE)}"`;
    if (rand(rich ? 3 : 30) === 0) out += ` class="${pick(CLASSES)}"`;
    return out;
  };
  const build = (depth) => {
    let html = "";
    for (let i = 0; i < 1 + rand(4); i++) {
      let kind = rand(24);
      if (!rich && kind >= 5 && kind <= 18 && rand(10) !== 0) kind = 19;
      if (kind < 5) html += text();
      else if (kind === 5) html += `<input value="VALUE${rand(100)}">`;
      else if (kind === 6) html += `<textarea>VALUE${rand(100)}</textarea>`;
      else if (kind === 7) html += `<select><option>VALUE${rand(100)}</option></select>`;
      else if (kind === 8) html += "<br>";
      else if (depth >= 5) html += text();
      else if (kind === 9) html += `<ol${rand(2) ? ` start="${rand(60)}"` : ""}${attrs()}><li>${build(depth + 1)}</li><li${rand(3) ? "" : ' style="list-style:none"'}>${build(depth + 1)}</li></ol>`;
      else if (kind === 10) html += `<ul><li${attrs()}>${build(depth + 1)}</li></ul>`;
      else if (kind === 11) html += `<a href="/p${rand(9)}${rand(4) === 0 ? "?code=1" : ""}"${attrs()}>${build(depth + 1)}</a>`;
      else if (kind === 12) html += `<details${rand(2) ? " open" : ""}><summary>${text()}</summary>${build(depth + 1)}</details>`;
      else if (kind === 13) html += `<x-card${attrs()}>${build(depth + 1)}</x-card>`;
      else if (kind === 14) html += `<div class="host">${build(depth + 1)}</div>`;
      else if (kind === 15) html += `<slot>${build(depth + 1)}</slot>`;
      else if (kind === 16) html += `<form${rand(2) ? ' method="get"' : ""}>${build(depth + 1)}</form>`;
      else if (kind === 17) html += `<svg width="40" height="20"><text y="15">${text()}</text></svg>`;
      else if (kind === 18) html += `<div style="animation:fade 100s">${build(depth + 1)}</div>`;
      else {
        // A main landmark would leave the rest of a large page unread.
        const tag = pick(["div", "span", "p", "section", "b", "label", large ? "div" : "main", "button", "table"]);
        const inner = tag === "table" ? `<tr><td>${build(depth + 1)}</td><td>${text()}</td></tr>` : build(depth + 1);
        html += `<${tag}${attrs()}>${inner}</${tag}>`;
      }
    }
    return html;
  };
  // Hosts get open shadow roots that restyle or hide what they hold.
  const hosts =
    "<script>for (const [i, h] of [...document.querySelectorAll('.host')].entries()) h.attachShadow({ mode: 'open' }).innerHTML = " +
    "['<slot></slot>', '<style>:host{opacity:0}</style><slot></slot>', '<style>:host{display:contents}</style><slot></slot>', " +
    "'<style>::slotted(*){visibility:hidden}</style><slot></slot>', '<b>shadow text</b>'][i % 5];</script>";
  // A page of `parts` built pieces; large ones fill several windows of rows.
  return (parts = 2) => {
    rich = !rich;
    large = parts > 2;
    let body = "";
    for (let i = 0; i < parts; i++) body += build(0);
    return wrap(rand(4) === 0 ? "" : SHEET, body + hosts);
  };
}

// Pages built to meet each way around the bulk judgement, each inside otherwise plain text.
const plain = (inner) => wrap("", `<p>before</p><div><p>one</p>${inner}<p>two</p></div><p>after</p>`);
const fixed = (styles) => ({
  "/closed-details": plain("<details><summary>shown</summary><p>folded</p></details>"),
  "/contents-by-sheet": wrap("<style>.c{display:contents}</style>", '<p>plain</p><span class="c">contents</span><p>more</p>'),
  "/visibility-override": wrap(
    "<style>.v{visibility:hidden}.w{visibility:visible}</style>",
    '<div class="v"><p class="w">overridden</p><p>hidden</p></div><p>plain</p>',
  ),
  "/inline-skipped": wrap("<style>.k{content-visibility:hidden}</style>", '<p>plain <span class="k">inline skipped</span> text</p>'),
  "/until-found": plain('<div hidden="until-found">findable</div>'),
  "/fallbacks": plain("<progress>progress text</progress><video>video text</video><canvas><p>canvas text</p></canvas><noscript>no script</noscript>"),
  "/transform": wrap("<style>p{text-transform:uppercase}</style>", "<p>straße</p><p>ﬁne</p><div style='display:none'>gone</div>"),
  // A blank node of an anchor counts towards its 240 characters, hidden or not.
  "/blank-in-link": plain(`<a href="/x"><span style="display:none">${" ".repeat(245)}</span><span>${"word ".repeat(10)}</span></a>`),
  "/nested-rule": wrap("<style>.a{ & .x{opacity:0} }</style>", '<div class="a"><p class="x">nested</p><p>plain</p></div>'),
  "/scoped-rule": wrap("<style>@scope (.s) { p { opacity: 0 } }</style>", '<div class="s"><p>scoped</p></div><p>plain</p>'),
  "/other-origin-sheet": wrap(`<link rel="stylesheet" href="${styles}/sheet.css">`, '<p class="o">faded</p><p>plain</p>'),
  "/animated": wrap(
    "<style>@keyframes fade{to{opacity:0}}.a{animation:fade 1000s steps(1, start)}</style>",
    '<p class="a">animated</p><p>plain</p>',
  ),
  "/landmarks": wrap(
    "",
    `<div role="main"><p>${"first landmark ".repeat(20)}</p></div><main><p>${"second landmark ".repeat(20)}</p></main>`,
  ),
  "/landmarks-reversed": wrap(
    "",
    `<main><p>short</p></main><section role="main"><p>${"role landmark ".repeat(20)}</p></section><main>${"late ".repeat(50)}</main>`,
  ),
  "/landmark": wrap("", `<nav>menu</nav><main><p>${"main text ".repeat(30)}</p><p style="opacity:0">faded</p></main>`),
  // Special elements without text of their own, whose holders are tested whole.
  "/icons": plain(
    "<ul>" +
      '<li><svg width="8" height="8"><circle r="4"/></svg><span>first</span> <a href="/1">open</a></li>' +
      '<li><i aria-hidden="true"></i><span class="c">second</span></li>' +
      '<li><input type="checkbox"><progress>fallback</progress><span>third</span></li>' +
      '<li><svg width="8" height="8"></svg><b style="opacity:0"></b><span style="display:contents">fourth</span></li>' +
      "</ul><style>.c{display:contents}</style>",
  ),
  // A form's named controls stand in for its own properties.
  "/named-controls": plain(
    '<form><input name="nodeType"><input name="localName"><input name="childNodes">form text<p>inside</p></form>',
  ),
  "/deep": wrap("", "<div>".repeat(600) + "deep text" + "</div>".repeat(600) + "<p>plain</p>"),
});

let browser;
let site;
let styles;
const pages = {};
before(async () => {
  styles = await serve({ "/sheet.css": ".o{opacity:0}" });
  Object.assign(pages, fixed(styles.origin));
  const next = generator(11);
  for (let i = 0; i < 60; i++) pages[`/g${i}`] = next();
  for (let i = 0; i < 6; i++) pages[`/large${i}`] = next(400);
  site = await serve(pages);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.close();
  styles?.close();
});

// The settling waits run on a moved clock, so that many pages are read in little time.
const quickClock = `(() => {
  const realNow = Date.now.bind(Date);
  let shift = 0;
  Date.now = () => realNow() + shift;
  window.setTimeout = (f, ms) => { shift += ms; queueMicrotask(f); return 0; };
})()`;
const withoutTime = ({ observed_at, ...rest }) => rest;

test("judging subtrees in bulk reads what judging each element reads", async () => {
  let taken = 0;
  let windows = 0;
  for (const path of Object.keys(pages)) {
    await browser.open(site.origin + path);
    await browser.evaluate(quickClock);
    // Every window of the page, by the offsets the answers give, and one past a window's start.
    const offsets = [0, 3];
    for (let i = 0; i < offsets.length; i++) {
      const offset = offsets[i];
      const command = { origin: site.origin, extract: { mode: "snapshot", offset } };
      const expected = withoutTime(await browser.run(judgedOneByOne, command));
      const answer = withoutTime(await browser.run(observePage, command));
      assert.deepEqual(answer, expected, `${path} offset ${offset}\n${pages[path].slice(0, 20000)}`);
      if (offset === 0) assert.equal(expected.state, "ready", path);
      if (expected.state === "ready" && offset !== 3) {
        taken += expected.rows.reduce((n, r) => n + r.text.length, 0);
        if (expected.next_offset !== undefined) {
          windows += 1;
          offsets.push(expected.next_offset);
        }
      }
    }
  }
  // The pages are not all hidden: much of their text is read, and the large ones take windows.
  assert.ok(taken > 5000, `${taken} characters`);
  assert.ok(windows >= 6, `${windows} further windows`);
});
