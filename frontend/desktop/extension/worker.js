// The extension worker: grants of connected websites, their native ports to the desktop, the
// allow-all control channel, Stops that stay owed until the desktop confirms them, and the
// messages of the popup. Everything runs on the browser's single event loop; ordering comes
// from promise chains (saves, the owed-Stop queue, window operations, one command chain per
// connection), and every connect attempt re-checks its freshness after each wait.

import { observePage, pageFields } from "./page.js";

// Captured once so that a test can run a fresh worker against a fresh browser.
const chrome = globalThis.chrome;

const HOST = "com.tessaronapp.browser";
const ALARM = "tessaron-browser-reconnect";
const SITE_LIMIT = 32;
const ENDED_LIMIT = 200;
// The desktop takes at most this many source ids in one "stop_browser".
const STOP_IDS_LIMIT = 256;
const OWED_LIFETIME_MS = 604800000;
const HANDSHAKE_MS = 10000;
const STOP_WAIT_MS = 25000;
const POLL_DELAY_MS = 250;
const ALL_HTTPS = "https://*/*";
const ALL_URLS = "<all_urls>";

class ConnectFailure extends Error {
  constructor(message, companyChanged = false) {
    super(message);
    this.companyChanged = companyChanged;
  }
}

const companyChanged = () => new ConnectFailure("browser company changed", true);

// An allowed origin is https, or http on exactly 127.0.0.1, without user name or password.
export function allowedURL(text) {
  if (typeof text !== "string" || text === "") return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.username !== "" || url.password !== "") return null;
  if (url.protocol === "https:") return url;
  if (url.protocol === "http:" && url.hostname === "127.0.0.1") return url;
  return null;
}

// An origin as the messages name it: allowed, and equal to its own URL's origin.
function parseOrigin(text) {
  const url = allowedURL(text);
  if (!url || url.origin !== text) return null;
  return url.origin;
}

function currentBrowser() {
  const agent = (globalThis.navigator && globalThis.navigator.userAgent) || "";
  return agent.includes("Edg/") ? "Edge" : "Chrome";
}

const nonEmpty = (v) => typeof v === "string" && v !== "";

const state = {
  connections: new Map(),
  remembered: new Map(),
  versions: new Map(),
  underWay: new Map(),
  epoch: 0,
  ended: [],
  owedCount: 0,
  instance: "",
  allowAll: null,
  controlPort: null,
  researchWindowID: null,
};

// ---- storage ----

let saveChain = Promise.resolve();

// Saves run one after the other, each writing the state of the moment when it runs, so a late
// save can neither bring back a stopped grant nor drop another website's connection.
function persist() {
  const run = saveChain.then(writeState);
  saveChain = run.catch(() => {});
  return saveChain;
}

async function setOrRemove(area, key, list) {
  if (list.length > 0) await area.set({ [key]: list });
  else await area.remove(key);
}

async function writeState() {
  const grants = [...state.connections.values()].map((c) => ({ ...c.grant }));
  await setOrRemove(chrome.storage.session, "grants", grants);
  await setOrRemove(chrome.storage.local, "reconnectGrants", [...state.remembered.values()]);
  await setOrRemove(chrome.storage.local, "endedSources", state.ended);
  await chrome.storage.local.remove("reconnectGrant");
  await chrome.storage.session.remove("grant");
  await showBadge();
}

async function showBadge() {
  const conns = [...state.connections.values()];
  let text = "";
  let color = null;
  if (conns.some((c) => c.confirmed)) {
    text = "ON";
    color = "#0f766e";
  } else if (conns.length > 0) {
    text = "…";
    color = "#d97706";
  }
  await chrome.action.setBadgeText({ text });
  if (color) await chrome.action.setBadgeBackgroundColor({ color });
  await chrome.action.setBadgeTextColor({ color: "#ffffff" });
}

function asList(list, single) {
  if (Array.isArray(list)) return list;
  if (single && typeof single === "object") return [single];
  return [];
}

function validRecord(r) {
  return (
    r !== null &&
    typeof r === "object" &&
    nonEmpty(r.id) &&
    nonEmpty(r.instance) &&
    nonEmpty(r.owner_scope) &&
    nonEmpty(r.source_id) &&
    parseOrigin(r.origin) !== null
  );
}

function validGrant(g) {
  return (
    g !== null &&
    typeof g === "object" &&
    nonEmpty(g.id) &&
    nonEmpty(g.instance) &&
    parseOrigin(g.origin) !== null
  );
}

function metadataOf(grant) {
  return {
    id: grant.id,
    instance: grant.instance,
    origin: grant.origin,
    owner_scope: grant.owner_scope,
    source_id: grant.source_id,
    browser_name: grant.browser_name,
  };
}

function addEnded(sourceID, ownerScope) {
  state.ended = state.ended.filter((e) => e.source_id !== sourceID);
  state.ended.push({ source_id: sourceID, owner_scope: ownerScope });
  if (state.ended.length > ENDED_LIMIT) state.ended = state.ended.slice(-ENDED_LIMIT);
}

// ---- start ----

const started = start().catch(() => {});

chrome.alarms.onAlarm.addListener((alarm) => {
  if (!alarm || alarm.name !== ALARM) return;
  started.then(onAlarm);
});
chrome.tabs.onRemoved.addListener((tabID) => {
  started.then(() => onTabClosed(tabID));
});
chrome.permissions.onRemoved.addListener(() => {
  started.then(onPermissionRemoved);
});
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (!fromPopup(sender)) return false;
  handleMessage(message).then(sendResponse, () => sendResponse({ state: "page_unavailable" }));
  return true;
});

