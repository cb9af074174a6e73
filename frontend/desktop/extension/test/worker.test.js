import { test } from "node:test";
import assert from "node:assert/strict";
import { FakeBrowser, startWorker, settle } from "./fake_browser.js";

const SITE = "https://work.example.com";
const DAY = 24 * 3600 * 1000;

// A desktop signed in to one company: it confirms every hello and every Stop.
function desktop({ scope = "company-a", version = 2, stopBrowser = "revoked", hold = false } = {}) {
  let n = 0;
  return (port, frame) => {
    switch (frame.type) {
      case "hello":
        if (hold) return;
        n += 1;
        port.reply({
          type: "connected",
          body: {
            owner_scope: scope,
            source_id: frame.grant.source_id || `source-${frame.grant.origin}-${n}`,
            ...(version === 2 ? { observation_version: 2 } : {}),
          },
        });
        break;
      case "poll":
        break;
      case "stop":
        port.reply({ type: "revoked" });
        break;
      case "stop_browser":
        port.reply({ type: stopBrowser });
        break;
      case "control":
        port.reply({ type: "connected", body: { owner_scope: scope } });
        break;
      default:
        break;
    }
  };
}

function siteTab(browser, origin = SITE) {
  const w = { id: browser.nextID++, type: "normal", state: "normal" };
  browser.windows.set(w.id, w);
  return browser.addTab(w.id, origin + "/inbox", true);
}

async function connect(browser, origin = SITE) {
  const tab = siteTab(browser, origin);
  const answer = await browser.send({ type: "connect", tabID: tab.id, origin, requestPermission: true });
  await settle();
  return answer;
}

function owed(browser) {
  return browser.local.stopOwed || [];
}

test("connects, polls with the version the desktop knows, and shows the badge", async () => {
  for (const version of [2, 0]) {
    const b = new FakeBrowser();
    b.desktop = desktop({ version });
    await startWorker(b);
    assert.deepEqual(await connect(b), { state: "connected", origin: SITE });
    const [hello] = b.framesOfType("hello");
    assert.equal("observation_version" in hello.grant, false);
    assert.equal(hello.grant.owner_scope, "");
    const [poll] = b.framesOfType("poll");
    assert.equal(poll.grant.owner_scope, "company-a");
    assert.equal(poll.grant.observation_version, version === 2 ? 2 : undefined);
    assert.deepEqual(b.badge, { text: "ON", background: "#0f766e", color: "#ffffff" });
    const status = await b.send({ type: "status" });
    assert.deepEqual(status, {
      state: "connected",
      origin: SITE,
      allow_all: false,
      stop_owed: false,
      connected_sites: [SITE],
    });
    // The working tab is in an unfocused window of the extension's own.
    const tab = b.tabs.get(b.session.grants[0].tabID);
    assert.equal(b.windows.get(tab.windowId).focused, false);
    assert.equal(b.session.researchWindowID, tab.windowId);
  }
});

test("bad origins and senders other than the popup", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  const tab = siteTab(b);
  for (const origin of ["http://work.example.com", "https://u:p@work.example.com", SITE + "/path", "", "ftp://x"]) {
    assert.deepEqual(await b.send({ type: "connect", tabID: tab.id, origin }), { state: "site_denied" }, origin);
  }
  // A tab of another website is refused even with the permission held.
  b.held.add("https://other.example.com/*");
  const other = siteTab(b, "https://other.example.com");
  assert.deepEqual(await b.send({ type: "connect", tabID: other.id, origin: SITE }), { state: "site_denied" });
  b.grantOnRequest = false;
  assert.deepEqual(await b.send({ type: "connect", tabID: tab.id, origin: SITE, requestPermission: true }), {
    state: "permission_denied",
  });
  assert.deepEqual(await b.send({ type: "what" }), { state: "action_denied" });
  const api = b.current.runtime;
  for (const sender of [
    { id: "another-extension", url: api.getURL("popup.html") },
    { id: api.id, url: api.getURL("popup.html?x") },
    { id: api.id, url: SITE + "/" },
    undefined,
  ]) {
    const fired = b.current.runtime.onMessage.fire({ type: "status" }, sender, () => assert.fail("answered"));
    assert.deepEqual(fired, [false]);
  }
  assert.equal(b.ports.length, 0);
});

