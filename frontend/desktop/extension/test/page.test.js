import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { observePage, pageFields } from "../page.js";
import { launch, serve } from "./chromium.js";

const para = (n) => "Lorem ipsum dolor sit amet. ".repeat(Math.ceil(n / 28)).slice(0, n);
const wrap = (body, title = "Fixture") => `<!doctype html><html><head><title>${title}</title></head><body>${body}</body></html>`;

const pages = {
  "/plain": wrap("<main><h1>Quarterly plan</h1><p>" + para(300) + '</p><a href="/doc?id=7#top">Plan document</a></main>'),
  "/login": wrap('<form><input type="password" name="p"></form><p>Sign in</p>'),
  "/otp": wrap('<input autocomplete="one-time-code"><p>Enter the code</p>'),
  "/hidden-login": wrap('<input type="password" style="display:none"><p>Welcome</p>'),
  "/excluded": wrap(
    '<p>shown text</p><input value="typed secret"><textarea>draft secret</textarea>' +
      '<div contenteditable="true">editable secret</div><div aria-hidden="true">aria secret</div>' +
      '<div hidden>hidden secret</div><script>var x = "script secret";</script>',
  ),
  "/long": wrap("<p>" + "é".repeat(3500) + "</p>"),
  "/list": wrap('<ol start="50"><li>Alpha</li><li>Beta <a href="/b">more</a></li></ol><ul><li>Loose</li></ul>'),
  // Each paragraph fills one 3,000-byte row exactly (its text and the space after it).
  "/many": wrap(Array.from({ length: 60 }, (_, i) => `<p>${`row ${i} `.padEnd(2999, "x")}</p>`).join("")),
  "/links": wrap(
    '<p><a href="/a?session_id=1">one</a> <a href="/b?code=2">two</a> <a href="/c?apiKey=3">three</a> ' +
      '<a href="/d?q=report">four</a> <a href="javascript:alert(1)">five</a> <a href="http://example.com/">six</a></p>',
  ),
  "/rows": wrap(
    '<ul><li class="r" id="r1"><a class="t" href="/x?id=1">First</a><time datetime="2026-01-02">Jan</time></li>' +
      '<li class="r" id="r2"><a class="t" href="/x?token=2">Second</a></li><li class="r" hidden>Third</li>' +
      '<li class="r" id="r4"><span class="t">Fourth <input value="no"></span></li></ul>',
  ),
};

let browser;
let site;
before(async () => {
  site = await serve(pages);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  site?.close();
});

const snapshot = (extra = {}) => ({ origin: site.origin, extract: { mode: "snapshot", ...extra } });
async function observe(path, command) {
  await browser.open(site.origin + path);
  return browser.run(observePage, command);
}
const texts = (answer) => answer.rows.map((r) => r.text);

test("the sign-in wall on and off the connected website", async () => {
  for (const path of ["/login", "/otp"]) {
    assert.deepEqual(await observe(path, snapshot()), { state: "needs_login" }, path);
    const elsewhere = { ...snapshot(), origin: "https://work.example.com" };
    assert.deepEqual(await observe(path, elsewhere), { state: "site_denied" }, path);
  }
  const shown = await observe("/hidden-login", snapshot());
  assert.equal(shown.state, "ready");
  // A declarative read of another website is a sign-in redirect.
  const rows = { origin: "https://work.example.com", extract: { rows: "p", limit: 1, fields: [{ name: "t", selector: "", value: "text" }] } };
  assert.deepEqual(await observe("/plain", rows), { state: "needs_login" });
});