async function start() {
  const local = await chrome.storage.local.get([
    "instance",
    "reconnectGrants",
    "reconnectGrant",
    "endedSources",
    "allowAllSites",
    "stopOwed",
  ]);
  const session = await chrome.storage.session.get(["grants", "grant", "researchWindowID"]);

  state.ended = (Array.isArray(local.endedSources) ? local.endedSources : [])
    .filter((e) => e && nonEmpty(e.source_id) && nonEmpty(e.owner_scope))
    .map((e) => ({ source_id: e.source_id, owner_scope: e.owner_scope }))
    .slice(-ENDED_LIMIT);
  state.owedCount = Array.isArray(local.stopOwed) ? local.stopOwed.length : 0;

  state.instance = nonEmpty(local.instance) ? local.instance : crypto.randomUUID();
  await chrome.storage.local.set({ instance: state.instance });

  for (const r of asList(local.reconnectGrants, local.reconnectGrant)) {
    if (state.remembered.size >= SITE_LIMIT) break;
    if (!validRecord(r)) continue;
    state.remembered.set(r.origin, metadataOf(r));
  }

  const grants = asList(session.grants, session.grant).filter(validGrant).slice(0, SITE_LIMIT);
  const windows = new Set();
  for (const g of grants) {
    if (!Number.isInteger(g.tabID) || g.instance !== state.instance) continue;
    if (state.connections.has(g.origin)) continue;
    let tab;
    try {
      tab = await chrome.tabs.get(g.tabID);
    } catch {
      continue;
    }
    if (!tab) continue;
    windows.add(tab.windowId);
    state.connections.set(g.origin, newConnection({ ...g, observation_version: 2 }));
  }
  if (Number.isInteger(session.researchWindowID) && windows.has(session.researchWindowID)) {
    state.researchWindowID = session.researchWindowID;
  }

  await persist();
  chrome.alarms.create(ALARM, { periodInMinutes: 1 });
  for (const conn of state.connections.values()) startNative(conn).catch(() => {});

  const stored = local.allowAllSites;
  if (stored && typeof stored === "object" && (await holds(ALL_HTTPS))) {
    state.allowAll = { owner_scope: nonEmpty(stored.owner_scope) ? stored.owner_scope : "" };
    startControl();
  }
  settleStops();
}

async function onAlarm() {
  settleStops();
  for (const conn of state.connections.values()) {
    if (!conn.port) startNative(conn).catch(() => {});
  }
  startControl();
}

async function holds(origin) {
  try {
    return (await chrome.permissions.contains({ origins: [origin] })) === true;
  } catch {
    return false;
  }
}

// ---- versions and freshness ----

function nextVersion(origin) {
  const v = (state.versions.get(origin) || 0) + 1;
  state.versions.set(origin, v);
  return v;
}

function freshness(origin, version) {
  const epoch = state.epoch;
  return () => state.epoch === epoch && state.versions.get(origin) === version;
}

function clearUnderWay(origin, version) {
  if (state.underWay.get(origin) === version) state.underWay.delete(origin);
}

// ---- site connections ----

function newConnection(grant) {
  return {
    grant,
    port: null,
    confirmed: false,
    disposed: false,
    attempt: null,
    fail: null,
    timer: null,
    chain: Promise.resolve(),
  };
}

function live(conn) {
  return !conn.disposed && state.connections.get(conn.grant.origin) === conn;
}

function wireGrant(grant, withVersion) {
  const out = {
    id: grant.id,
    instance: grant.instance,
    origin: grant.origin,
    tabID: grant.tabID,
    owner_scope: grant.owner_scope,
  };
  if (nonEmpty(grant.source_id)) out.source_id = grant.source_id;
  out.browser_name = grant.browser_name;
  if (withVersion && grant.observation_version === 2) out.observation_version = 2;
  return out;
}

function clearTimer(conn) {
  if (conn.timer !== null) {
    clearTimeout(conn.timer);
    conn.timer = null;
  }
}

function quietDisconnect(port) {
  try {
    port.disconnect();
  } catch {
    // Already gone.
  }
}

function post(port, frame) {
  try {
    port.postMessage(frame);
    return true;
  } catch {
    return false;
  }
}