test("the desktop not running: desktop_unavailable, no connection and no tab left", async () => {
  const b = new FakeBrowser();
  await startWorker(b);
  const before = b.tabs.size;
  assert.deepEqual(await connect(b), { state: "desktop_unavailable" });
  assert.equal(b.tabs.size, before + 1); // only the website's own tab
  assert.equal(b.session.grants, undefined);
  assert.equal(b.badge.text, "");
});

test("the 33rd website is refused while a remembered one is accepted", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  for (let i = 0; i < 32; i++) {
    assert.equal((await connect(b, `https://site${i}.example.com`)).state, "connected");
  }
  assert.deepEqual(await connect(b, "https://site32.example.com"), { state: "action_denied" });
  assert.deepEqual(await connect(b, "https://site5.example.com"), {
    state: "connected",
    origin: "https://site5.example.com",
  });
  // Reconnecting keeps the grant id and the backend source.
  const grants = b.session.grants.filter((g) => g.origin === "https://site5.example.com");
  assert.equal(grants.length, 1);
  assert.equal(b.local.reconnectGrants.length, 32);
});

test("a Stop during a connect leaves no connection and no tab", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop({ hold: true });
  await startWorker(b);
  const tab = siteTab(b);
  const connecting = b.send({ type: "connect", tabID: tab.id, origin: SITE, requestPermission: true });
  await settle();
  assert.equal(b.badge.text, "…");
  const stop = await b.send({ type: "stop" });
  assert.deepEqual(stop, { state: "disconnected", allow_all: false, stop_owed: false, connected_sites: [] });
  assert.deepEqual(await connecting, { state: "desktop_unavailable" });
  await settle();
  assert.deepEqual([...b.tabs.keys()], [tab.id]);
  assert.equal(b.session.grants, undefined);
  assert.equal(b.badge.text, "");
  assert.ok(b.ports.every((p) => p.gone));

  // A Stop before the attempt reaches the desktop makes it stale.
  const b2 = new FakeBrowser();
  b2.desktop = desktop();
  await startWorker(b2);
  const tab2 = siteTab(b2);
  const early = b2.send({ type: "connect", tabID: tab2.id, origin: SITE, requestPermission: true });
  await b2.send({ type: "stop" });
  assert.deepEqual(await early, { state: "disconnected" });
  await settle();
  assert.deepEqual([...b2.tabs.keys()], [tab2.id]);
});

test("revoked forgets the website, yet a later Stop still names its source", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  await connect(b);
  const sourceID = b.local.reconnectGrants[0].source_id;
  b.ports[0].reply({ type: "revoked" });
  await settle();
  assert.equal(b.local.reconnectGrants, undefined);
  assert.deepEqual(b.local.endedSources, [{ source_id: sourceID, owner_scope: "company-a" }]);
  assert.equal((await b.send({ type: "status" })).state, "disconnected");
  await b.send({ type: "stop" });
  const [frame] = b.framesOfType("stop_browser");
  assert.deepEqual(frame.body, { owner_scope: "company-a", source_ids: [sourceID] });
  assert.equal(b.local.endedSources, undefined);
  assert.equal(b.local.stopOwed, undefined);
});