test("snapshot rows: excluded text, long paragraphs, list numbers, links", async () => {
  const plain = await observe("/plain", snapshot());
  assert.equal(plain.state, "ready");
  assert.equal(plain.url, site.origin + "/plain");
  assert.equal(plain.title, "Fixture");
  assert.match(plain.observed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(plain.truncated, false);
  assert.equal("next_offset" in plain, false);
  assert.deepEqual(plain.rows.at(-1), { text: "Plan document", href: site.origin + "/doc?id=7" });

  const excluded = await observe("/excluded", snapshot());
  assert.deepEqual(texts(excluded), ["shown text"]);

  const long = await observe("/long", snapshot());
  assert.equal(long.rows.length, 3);
  assert.ok(long.rows.every((r) => Buffer.byteLength(r.text) <= 3000));
  assert.equal(long.rows.map((r) => r.text).join("").length, 3500);

  const list = await observe("/list", snapshot());
  assert.deepEqual(texts(list), ["50. Alpha 51. Beta more Loose", "51. more"]);

  const links = await observe("/links", snapshot());
  assert.deepEqual(
    links.rows.filter((r) => r.href).map((r) => r.href),
    [site.origin + "/d?q=report"],
  );
});

pages["/visibility"] = wrap(
  '<p>plain</p><div style="opacity:0"><p>faded</p></div>' +
    '<div style="visibility:hidden"><p style="visibility:visible">overridden</p></div>' +
    '<div style="content-visibility:hidden"><p>skipped</p></div><p style="content-visibility:hidden">self skipped</p>' +
    '<div style="display:contents"><p>inside contents</p></div><span style="display:contents">contents itself</span>' +
    '<div style="display:none"><p>undisplayed</p></div><details><summary>summary</summary><p>closed body</p></details>' +
    '<div hidden><p>hidden attribute</p></div><p style="height:0;overflow:hidden">no height</p>' +
    '<form><input name="getAttribute"><input name="hasAttributes">form text</form>',
);

test("visible text: each ancestor's style and the parent's box", async () => {
  const answer = await observe("/visibility", snapshot());
  assert.deepEqual(texts(answer), ["plain inside contents summary no height form text"]);
});

test("windows of 40 rows and 24,576 bytes with next_offset", async () => {
  const first = await observe("/many", snapshot());
  assert.ok(first.truncated);
  assert.ok(first.rows.length < 40);
  assert.ok(Buffer.byteLength(JSON.stringify(first.rows)) <= 24576);
  assert.equal(first.next_offset, first.rows.length);
  const second = await browser.run(observePage, snapshot({ offset: first.next_offset }));
  assert.equal(first.rows.length, 8);
  assert.equal(second.rows[0].text, `row 8 `.padEnd(2999, "x"));
});

test("snapshot keys and bounds", async () => {
  await browser.open(site.origin + "/plain");
  const bad = [{ limit: 3 }, { offset: 2001 }, { offset: -1 }, { offset: 1.5 }, { scroll: 0 }, { scroll: 101 }, { from: 1 }, { scroll: 2, from: 3 }];
  for (const extra of bad) {
    assert.deepEqual(await browser.run(observePage, snapshot(extra)), { state: "action_denied" }, JSON.stringify(extra));
  }
});

test("declarative reads", async () => {
  await browser.open(site.origin + "/rows");
  const fields = [
    { name: "title", selector: ".t", value: "text" },
    { name: "link", selector: ".t", value: "href" },
    { name: "row_id", selector: "", value: "id" },
    { name: "when", selector: "time", value: "datetime" },
  ];
  const answer = await browser.run(observePage, { origin: site.origin, extract: { rows: ".r", limit: 2, fields } });
  assert.equal(answer.state, "ready");
  assert.equal(answer.truncated, true);
  assert.deepEqual(answer.rows, [
    { title: "First", link: site.origin + "/x?id=1", row_id: "r1", when: "2026-01-02" },
    { title: "Second", link: null, row_id: "r2", when: null },
  ]);
  const all = await browser.run(observePage, { origin: site.origin, extract: { rows: ".r", limit: 100, fields } });
  assert.equal(all.rows.length, 3);
  assert.equal(all.rows[2].title, "Fourth");
  const refusals = [
    [{ rows: ".r", limit: 0, fields }, "action_denied"],
    [{ rows: ".r", limit: 2, fields: [{ name: "Bad", selector: "", value: "text" }] }, "action_denied"],
    [{ rows: ".r", limit: 2, fields: [{ name: "v", selector: "", value: "value" }] }, "action_denied"],
    [{ rows: ".r", limit: 2, fields, offset: 1 }, "action_denied"],
    [{ rows: "x".repeat(513), limit: 2, fields }, "action_denied"],
    [{ rows: "[[", limit: 2, fields }, "page_unavailable"],
  ];
  for (const [extract, state] of refusals) {
    assert.deepEqual(await browser.run(observePage, { origin: site.origin, extract }), { state }, JSON.stringify(extract).slice(0, 80));
  }
});

test("random pages never put an input's value into rows", async () => {
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const tags = ["div", "span", "p", "li", "a", "label", "section", "b"];
  const build = (depth) => {
    let html = "";
    for (let i = 0; i < 1 + rand(4); i++) {
      const pick = rand(10);
      if (pick < 2) html += `<input value="VALUE${rand(1000)}" type="${["text", "search", "hidden", "email"][rand(4)]}">`;
      else if (pick < 3) html += `<textarea>VALUE${rand(1000)}</textarea>`;
      else if (pick < 4) html += `<select><option>VALUE${rand(1000)}</option></select>`;
      else if (depth < 5) {
        const tag = tags[rand(tags.length)];
        html += `<${tag}${tag === "a" ? ' href="/x"' : ""}>text${rand(100)} ${build(depth + 1)}</${tag}>`;
      }
    }
    return html;
  };
  for (let i = 0; i < 8; i++) {
    pages[`/random${i}`] = wrap(build(0));
    const answer = await observe(`/random${i}`, snapshot());
    assert.equal(answer.state, "ready");
    assert.ok(!JSON.stringify(answer).includes("VALUE"), pages[`/random${i}`]);
  }
});

// ---- search fields ----

const fieldPages = {
  "/f-search": '<input type="search" aria-label="Search tickets">',
  "/f-get-q": '<form method="get"><input name="q"></form>',
  "/f-GET-q": '<form method="GET"><input name="q" placeholder="Find people"></form>',
  "/f-post-q": '<form method="post"><input name="q"></form>',
  "/f-no-method": "<form><input name=\"q\"></form>",
  "/f-action": '<form method="get" action="/Search"><input name="x"></form>',
  "/f-message": '<div role="search"><input name="message"></div>',
  "/f-subject": '<div role="search"><input name="subject"></div>',
  "/f-email": '<form method="get"><input type="search" name="q"><input name="email" value="a@b.c"></form>',
  "/f-password-form": '<form method="get"><input type="search" name="q"><input type="password"></form>',
  "/f-editable": '<div contenteditable="true"><input type="search"></div>',
  "/f-disabled": '<input type="search" disabled>',
  "/f-two": '<form method="get"><input name="q" placeholder="Plain"></form><search><input aria-label="Marked"></search>',
  "/f-camel": '<input type="search" name="cardNumber">',
};
for (const [path, body] of Object.entries(fieldPages)) pages[path] = wrap(body);

test("the one qualifying search field and its label", async () => {
  const cases = [
    ["/f-search", "Search tickets"],
    ["/f-get-q", "Search"],
    ["/f-GET-q", "Find people"],
    ["/f-post-q", null],
    ["/f-no-method", null],
    ["/f-action", "Search"],
    ["/f-message", null],
    ["/f-subject", null],
    ["/f-email", "Search"],
    ["/f-password-form", null],
    ["/f-editable", null],
    ["/f-disabled", null],
    ["/f-two", "Marked"],
    ["/f-camel", null],
  ];
  for (const [path, label] of cases) {
    await browser.open(site.origin + path);
    const list = await browser.run(pageFields, { list: true });
    assert.deepEqual(list, label === null ? [] : [{ id: "f0", label }], path);
  }
});

pages["/t-get"] = wrap('<form method="get" action="/results"><input name="q" aria-label="Search"></form>');
pages["/t-other-origin"] = wrap('<form method="get" action="https://elsewhere.example.com/s"><input name="q"></form>');
pages["/t-enter"] = wrap('<input type="search" aria-label="Find"><script>document.querySelector("input").addEventListener("keydown", (e) => { if (e.key === "Enter") document.title = "entered:" + e.target.value; })</script>');
pages["/t-setter"] = wrap(
  '<form method="get" action="/results"><input name="q"></form><script>' +
    'Object.defineProperty(document.querySelector("input"), "value", { set(v) { document.title = "page setter"; } });</script>',
);
pages["/t-shadow-open"] = wrap('<input type="search"><div id="h"></div><script>document.getElementById("h").attachShadow({mode:"open"}).innerHTML = "<input type=password>";</script>');
pages["/results"] = wrap("<p>results</p>");

test("typing and the submit rules", async () => {
  const type = (path, extra = {}) => ({
    site: site.origin,
    url: site.origin + path,
    field: "f0",
    label: "Search",
    text: "quarterly report",
    submit: true,
    ...extra,
  });
  await browser.open(site.origin + "/t-get");
  assert.deepEqual(await browser.run(pageFields, type("/t-get", { submit: false })), { state: "typed", submitted: false, field: "Search" });
  assert.equal(await browser.evaluate('document.querySelector("input").value'), "quarterly report");
  assert.deepEqual(await browser.run(pageFields, type("/t-get")), { state: "typed", submitted: true, field: "Search" });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await browser.evaluate("location.pathname + location.search"), "/results?q=quarterly+report");

  const refusals = [
    ["/t-get", { label: "Find" }],
    ["/t-get", { field: "f1" }],
    ["/t-get", { text: "" }],
    ["/t-get", { text: "x".repeat(201) }],
    ["/t-get", { site: "https://work.example.com" }],
    ["/t-get", { url: site.origin + "/other" }],
    ["/t-shadow-open", {}],
  ];
  for (const [path, extra] of refusals) {
    await browser.open(site.origin + path);
    assert.deepEqual(await browser.run(pageFields, type(path, extra)), { state: "action_denied" }, `${path} ${JSON.stringify(extra)}`);
  }

  await browser.open(site.origin + "/f-email");
  assert.deepEqual(await browser.run(pageFields, type("/f-email")), { state: "typed", submitted: false, field: "Search" });
  await browser.open(site.origin + "/t-other-origin");
  assert.equal((await browser.run(pageFields, type("/t-other-origin"))).submitted, false);
  await browser.open(site.origin + "/t-enter");
  assert.deepEqual(await browser.run(pageFields, type("/t-enter", { label: "Find" })), { state: "typed", submitted: true, field: "Find" });
  assert.equal(await browser.evaluate("document.title"), "entered:quarterly report");
  await browser.open(site.origin + "/t-setter");
  await browser.run(pageFields, type("/t-setter", { submit: false }));
  assert.equal(await browser.evaluate("document.title"), "Fixture");
  assert.equal(await browser.evaluate('HTMLInputElement.prototype.__lookupGetter__("value").call(document.querySelector("input"))'), "quarterly report");
});