function startNative(conn) {
  if (conn.attempt) return conn.attempt;
  const attempt = new Promise((resolve, reject) => {
    let settled = false;
    const fail = (err) => {
      if (settled) return;
      settled = true;
      reject(err);
    };
    const succeed = () => {
      if (settled) return;
      settled = true;
      resolve();
    };
    conn.fail = fail;
    let port;
    try {
      port = chrome.runtime.connectNative(HOST);
    } catch {
      fail(new ConnectFailure("desktop unavailable"));
      return;
    }
    conn.port = port;
    const current = () => live(conn) && conn.port === port;

    conn.timer = setTimeout(() => {
      conn.timer = null;
      if (conn.port !== port) return;
      conn.port = null;
      conn.confirmed = false;
      quietDisconnect(port);
      fail(new ConnectFailure("desktop unavailable"));
    }, HANDSHAKE_MS);

    port.onDisconnect.addListener(() => {
      if (!current()) return;
      conn.port = null;
      conn.confirmed = false;
      clearTimer(conn);
      if (!nonEmpty(conn.grant.owner_scope)) stopEntries([conn], { revoke: false });
      else persist();
      fail(new ConnectFailure("desktop unavailable"));
    });

    port.onMessage.addListener((frame) => {
      if (!current() || !frame || typeof frame !== "object") return;
      switch (frame.type) {
        case "connected":
          onConnected(conn, port, frame.body, succeed, fail);
          break;
        case "command": {
          const id = frame.id;
          const body = frame.body;
          conn.chain = conn.chain.then(async () => {
            let answer;
            try {
              answer = await runCommand(conn, body);
            } catch {
              answer = { state: "page_unavailable" };
            }
            if (current()) {
              post(port, { type: "result", id, body: answer, grant: wireGrant(conn.grant, true) });
            }
          });
          break;
        }
        case "idle":
          setTimeout(() => {
            if (current()) post(port, { type: "poll", grant: wireGrant(conn.grant, true) });
          }, POLL_DELAY_MS);
          break;
        case "company_changed":
          fail(companyChanged());
          stopAll(companyChanged());
          break;
        case "revoked":
          fail(new ConnectFailure("access revoked"));
          stopEntries([conn], { revoke: false });
          break;
        default:
          break;
      }
    });

    // A desktop that does not know a field refuses the whole frame, so the version is
    // advertised only once "connected" has shown that the desktop knows it.
    post(port, { type: "hello", grant: wireGrant(conn.grant, false) });
  });
  conn.attempt = attempt;
  const clear = () => {
    if (conn.attempt === attempt) {
      conn.attempt = null;
      conn.fail = null;
    }
  };
  attempt.then(clear, clear);
  return attempt;
}

async function onConnected(conn, port, body, succeed, fail) {
  const scope = body && typeof body === "object" ? body.owner_scope : undefined;
  const own = conn.grant.owner_scope;
  const otherCompany =
    !nonEmpty(scope) ||
    (nonEmpty(own) && scope !== own) ||
    [...state.remembered.values()].some((r) => r.owner_scope !== scope);
  if (otherCompany) {
    fail(companyChanged());
    stopAll(companyChanged());
    return;
  }
  conn.grant.owner_scope = scope;
  if (nonEmpty(body.source_id)) conn.grant.source_id = body.source_id;
  if (body.observation_version === 2) conn.grant.observation_version = 2;
  else delete conn.grant.observation_version;
  state.remembered.set(conn.grant.origin, metadataOf(conn.grant));
  conn.confirmed = true;
  clearTimer(conn);
  await persist();
  if (live(conn) && conn.port === port) {
    succeed();
    post(port, { type: "poll", grant: wireGrant(conn.grant, true) });
  }
}

// The stop frame, then the acknowledgement, a disconnect or the bound, whichever comes first.
function sendStopFrame(port, closed) {
  return new Promise((resolve) => {
    let done = false;
    let timer = null;
    const finish = () => {
      if (done) return;
      done = true;
      if (timer !== null) clearTimeout(timer);
      quietDisconnect(port);
      resolve();
    };
    port.onMessage.addListener((frame) => {
      if (frame && (frame.type === "revoked" || frame.type === "stopped")) finish();
    });
    port.onDisconnect.addListener(finish);
    timer = setTimeout(finish, STOP_WAIT_MS);
    const frame = closed ? { type: "stop", body: { closed: true } } : { type: "stop" };
    if (!post(port, frame)) finish();
  });
}

// Local access ends first, then storage, and only then does the desktop hear of it.
async function stopEntries(conns, options = {}) {
  const forget = options.forget !== false;
  const revoke = options.revoke !== false;
  const closed = options.closed === true;
  const failure = options.failure || new ConnectFailure("access revoked");
  const pending = [];
  const acknowledgements = [];
  for (const conn of conns) {
    if (!live(conn)) continue;
    const origin = conn.grant.origin;
    state.connections.delete(origin);
    conn.disposed = true;
    const port = conn.port;
    const wasConfirmed = conn.confirmed;
    conn.port = null;
    conn.confirmed = false;
    clearTimer(conn);
    if (forget) {
      const record = state.remembered.get(origin) || conn.grant;
      if (nonEmpty(record.source_id) && nonEmpty(record.owner_scope)) {
        addEnded(record.source_id, record.owner_scope);
      }
      state.remembered.delete(origin);
    }
    if (conn.fail) pending.push(conn.fail);
    if (port && wasConfirmed && revoke) acknowledgements.push(sendStopFrame(port, closed));
    else if (port) quietDisconnect(port);
  }
  await persist();
  for (const fail of pending) fail(failure);
  await Promise.all(acknowledgements);
}

function allowAllOff() {
  state.allowAll = null;
  const port = state.controlPort;
  state.controlPort = null;
  if (port) quietDisconnect(port);
  return chrome.storage.local.remove("allowAllSites").catch(() => {});
}

async function stopAll(failure) {
  const perScope = new Map();
  const name = (scope, sourceID) => {
    if (!nonEmpty(scope) || !nonEmpty(sourceID)) return;
    if (!perScope.has(scope)) perScope.set(scope, new Set());
    perScope.get(scope).add(sourceID);
  };
  for (const r of state.remembered.values()) name(r.owner_scope, r.source_id);
  for (const c of state.connections.values()) name(c.grant.owner_scope, c.grant.source_id);
  for (const e of state.ended) name(e.owner_scope, e.source_id);

  state.epoch += 1;
  state.versions.clear();
  state.underWay.clear();
  state.remembered.clear();
  await allowAllOff();
  await stopEntries([...state.connections.values()], {
    closed: failure !== undefined,
    failure,
  });
  if (failure !== undefined) return;

  const now = Date.now();
  const owed = [];
  for (const [scope, ids] of perScope) {
    for (const part of splitIDs([...ids])) {
      owed.push({ owner_scope: scope, source_ids: part, at: now });
    }
  }
  state.ended = [];
  if (owed.length > 0) await owe(owed);
  await persist();
  if (owed.length > 0) await settleStops();
}