test("an owed Stop survives a restart, is retried each minute, settles on revoked", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  await connect(b);
  const sourceID = b.local.reconnectGrants[0].source_id;
  b.desktop = (port) => port.hangUp(); // the desktop has gone
  const stop = await b.send({ type: "stop" });
  assert.equal(stop.stop_owed, true);
  // Access ended locally at once: the site port got its stop frame, the tab is gone.
  assert.equal(b.framesOfType("stop").length, 1);
  assert.equal(b.session.grants, undefined);
  assert.deepEqual(owed(b).map((e) => e.source_ids), [[sourceID]]);

  await startWorker(b); // the browser ended the worker
  assert.equal(owed(b).length, 1);
  assert.equal((await b.send({ type: "status" })).stop_owed, true);
  b.desktop = desktop({ stopBrowser: "stopped" }); // another company's desktop
  b.fireAlarm();
  await settle();
  assert.equal(owed(b).length, 1);
  b.desktop = desktop();
  b.fireAlarm();
  await settle();
  assert.equal(b.local.stopOwed, undefined);
  assert.equal((await b.send({ type: "status" })).stop_owed, false);
  assert.equal(b.framesOfType("stop_browser").length, 4); // at the Stop, start, two alarms
});

test("an owed Stop older than seven days is dropped unsent", async () => {
  const b = new FakeBrowser();
  const at = Date.now();
  b.local.stopOwed = [
    { owner_scope: "company-a", source_ids: ["old"], at: at - 7 * DAY - 1 },
    { owner_scope: "company-a", source_ids: ["young"], at: at - 6 * DAY },
  ];
  await startWorker(b);
  assert.deepEqual(owed(b).map((e) => e.source_ids), [["young"]]);
  assert.deepEqual(b.framesOfType("stop_browser").map((f) => f.body.source_ids), [["young"]]);
});

test("264 owed sources are owed and settled as two entries of at most 256", async () => {
  const b = new FakeBrowser();
  const ids = Array.from({ length: 264 }, (_, i) => `source-${i}`);
  b.local.endedSources = ids.slice(0, 200).map((id) => ({ source_id: id, owner_scope: "company-a" }));
  // 32 remembered websites and 32 other connected ones (restored, portless: no desktop yet).
  const record = (id, i) => ({
    id: `grant-${i}`,
    instance: "instance-1",
    origin: `https://r${i}.example.com`,
    owner_scope: "company-a",
    source_id: id,
    browser_name: "Chrome",
  });
  b.local.instance = "instance-1";
  b.local.reconnectGrants = ids.slice(200, 232).map(record);
  b.session.grants = ids.slice(232).map((id, i) => ({
    ...record(id, 100 + i),
    tabID: b.addTab(1, `https://r${100 + i}.example.com/`, false).id,
  }));
  await startWorker(b);
  await b.send({ type: "stop" });
  assert.deepEqual(owed(b).map((e) => e.source_ids.length), [256, 8]);
  assert.deepEqual(new Set(owed(b).flatMap((e) => e.source_ids)), new Set(ids));

  // The desktop takes the first part and not yet the second: only that part stays owed.
  let n = 0;
  b.desktop = (port, frame) => {
    if (frame.type === "stop_browser") port.reply({ type: n++ === 0 ? "revoked" : "stopped" });
  };
  b.fireAlarm();
  await settle();
  assert.deepEqual(owed(b).map((e) => e.source_ids.length), [8]);
  const sizes = b.framesOfType("stop_browser").map((f) => f.body.source_ids.length);
  assert.ok(sizes.every((s) => s <= 256));

  // An entry stored whole by an older copy is split when it is settled.
  const b2 = new FakeBrowser();
  b2.local.stopOwed = [{ owner_scope: "company-a", source_ids: ids, at: Date.now() }];
  await startWorker(b2);
  assert.deepEqual(owed(b2).map((e) => e.source_ids.length), [256, 8]);
});

test("a company change ends everything and owes nothing", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  await connect(b);
  b.held.add("https://*/*");
  assert.deepEqual(await b.send({ type: "allow_all", requestPermission: true }), {
    state: "allowed",
    allow_all: true,
  });
  await settle();
  assert.deepEqual(b.local.allowAllSites, { owner_scope: "company-a" });
  // The desktop is now signed in to another company.
  b.desktop = desktop({ scope: "company-b" });
  const answer = await connect(b, "https://second.example.com");
  assert.deepEqual(answer, { state: "company_changed" });
  await settle();
  assert.equal(b.local.allowAllSites, undefined);
  assert.equal(b.local.stopOwed, undefined);
  assert.equal(b.session.grants, undefined);
  assert.equal(b.local.reconnectGrants, undefined);
  const stops = b.framesOfType("stop");
  assert.deepEqual(stops, [{ type: "stop", body: { closed: true } }]);
  assert.equal(b.framesOfType("stop_browser").length, 0);
  const status = await b.send({ type: "status" });
  assert.equal(status.allow_all, false);
  assert.equal(status.stop_owed, false);
});