test("the secret check", async () => {
  const cases = [
    ["/t-shadow-open", true],
    ["/login", true],
    ["/otp", true],
    ["/hidden-login", false],
    ["/t-get", false],
  ];
  for (const [path, secret] of cases) {
    await browser.open(site.origin + path);
    assert.equal(await browser.run(pageFields, { secretCheck: true }), secret, path);
  }
});

// ---- scrolling, already-read screens and the caps ----

const tall = (n, label) => Array.from({ length: n }, (_, i) => `<p style="height:100px;margin:0">${label} ${i}</p>`).join("");
pages["/tall"] = wrap(`<style>body{margin:0}</style>${tall(100, "para")}`);
pages["/short"] = wrap(`<style>body{margin:0}</style>${tall(20, "para")}`);
// A page that fits the window and scrolls a 400 px panel; a taller fixed overlay is no rival.
pages["/panel"] = wrap(
  '<style>body{margin:0}</style><div id="panel" style="height:400px;overflow-y:auto">' +
    tall(50, "item") +
    '</div><div style="position:fixed;top:0;right:0;width:50px;height:600px;overflow-y:scroll"><div style="height:2000px"></div></div>',
);

test("scrolling the page or its panel, from a screen, and the screens read", async () => {
  // The headless window's view is read from the page, so the expectations follow its size.
  await browser.open(site.origin + "/tall");
  const view = await browser.evaluate("document.scrollingElement.clientHeight");
  const whole = await browser.run(observePage, snapshot());
  assert.equal(whole.read_to_screens, Math.floor(10000 / view));
  assert.equal("scrolled_screens" in whole, false);
  assert.ok(whole.rows[0].text.startsWith("para 0 "));

  const two = await browser.run(observePage, snapshot({ scroll: 2 }));
  assert.equal(two.scrolled_screens, 2);
  assert.equal(two.at_end, false);
  assert.equal("covered" in two, false);
  assert.equal(await browser.evaluate("document.scrollingElement.scrollTop"), 2 * view);
  assert.ok(two.rows[0].text.startsWith("para 0 "));

  // What lies wholly above the second screen was read before.
  const after = await browser.run(observePage, snapshot({ scroll: 3, from: 2 }));
  assert.equal(after.scrolled_screens, 3);
  const first = Math.ceil((2 * view) / 100) - 1;
  assert.ok(after.rows[0].text.startsWith(`para ${first} `), after.rows[0].text.slice(0, 20));

  // Past the end: the box stops at its bottom and, with no growth for 5 s within the 8 s of
  // scrolling, is at its end. A long page runs out of those 8 s first.
  const end = await observe("/short", snapshot({ scroll: 100 }));
  assert.equal(end.scrolled_screens, Math.floor((2000 - view) / view));
  assert.equal(end.at_end, true);
  const long = await observe("/tall", snapshot({ scroll: 100 }));
  assert.equal(long.at_end, false);

  await browser.open(site.origin + "/panel");
  const panel = await browser.run(observePage, snapshot({ scroll: 2, from: 1 }));
  assert.equal(panel.scrolled_screens, 2);
  assert.equal(panel.read_to_screens, Math.floor(5000 / 400));
  assert.equal(await browser.evaluate('document.getElementById("panel").scrollTop'), 800);
  assert.ok(panel.rows[0].text.startsWith("item 3 "), panel.rows[0].text.slice(0, 20));
});