// A Stop naming more sources than the desktop takes in one frame is owed in parts, each
// settled on its own port, so that none is refused for its size alone.
function splitIDs(ids) {
  const parts = [];
  for (let i = 0; i < ids.length; i += STOP_IDS_LIMIT) parts.push(ids.slice(i, i + STOP_IDS_LIMIT));
  return parts;
}

// ---- owed Stops ----

let owedQueue = Promise.resolve();

function onOwedQueue(task) {
  const run = owedQueue.then(task);
  owedQueue = run.catch(() => {});
  return owedQueue;
}

function owedEntries(stored) {
  const out = [];
  for (const e of Array.isArray(stored) ? stored : []) {
    if (!e || typeof e !== "object" || !nonEmpty(e.owner_scope) || !Array.isArray(e.source_ids)) {
      continue;
    }
    const ids = e.source_ids.filter(nonEmpty);
    for (const part of splitIDs(ids)) {
      out.push({ owner_scope: e.owner_scope, source_ids: part, at: e.at });
    }
  }
  return out;
}

async function writeOwed(list) {
  await setOrRemove(chrome.storage.local, "stopOwed", list);
  state.owedCount = list.length;
}

function owe(entries) {
  return onOwedQueue(async () => {
    const stored = await chrome.storage.local.get(["stopOwed"]);
    await writeOwed([...owedEntries(stored.stopOwed), ...entries]);
  });
}

function settleStops() {
  return onOwedQueue(async () => {
    const stored = await chrome.storage.local.get(["stopOwed"]);
    if (stored.stopOwed === undefined) {
      state.owedCount = 0;
      return;
    }
    const keep = [];
    for (const entry of owedEntries(stored.stopOwed)) {
      const age = Date.now() - entry.at;
      if (!Number.isFinite(age) || age >= OWED_LIFETIME_MS) continue;
      if (!(await sendOwedStop(entry))) keep.push(entry);
    }
    await writeOwed(keep);
  });
}

// True only when the desktop confirmed the Stop with "revoked".
function sendOwedStop(entry) {
  return new Promise((resolve) => {
    let port;
    try {
      port = chrome.runtime.connectNative(HOST);
    } catch {
      resolve(false);
      return;
    }
    let done = false;
    let timer = null;
    const finish = (confirmed) => {
      if (done) return;
      done = true;
      if (timer !== null) clearTimeout(timer);
      quietDisconnect(port);
      resolve(confirmed);
    };
    port.onMessage.addListener((frame) => {
      if (!frame) return;
      if (frame.type === "revoked") finish(true);
      else if (frame.type === "stopped") finish(false);
    });
    port.onDisconnect.addListener(() => finish(false));
    timer = setTimeout(() => finish(false), STOP_WAIT_MS);
    const frame = {
      type: "stop_browser",
      body: { owner_scope: entry.owner_scope, source_ids: entry.source_ids },
    };
    if (!post(port, frame)) finish(false);
  });
}

// ---- allow-all and the control channel ----

function startControl() {
  if (!state.allowAll || state.controlPort) return;
  let port;
  try {
    port = chrome.runtime.connectNative(HOST);
  } catch {
    return;
  }
  state.controlPort = port;
  const current = () => state.controlPort === port;
  port.onDisconnect.addListener(() => {
    if (current()) state.controlPort = null;
  });
  port.onMessage.addListener(async (frame) => {
    if (!current() || !frame || typeof frame !== "object") return;
    switch (frame.type) {
      case "connected": {
        const scope = frame.body && typeof frame.body === "object" ? frame.body.owner_scope : "";
        const stored = state.allowAll ? state.allowAll.owner_scope : "";
        if (!nonEmpty(scope) || (nonEmpty(stored) && scope !== stored)) {
          stopAll(companyChanged());
          return;
        }
        state.allowAll = { owner_scope: scope };
        await chrome.storage.local.set({ allowAllSites: state.allowAll });
        if (current()) post(port, { type: "control_poll" });
        break;
      }
      case "command": {
        const id = frame.id;
        const answer = openAllowedSite(frame.body).catch(() => ({ state: "page_unavailable" }));
        post(port, { type: "control_poll" });
        const body = await answer;
        if (current()) post(port, { type: "control_result", id, body });
        break;
      }
      case "idle":
        setTimeout(() => {
          if (current()) post(port, { type: "control_poll" });
        }, POLL_DELAY_MS);
        break;
      case "company_changed":
        stopAll(companyChanged());
        break;
      default:
        break;
    }
  });
  post(port, {
    type: "control",
    body: { instance: state.instance, browser_name: currentBrowser() },
  });
}

async function openAllowedSite(body) {
  if (!state.allowAll || !body || typeof body !== "object" || body.op !== "open_site") {
    return { state: "action_denied" };
  }
  const origin = parseOrigin(body.origin);
  if (!origin || !(await holds(origin + "/*"))) return { state: "site_denied" };
  const conn = state.connections.get(origin);
  if (conn && conn.confirmed) return { state: "connected", origin };
  const version = nextVersion(origin);
  try {
    return await establish(origin, origin + "/", freshness(origin, version), version);
  } finally {
    clearUnderWay(origin, version);
  }
}