test("restored grants of another instance or a closed tab are dropped", async () => {
  const b = new FakeBrowser();
  b.local.instance = "instance-1";
  b.local.reconnectGrant = {
    id: "g-old",
    instance: "instance-1",
    origin: "https://remembered.example.com",
    owner_scope: "company-a",
    source_id: "s-old",
  };
  const w = { id: 7, type: "normal", state: "normal" };
  b.windows.set(7, w);
  const open = b.addTab(7, "https://kept.example.com/", false);
  const grant = (origin, instance, tabID) => ({
    id: `g-${origin}`,
    instance,
    origin,
    tabID,
    owner_scope: "company-a",
    source_id: `s-${origin}`,
    browser_name: "Chrome",
  });
  b.session.grants = [
    grant("https://kept.example.com", "instance-1", open.id),
    grant("https://other-profile.example.com", "instance-2", open.id),
    grant("https://closed.example.com", "instance-1", 999),
    grant("https://text-tab.example.com", "instance-1", String(open.id)),
  ];
  b.session.researchWindowID = 7;
  b.desktop = desktop();
  await startWorker(b);
  assert.deepEqual(b.session.grants.map((g) => g.origin), ["https://kept.example.com"]);
  assert.equal(b.local.reconnectGrant, undefined);
  assert.deepEqual(b.local.reconnectGrants.map((r) => r.id).sort(), ["g-https://kept.example.com", "g-old"]);
  const status = await b.send({ type: "status" });
  assert.deepEqual(status.connected_sites, ["https://kept.example.com"]);
  assert.deepEqual(b.alarms, [{ name: "tessaron-browser-reconnect", periodInMinutes: 1 }]);
});

test("a lost port keeps a connection with an owner scope until the alarm restarts it", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  await connect(b);
  b.ports[0].hangUp();
  await settle();
  assert.equal((await b.send({ type: "status" })).state, "desktop_unavailable");
  assert.equal(b.badge.text, "…");
  b.fireAlarm();
  await settle();
  assert.equal((await b.send({ type: "status" })).state, "connected");
  const hellos = b.framesOfType("hello");
  assert.equal(hellos[1].grant.id, hellos[0].grant.id);
  assert.equal(hellos[1].grant.source_id, b.local.reconnectGrants[0].source_id);
});

test("a closed working tab or a removed permission ends the connection with the closed stop", async () => {
  for (const how of ["tab", "permission"]) {
    const b = new FakeBrowser();
    b.desktop = desktop();
    await startWorker(b);
    await connect(b);
    if (how === "tab") b.closeTab(b.session.grants[0].tabID);
    else {
      b.held.delete(SITE + "/*");
      b.current.permissions.onRemoved.fire({ origins: [SITE + "/*"] });
    }
    await settle();
    assert.deepEqual(b.framesOfType("stop"), [{ type: "stop", body: { closed: true } }], how);
    assert.equal(b.session.grants, undefined, how);
    assert.equal(b.local.endedSources.length, 1, how);
  }
});

test("commands run one after the other and answer with the grant", async () => {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  await connect(b);
  const port = b.ports[0];
  port.reply({ type: "command", id: "c1", body: { op: "observe" } });
  port.reply({ type: "command", id: "c2", body: { op: "observe" } });
  await settle();
  const results = b.framesOfType("result");
  assert.deepEqual(results.map((r) => r.id), ["c1", "c2"]);
  assert.equal(results[0].grant.observation_version, 2);
  assert.equal(typeof results[0].body.state, "string");
});