pages["/nodes-20000"] = wrap("<p>" + "<b>x</b>".repeat(20000) + "</p>");
pages["/nodes-20001"] = wrap("<p>" + "<b>x</b>".repeat(20001) + "</p>");
pages["/chars-524288"] = wrap("<p>" + "a".repeat(524288) + "</p>");
pages["/chars-524289"] = wrap("<p>" + "a".repeat(524289) + "</p>");
pages["/links-2001"] = wrap(Array.from({ length: 2001 }, (_, i) => `<a href="/l${i}">l</a>`).join(""));
pages["/field-bytes"] = wrap(`<div class="r"><span class="t">${"w".repeat(4097)}</span></div><div class="r"><span class="t">${"w".repeat(4096)}</span></div>`);
pages["/field-nodes"] = wrap(`<div class="r">${"<b>n</b>".repeat(5001)}</div>`);

test("the caps of a snapshot and of a declarative read", async () => {
  const cases = [
    ["/nodes-20000", snapshot(), "ready"],
    ["/nodes-20001", snapshot(), "capture_limit"],
    ["/chars-524288", snapshot(), "ready"],
    ["/chars-524289", snapshot(), "capture_limit"],
    ["/links-2001", snapshot(), "capture_limit"],
    ["/field-nodes", { origin: null, extract: { rows: ".r", limit: 1, fields: [{ name: "t", selector: "", value: "text" }] } }, "page_unavailable"],
    ["/field-bytes", { origin: null, extract: { rows: ".r", limit: 1, fields: [{ name: "t", selector: ".t", value: "text" }] } }, "page_unavailable"],
  ];
  for (const [path, command, state] of cases) {
    const answer = await observe(path, { ...command, origin: site.origin });
    assert.equal(answer.state, state, path);
  }
  // A value of exactly 4,096 bytes is read.
  await browser.open(site.origin + "/field-bytes");
  await browser.evaluate('document.querySelector(".r").remove()');
  const fits = await browser.run(observePage, {
    origin: site.origin,
    extract: { rows: ".r", limit: 1, fields: [{ name: "t", selector: ".t", value: "text" }] },
  });
  assert.equal(fits.state, "ready");
  assert.equal(fits.rows[0].t.length, 4096);
});