async function handleAllowAll(message) {
  let answer;
  try {
    answer =
      message.requestPermission === true
        ? Promise.resolve(chrome.permissions.request({ origins: [ALL_URLS] }))
        : holds(ALL_HTTPS);
  } catch {
    return { state: "permission_denied" };
  }
  await started;
  let held;
  try {
    held = (await answer) === true;
  } catch {
    return { state: "permission_denied" };
  }
  if (!held) return { state: "permission_denied" };
  if (!state.allowAll) {
    state.allowAll = { owner_scope: "" };
    await chrome.storage.local.set({ allowAllSites: state.allowAll });
  }
  startControl();
  return { state: "allowed", allow_all: true };
}

// ---- connecting ----

async function handleConnect(message) {
  const origin = parseOrigin(message.origin);
  if (!origin) return { state: "site_denied" };
  const version = nextVersion(origin);
  const fresh = freshness(origin, version);
  let permission = Promise.resolve(true);
  if (message.requestPermission === true) {
    // The request needs the click, so it is made before anything is awaited.
    try {
      permission = Promise.resolve(chrome.permissions.request({ origins: [origin + "/*", ALL_URLS] }));
    } catch {
      return { state: "permission_denied" };
    }
  }
  try {
    await started;
    let granted;
    try {
      granted = (await permission) === true;
    } catch {
      return { state: "permission_denied" };
    }
    if (!fresh()) return { state: "disconnected" };
    if (!granted) return { state: "permission_denied" };
    let tab;
    try {
      tab = await chrome.tabs.get(message.tabID);
    } catch {
      return { state: "site_denied" };
    }
    const tabURL = tab ? allowedURL(tab.url) : null;
    if (!tabURL || tabURL.origin !== origin || !(await holds(origin + "/*"))) {
      return { state: "site_denied" };
    }
    if (!fresh()) return { state: "disconnected" };
    return await establish(origin, tab.url, fresh, version);
  } finally {
    clearUnderWay(origin, version);
  }
}

async function establish(origin, startURL, fresh, version) {
  const known =
    state.remembered.has(origin) || state.connections.has(origin) || state.underWay.has(origin);
  if (!known) {
    const origins = new Set([
      ...state.connections.keys(),
      ...state.remembered.keys(),
      ...state.underWay.keys(),
    ]);
    if (origins.size >= SITE_LIMIT) return { state: "action_denied" };
  }
  state.underWay.set(origin, version);
  const existing = state.connections.get(origin);
  if (existing) await stopEntries([existing], { forget: false, revoke: false });
  if (!fresh()) return { state: "disconnected" };

  const tab = await workingTab({ url: startURL });
  if (!fresh()) {
    await closeTab(tab.id);
    return { state: "disconnected" };
  }

  const record = state.remembered.get(origin);
  const grant = {
    id: record ? record.id : crypto.randomUUID(),
    instance: state.instance,
    origin,
    tabID: tab.id,
    owner_scope: record ? record.owner_scope : "",
  };
  if (record && nonEmpty(record.source_id)) grant.source_id = record.source_id;
  grant.browser_name = record ? record.browser_name || "Chrome" : currentBrowser();
  grant.observation_version = 2;

  const conn = newConnection(grant);
  state.connections.set(origin, conn);
  await persist();
  if (!fresh() || !live(conn)) {
    if (live(conn)) await stopEntries([conn], { forget: false, revoke: false });
    await closeTab(tab.id);
    return { state: "disconnected" };
  }

  try {
    await startNative(conn);
    return { state: "connected", origin };
  } catch (err) {
    if (live(conn)) {
      await stopEntries([conn], { forget: !nonEmpty(grant.owner_scope), revoke: false });
    }
    await closeTab(tab.id);
    return { state: err && err.companyChanged ? "company_changed" : "desktop_unavailable" };
  }
}

async function closeTab(tabID) {
  try {
    await chrome.tabs.remove(tabID);
  } catch {
    // Already closed.
  }
}

// ---- the research window ----

let windowQueue = Promise.resolve();

function onWindowQueue(task) {
  const run = windowQueue.then(task);
  windowQueue = run.catch(() => {});
  return run;
}

// The research window is the extension's own, normal and never focused; no tab of the user's
// own windows is ever activated.
function workingTab(target) {
  return onWindowQueue(async () => {
    let win = null;
    if (state.researchWindowID !== null) {
      try {
        win = await chrome.windows.get(state.researchWindowID);
      } catch {
        win = null;
      }
      if (!win) state.researchWindowID = null;
    }
    if (win && (win.type !== "normal" || win.state === "minimized")) {
      throw new Error("research window unavailable");
    }
    if (!win) {
      const created = await chrome.windows.create({
        type: "normal",
        focused: false,
        ...(target.tabID !== undefined ? { tabId: target.tabID } : { url: target.url }),
      });
      state.researchWindowID = created.id;
      await chrome.storage.session.set({ researchWindowID: created.id });
      if (target.tabID !== undefined) return chrome.tabs.get(target.tabID);
      const first = created.tabs && created.tabs[0];
      if (!first) throw new Error("research tab unavailable");
      return first;
    }
    if (target.tabID !== undefined) {
      const tab = await chrome.tabs.get(target.tabID);
      if (tab.windowId !== win.id) {
        await chrome.tabs.move(target.tabID, { windowId: win.id, index: -1 });
        return chrome.tabs.get(target.tabID);
      }
      return tab;
    }
    return chrome.tabs.create({ windowId: win.id, url: target.url, active: false });
  });
}

// ---- command execution ----