test("allow-all: the control channel opens allowed websites", async () => {
  const b = new FakeBrowser();
  const control = desktop();
  b.desktop = control;
  await startWorker(b);
  b.grantOnRequest = false;
  assert.deepEqual(await b.send({ type: "allow_all", requestPermission: true }), { state: "permission_denied" });
  b.held.add("https://*/*");
  assert.deepEqual(await b.send({ type: "allow_all" }), { state: "allowed", allow_all: true });
  await settle();
  const [port] = b.ports;
  assert.deepEqual(port.sent[0].body.browser_name, "Chrome");
  assert.deepEqual(port.sent.map((f) => f.type), ["control", "control_poll"]);
  b.held.add("https://open.example.com/*");
  port.reply({ type: "command", id: "k1", body: { op: "open_site", origin: "https://open.example.com" } });
  port.reply({ type: "command", id: "k2", body: { op: "open_site", origin: "https://nope.example.com" } });
  port.reply({ type: "command", id: "k3", body: { op: "close_site", origin: "https://open.example.com" } });
  await settle(40);
  const results = Object.fromEntries(
    port.sent.filter((f) => f.type === "control_result").map((f) => [f.id, f.body]),
  );
  assert.deepEqual(results, {
    k1: { state: "connected", origin: "https://open.example.com" },
    k2: { state: "site_denied" },
    k3: { state: "action_denied" },
  });
  const status = await b.send({ type: "status" });
  assert.equal(status.allow_all, true);
  assert.deepEqual(status.connected_sites, ["https://open.example.com"]);
  // Allow-all comes back after a restart while "https://*/*" is held.
  const before = b.ports.length;
  await startWorker(b);
  assert.equal((await b.send({ type: "status" })).allow_all, true);
  assert.equal(b.ports.slice(before).filter((p) => p.sent[0]?.type === "control").length, 1);
});

// ---- commands ----

async function connectedSite() {
  const b = new FakeBrowser();
  b.desktop = desktop();
  await startWorker(b);
  await connect(b);
  const grant = b.session.grants[0];
  const port = b.ports[0];
  const run = async (body) => {
    const id = `c${Math.random()}`;
    port.reply({ type: "command", id, body: { grant_id: grant.id, origin: SITE, ...body } });
    for (let i = 0; i < 500; i++) {
      await new Promise((r) => setTimeout(r, 20));
      const result = port.sent.find((f) => f.type === "result" && f.id === id);
      if (result) return result.body;
    }
    throw new Error("no result");
  };
  return { b, grant, run };
}

test("observe refuses fragments and secret-looking query names without opening them", async () => {
  const { b, run } = await connectedSite();
  for (const url of [
    SITE + "/page#part",
    SITE + "/page?access_token=1",
    SITE + "/page?code=2",
    SITE + "/page?Session_ID=3",
    "https://other.example.com/",
    "https://u:p@work.example.com/",
    "not a url",
  ]) {
    assert.deepEqual(await run({ op: "observe", url, extract: { mode: "snapshot" } }), { state: "site_denied" }, url);
  }
  assert.deepEqual(b.navigations, []);
  assert.deepEqual(await run({ op: "observe", grant_id: "another", url: SITE + "/" }), { state: "access_required" });
  assert.deepEqual(await run({ op: "delete", url: SITE + "/" }), { state: "action_denied" });
});

test("a scroll of the page already shown does not reload it", async () => {
  const { b, grant, run } = await connectedSite();
  b.pageScript = () => ({ state: "ready", url: SITE + "/inbox", title: "", observed_at: "", rows: [{ text: "a", href: null }], truncated: false });
  const tabURL = b.tabs.get(grant.tabID).url;
  const answer = await run({ op: "observe", url: tabURL, extract: { mode: "snapshot", scroll: 3 } });
  assert.equal(answer.state, "ready");
  assert.deepEqual(b.navigations, []);
  await run({ op: "observe", url: tabURL, extract: { mode: "snapshot" } });
  assert.deepEqual(b.navigations, [tabURL]);
});