const OBSERVE_LIMIT_MS = 55000;
const LOAD_WAIT_MS = 9000;
const ADDRESS_SETTLE_MS = 8000;
const TYPING_MARGIN_MS = 40000;
const TYPED_KEPT = 64;
const PICTURE_CHARS = 65536;
const PICTURE_LADDER = [
  [1024, 0.6],
  [1024, 0.45],
  [768, 0.45],
  [768, 0.3],
  [512, 0.35],
];
const FORM_MASK =
  "input, textarea, select, option, [contenteditable]:not([contenteditable='false']) " +
  "{ color: transparent !important; -webkit-text-fill-color: transparent !important; " +
  "text-shadow: none !important; caret-color: transparent !important; }";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function secretQueryName(name) {
  const n = name.toLowerCase();
  if (["code", "state", "key", "auth"].includes(n)) return true;
  return /password|passwd|token|secret|credential|authorization|session|signature|api.?key|csrf|xsrf|nonce/.test(
    n,
  );
}

const withoutFragment = (address) => (typeof address === "string" ? address.split("#")[0] : "");

let commandQueue = Promise.resolve();

// All commands of all websites run one after the other: the research window has one active tab.
function runCommand(conn, body) {
  const run = commandQueue.then(() => execute(conn, body));
  commandQueue = run.catch(() => {});
  return run;
}

async function execute(conn, body) {
  if (body && body.op === "type") return typeCommand(conn, body);
  let over = false;
  const limit = new Promise((resolve) => {
    setTimeout(() => {
      over = true;
      resolve({ state: "page_unavailable" });
    }, OBSERVE_LIMIT_MS);
  });
  const goesOn = () => !over && live(conn) && conn.confirmed;
  return Promise.race([observe(conn, body, goesOn, {}).catch(() => ({ state: "page_unavailable" })), limit]);
}

async function windowVisible(tab) {
  if (!tab || !tab.active || state.researchWindowID === null || tab.windowId !== state.researchWindowID) {
    return false;
  }
  try {
    const win = await chrome.windows.get(tab.windowId);
    return win.state !== "minimized";
  } catch {
    return false;
  }
}

async function inTab(tabID, func, args, allFrames = false) {
  const results = await chrome.scripting.executeScript({ target: { tabId: tabID, allFrames }, func, args });
  return results;
}

async function uncover(tabID, goesOn) {
  let probe;
  try {
    const [first] = await Promise.race([
      inTab(tabID, () => ({
        hidden: document.hidden,
        left: screen.availLeft || 0,
        top: screen.availTop || 0,
        width: screen.availWidth,
        height: screen.availHeight,
      })),
      sleep(2000).then(() => [null]),
    ]);
    probe = first ? first.result : null;
  } catch {
    probe = null;
  }
  if (!probe || !probe.hidden || !goesOn()) return false;
  let win;
  try {
    win = await chrome.windows.get(state.researchWindowID);
  } catch {
    return true;
  }
  if (win.state !== "normal") return true;
  const corners = [
    [probe.left, probe.top],
    [probe.left + probe.width - win.width, probe.top],
    [probe.left, probe.top + probe.height - win.height],
    [probe.left + probe.width - win.width, probe.top + probe.height - win.height],
  ];
  for (const [left, top] of corners) {
    if (!goesOn()) return true;
    await chrome.windows.update(win.id, { left: Math.round(left), top: Math.round(top) });
    for (let waited = 0; waited <= 1000; waited += 100) {
      try {
        const [r] = await inTab(tabID, () => document.hidden);
        if (r && r.result === false) return false;
      } catch {
        // Not yet.
      }
      await sleep(100);
    }
  }
  return true;
}

function readable(url, conn, snapshot) {
  const allowed = allowedURL(url.href);
  if (!allowed) return Promise.resolve(false);
  if (url.origin === conn.grant.origin) return Promise.resolve(true);
  return snapshot ? holds(url.origin + "/*") : Promise.resolve(false);
}

async function observe(conn, body, goesOn, after) {
  if (!goesOn() || !body || body.grant_id !== conn.grant.id) return { state: "access_required" };
  if (body.op !== "observe" || body.origin !== conn.grant.origin || !(await holds(conn.grant.origin + "/*"))) {
    return { state: "action_denied" };
  }
  const extract = body.extract;
  const snapshot = !!extract && typeof extract === "object" && extract.mode === "snapshot";
  let url;
  try {
    url = new URL(body.url);
  } catch {
    return { state: "site_denied" };
  }
  if (url.username !== "" || url.password !== "" || url.hash !== "" || String(body.url).includes("#")) {
    return { state: "site_denied" };
  }
  if (!(await readable(url, conn, snapshot))) return { state: "site_denied" };
  for (const name of url.searchParams.keys()) if (secretQueryName(name)) return { state: "site_denied" };

  let tab;
  try {
    tab = await workingTab({ tabID: conn.grant.tabID });
  } catch {
    return { state: "page_unavailable" };
  }
  if (!goesOn()) return { state: "access_required" };

  const scroll = snapshot && Number.isInteger(extract.scroll) && extract.scroll !== 0;
  let timedOut = false;
  if (after.typed || (scroll && withoutFragment(tab.url) === url.href)) {
    await chrome.tabs.update(tab.id, { active: true });
    timedOut = !(after.typed && after.submitted);
  } else {
    try {
      await chrome.tabs.update(tab.id, { url: url.href, active: true });
    } catch {
      return { state: "page_unavailable" };
    }
    const start = Date.now();
    for (;;) {
      tab = await chrome.tabs.get(tab.id);
      if (tab.status === "complete") break;
      if (Date.now() - start >= LOAD_WAIT_MS) {
        if (!snapshot) return { state: "page_unavailable" };
        timedOut = true;
        break;
      }
      await sleep(100);
    }
  }
  if (!goesOn()) return { state: "access_required" };
  tab = await chrome.tabs.get(tab.id);
  if (timedOut && (tab.pendingUrl || (tab.status === "loading" && withoutFragment(tab.url) !== url.href)) && !after.typed) {
    return { state: "page_not_loaded" };
  }

  const settleAddress = async () => {
    if (!snapshot) return;
    const start = Date.now();
    let last = null;
    let same = 0;
    while (Date.now() - start < ADDRESS_SETTLE_MS) {
      const t = await chrome.tabs.get(tab.id);
      if (t.url === last) same += 1;
      else {
        last = t.url;
        same = 1;
      }
      if (same >= 3 && (timedOut || t.status !== "loading")) return;
      await sleep(250);
    }
  };
  await settleAddress();
  let stillHidden = false;
  if (snapshot && !after.typed) stillHidden = await uncover(tab.id, goesOn);

  const maxReads = !snapshot ? 1 : scroll ? 2 : 3;
  let result = null;
  let uncoveredAgain = false;
  for (let read = 1; ; read++) {
    await settleAddress();
    if (!goesOn()) return { state: "access_required" };
    tab = await chrome.tabs.get(tab.id);
    let landed;
    try {
      landed = new URL(tab.url);
    } catch {
      landed = null;
    }
    if (!landed) return { state: "page_unavailable" };
    if (landed.origin !== conn.grant.origin) {
      if (!snapshot) return { state: "needs_login" };
      if (!(await readable(landed, conn, true))) return { state: "site_denied" };
    }
    if (!(await windowVisible(tab))) return { state: "page_unavailable" };
    const before = tab.url;
    try {
      const [r] = await inTab(tab.id, observePage, [body]);
      result = r ? r.result : null;
    } catch {
      result = null;
    }
    if (!goesOn()) return { state: "access_required" };
    if (scroll && result && result.covered && !stillHidden && !uncoveredAgain) {
      uncoveredAgain = true;
      if (!(await uncover(tab.id, goesOn))) continue;
    }
    const now = await chrome.tabs.get(tab.id);
    const steady = result && result.state !== "page_unavailable" && now.url === before;
    if (!snapshot || read >= maxReads || steady) {
      tab = now;
      break;
    }
  }
  if (!(await windowVisible(tab))) return { state: "page_unavailable" };
  if (snapshot && (!result || result.state === "page_unavailable")) return { state: "page_not_loaded" };
  if (!result) return { state: "page_unavailable" };
  if (snapshot && result.state === "ready") {
    if (body.screenshot === true) {
      const picture = await takePicture(tab.id, result.url);
      if (!goesOn()) return { state: "access_required" };
      if (picture) result.screenshot = picture;
    }
    let here = null;
    try {
      here = new URL(tab.url).origin;
    } catch {
      here = null;
    }
    if (Array.isArray(body.fields) && here && body.fields.includes(here)) {
      try {
        const [r] = await inTab(tab.id, pageFields, [{ list: true }]);
        if (r && Array.isArray(r.result) && r.result.length > 0) {
          result.fields = r.result.map((f) => ({ id: f.id, label: f.label }));
        }
      } catch {
        // No field list.
      }
      if (!goesOn()) return { state: "access_required" };
    }
  }
  return result;
}

// A picture of the visible page with every form value masked, or nothing.
async function takePicture(tabID, observedURL) {
  try {
    if (!(await holds(ALL_URLS))) return null;
    let tab = await chrome.tabs.get(tabID);
    if (!(await windowVisible(tab)) || withoutFragment(tab.url) !== observedURL) return null;
    const css = { target: { tabId: tabID }, css: FORM_MASK, origin: "USER" };
    await chrome.scripting.insertCSS(css);
    let capture;
    try {
      await Promise.race([
        inTab(tabID, () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))),
        sleep(2000),
      ]);
      tab = await chrome.tabs.get(tabID);
      if (!(await windowVisible(tab))) return null;
      capture = await Promise.race([
        chrome.tabs.captureVisibleTab(tab.windowId, { format: "jpeg", quality: 80 }),
        sleep(2000).then(() => null),
      ]);
    } finally {
      await chrome.scripting.removeCSS(css).catch(() => {});
    }
    if (!capture) return null;
    return await fitPicture(capture);
  } catch {
    return null;
  }
}

export async function fitPicture(dataURL) {
  const image = await createImageBitmap(await (await fetch(dataURL)).blob());
  for (const [side, quality] of PICTURE_LADDER) {
    const scale = Math.min(1, side / Math.max(image.width, image.height));
    const width = Math.max(1, Math.round(image.width * scale));
    const height = Math.max(1, Math.round(image.height * scale));
    const canvas = new OffscreenCanvas(width, height);
    canvas.getContext("2d").drawImage(image, 0, 0, width, height);
    const blob = await canvas.convertToBlob({ type: "image/jpeg", quality });
    if (23 + 4 * Math.ceil(blob.size / 3) > PICTURE_CHARS) continue;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return "data:image/jpeg;base64," + btoa(text);
  }
  return null;
}

async function typedIDs() {
  const stored = await chrome.storage.session.get(["typedCommands"]);
  return Array.isArray(stored.typedCommands) ? stored.typedCommands : [];
}