test("typing: a repeated action id and the 40 s rule touch nothing", async () => {
  const { b, run } = await connectedSite();
  const type = (extra) => ({
    op: "type",
    action_id: "action-1",
    answer_by: Date.now() + 55000,
    site: SITE,
    url: SITE + "/inbox",
    field: "f0",
    label: "Search",
    text: "report",
    ...extra,
  });
  const typings = () => b.scripts.filter((s) => s.name === "pageFields" && s.arg.text !== undefined).length;
  const first = await run(type());
  assert.deepEqual(first.typed, { submitted: false, field: "Search" });
  assert.equal(typings(), 1);
  assert.deepEqual(await run(type()), { state: "outcome_unknown" });
  assert.equal(typings(), 1);
  assert.deepEqual(b.session.typedCommands, ["action-1"]);
  assert.deepEqual(await run(type({ action_id: "action-2", answer_by: Date.now() + 39000 })), { state: "page_unavailable" });
  assert.equal(typings(), 1);
  assert.deepEqual(b.session.typedCommands, ["action-1"]);
  // A password field in any frame refuses typing.
  b.frames = 3;
  const plain = b.pageScript;
  b.pageScript = (name, arg, frame) => (arg && arg.secretCheck ? frame === 2 : plain(name, arg, frame));
  assert.deepEqual(await run(type({ action_id: "action-3" })), { state: "action_denied" });
  assert.equal(typings(), 1);
  for (const bad of [{ action_id: "" }, { answer_by: 1.5 }, { site: "https://other.example.com" }, { origin: "https://x.example.com" }]) {
    assert.deepEqual(await run(type(bad)), { state: "action_denied" }, JSON.stringify(bad));
  }
});

test("a minimized research window: observe page_unavailable, type outcome_unknown, not restored", async () => {
  const { b, grant, run } = await connectedSite();
  const win = b.windows.get(b.tabs.get(grant.tabID).windowId);
  win.state = "minimized";
  assert.deepEqual(await run({ op: "observe", url: SITE + "/inbox", extract: { mode: "snapshot" } }), { state: "page_unavailable" });
  const typed = await run({
    op: "type",
    action_id: "a",
    answer_by: Date.now() + 55000,
    site: SITE,
    url: SITE + "/inbox",
    field: "f0",
    label: "Search",
    text: "x",
  });
  assert.deepEqual(typed, { state: "outcome_unknown" });
  assert.equal(win.state, "minimized");
  assert.equal(b.scripts.length, 0);
});

test("a hidden research window is moved corner by corner until its page shows; a maximized one stays", async () => {
  const { b, grant, run } = await connectedSite();
  const win = b.windows.get(b.tabs.get(grant.tabID).windowId);
  let hidden = true;
  const plain = b.pageScript;
  // The worker's own small probes besides the page script: the screen and document.hidden.
  b.pageScript = (name, arg, frame, func) => {
    const source = String(func);
    if (name !== "") return plain(name, arg, frame);
    if (source.includes("availWidth")) return { hidden, left: 0, top: 0, width: 1920, height: 1080 };
    if (source.includes("document.hidden")) {
      if (b.windowUpdates.length >= 2) hidden = false;
      return hidden;
    }
    return plain(name, arg, frame);
  };
  const snapshot = { op: "observe", url: SITE + "/inbox", extract: { mode: "snapshot" } };
  assert.equal((await run(snapshot)).state, "ready");
  assert.deepEqual(
    b.windowUpdates.map(({ left, top }) => [left, top]),
    [
      [0, 0],
      [1120, 0],
    ],
  );

  hidden = true;
  b.windowUpdates = [];
  win.state = "maximized";
  assert.equal((await run(snapshot)).state, "ready");
  assert.deepEqual(b.windowUpdates, []);
  // A plain observe never moves the window.
  win.state = "normal";
  assert.equal((await run({ op: "observe", url: SITE + "/inbox" })).state, "ready");
  assert.deepEqual(b.windowUpdates, []);
});