async function typeCommand(conn, body) {
  const confirmedLive = () => live(conn) && conn.confirmed;
  if (!confirmedLive() || body.grant_id !== conn.grant.id) return { state: "access_required" };
  if (body.origin !== conn.grant.origin || !nonEmpty(body.action_id) || !Number.isSafeInteger(body.answer_by)) {
    return { state: "action_denied" };
  }
  const site = parseOrigin(body.site);
  if (!site || !(await holds(site + "/*"))) return { state: "action_denied" };

  let touched = false;
  let typed = null;
  let answered = false;
  const over = () => Date.now() >= body.answer_by;
  const tooLate = () => over() || body.answer_by - Date.now() <= TYPING_MARGIN_MS;
  const deadline = new Promise((resolve) => {
    setTimeout(() => {
      if (typed) resolve({ state: "page_unavailable", typed });
      else resolve({ state: touched ? "outcome_unknown" : "page_unavailable" });
    }, Math.max(0, body.answer_by - Date.now()));
  });

  const steps = async () => {
    if ((await typedIDs()).includes(body.action_id)) return { state: "outcome_unknown" };
    let tab;
    try {
      tab = await workingTab({ tabID: conn.grant.tabID });
    } catch {
      // A minimized or lost research window: whether an earlier attempt typed cannot be told.
      return { state: "outcome_unknown" };
    }
    if (!confirmedLive()) return { state: "access_required" };
    await chrome.tabs.update(tab.id, { active: true });
    tab = await chrome.tabs.get(tab.id);
    if (!(await windowVisible(tab))) return { state: "page_unavailable" };
    let frames;
    try {
      frames = await inTab(tab.id, pageFields, [{ secretCheck: true }], true);
    } catch {
      return { state: "action_denied" };
    }
    if (!Array.isArray(frames) || frames.length === 0 || frames.some((f) => !f || f.result !== false)) {
      return { state: "action_denied" };
    }
    if (tooLate()) return { state: "page_unavailable" };
    const ids = (await typedIDs()).filter((id) => id !== body.action_id);
    ids.push(body.action_id);
    await chrome.storage.session.set({ typedCommands: ids.slice(-TYPED_KEPT) });
    if (tooLate() || answered) return { state: "page_unavailable" };
    if (!confirmedLive()) return { state: "access_required" };
    touched = true;
    let answer;
    try {
      const [r] = await inTab(tab.id, pageFields, [
        {
          site: body.site,
          url: body.url,
          field: body.field,
          label: body.label,
          text: body.text,
          submit: body.submit === true,
        },
      ]);
      answer = r ? r.result : null;
    } catch {
      answer = null;
    }
    if (!answer || typeof answer !== "object") return { state: "outcome_unknown" };
    if (answer.state !== "typed") return answer;
    typed = { submitted: answer.submitted === true, field: answer.field };
    if (!confirmedLive()) return { state: "access_required", typed };
    const read = await observe(
      conn,
      {
        op: "observe",
        grant_id: body.grant_id,
        origin: body.origin,
        url: body.url,
        extract: { mode: "snapshot", offset: 0 },
        screenshot: body.screenshot === true,
        fields: body.fields,
      },
      () => confirmedLive() && !over(),
      { typed: true, submitted: typed.submitted },
    );
    return { ...read, typed };
  };
  const run = steps().catch(() => ({ state: "outcome_unknown" }));
  const answer = await Promise.race([run, deadline]);
  answered = true;
  return answer;
}

// ---- browser events ----

async function onTabClosed(tabID) {
  for (const conn of [...state.connections.values()]) {
    if (conn.grant.tabID !== tabID) continue;
    nextVersion(conn.grant.origin);
    await stopEntries([conn], { closed: true });
  }
}

async function onPermissionRemoved() {
  if (state.allowAll && !(await holds(ALL_HTTPS))) await allowAllOff();
  const gone = [];
  for (const conn of [...state.connections.values()]) {
    if (!(await holds(conn.grant.origin + "/*"))) {
      nextVersion(conn.grant.origin);
      gone.push(conn);
    }
  }
  if (gone.length > 0) await stopEntries(gone, { closed: true });
}

// ---- popup messages ----

function fromPopup(sender) {
  return (
    !!sender &&
    sender.id === chrome.runtime.id &&
    sender.url === chrome.runtime.getURL("popup.html")
  );
}

async function handleMessage(message) {
  if (!message || typeof message !== "object") return { state: "action_denied" };
  switch (message.type) {
    case "status":
      await started;
      return status(message.origin);
    case "connect":
      return handleConnect(message);
    case "allow_all":
      return handleAllowAll(message);
    case "stop":
      // Every older attempt is stale at once, even before start has finished.
      state.epoch += 1;
      state.versions.clear();
      await started;
      await stopAll(undefined);
      return {
        state: "disconnected",
        allow_all: false,
        stop_owed: state.owedCount > 0,
        connected_sites: [],
      };
    default:
      return { state: "action_denied" };
  }
}

function status(originText) {
  let conn;
  if (originText !== undefined && originText !== null && originText !== "") {
    conn = state.connections.get(parseOrigin(originText) || originText);
  } else {
    const all = [...state.connections.values()];
    conn = all[all.length - 1];
  }
  let answer = "disconnected";
  if (conn) answer = conn.confirmed ? "connected" : "desktop_unavailable";
  return {
    state: answer,
    origin: conn ? conn.grant.origin : "",
    allow_all: state.allowAll !== null,
    stop_owed: state.owedCount > 0,
    connected_sites: [...state.connections.values()]
      .filter((c) => c.confirmed)
      .map((c) => c.grant.origin),
  };
}
