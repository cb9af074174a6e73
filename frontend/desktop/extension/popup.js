// The toolbar popup: shows the current tab and the connected websites, and offers the three
// actions. It keeps no state of its own; everything comes from the worker's answers.
//
// A classic script, not a module: a browser refuses modules to a page opened from a file, and
// the preview is exactly what such a page must show.

const api = globalThis.chrome;
const root = document.documentElement;
const $ = (id) => document.getElementById(id);
const pill = $("pill");
const pillLabel = $("pill-label");
const tabHeading = $("tab-heading");
const tabHost = $("tab-host");
const count = $("count");
const status = $("status");
const active = $("active");
const chips = $("chips");
const allowButton = $("allow-all");
const connectButton = $("connect");
const stopButton = $("stop");

const REFRESH_MS = 1000;
const ALLOWED_TEXT = "Allowed on all websites. Tessaron connects a website when a task needs it.";

let closing = false;
let refreshing = false;
let acting = false;
let refreshAllowed = true;
// Increased when the popup closes and at the start and end of every action, so that answers of
// refreshes begun before are discarded.
let generation = 0;
let siteCount = 0;
// An action's answer stays on screen while the refreshes after it only repeat what the worker
// said before the action (its status does not know that the desktop could not be reached a
// moment ago); the first refresh that says something else takes its place.
let lastStatus = null;
let held = null;

function supportedURL(text) {
  if (typeof text !== "string" || text === "") return null;
  try {
    const url = new URL(text);
    if (url.protocol === "https:") return url;
    if (url.protocol === "http:" && url.hostname === "127.0.0.1") return url;
  } catch {
    // A hidden or odd address is no error.
  }
  return null;
}

function hostOf(origin) {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

function setFlag(name, on) {
  if (on) root.setAttribute(name, "true");
  else root.removeAttribute(name);
}

function showPill(tone, label, state) {
  pill.dataset.tone = tone;
  root.dataset.tone = tone;
  pillLabel.textContent = label;
  root.dataset.state = state;
}

function showTab(heading, host) {
  tabHeading.textContent = heading;
  tabHost.textContent = host;
}

function showAllowAll(on) {
  allowButton.disabled = on;
  allowButton.textContent = on ? "Allowed on all websites" : "Allow on all websites";
}

function drawSites(origins) {
  const distinct = [...new Set(origins.filter((o) => typeof o === "string" && o !== ""))];
  siteCount = distinct.length;
  chips.replaceChildren();
  for (const origin of distinct.slice(0, 3)) {
    const chip = document.createElement("span");
    chip.className = "chip";
    chip.textContent = hostOf(origin);
    chips.append(chip);
  }
  if (distinct.length > 3) {
    const more = document.createElement("span");
    more.className = "chip";
    more.textContent = `+${distinct.length - 3} more`;
    chips.append(more);
  }
  count.textContent = distinct.length === 1 ? "1 active" : `${distinct.length} active`;
  count.hidden = distinct.length === 0;
  active.hidden = distinct.length === 0;
}

// What a status answer says, for telling a change from a repetition.
function statusKey(origin, answer, unreadable) {
  const a = answer && typeof answer === "object" ? answer : {};
  const sites = Array.isArray(a.connected_sites) ? [...a.connected_sites].sort() : null;
  return JSON.stringify([origin, unreadable, a.state, a.origin, a.allow_all, a.stop_owed, sites]);
}

// Shows one answer of the worker; `unreadable` marks an answer for a tab without an address.
function showAnswer(answer, unreadable = false) {
  const state = answer && typeof answer.state === "string" ? answer.state : "desktop_unavailable";
  if (answer && typeof answer.allow_all === "boolean") showAllowAll(answer.allow_all);
  const allowAll = allowButton.disabled && allowButton.textContent === "Allowed on all websites";

  let sites = null;
  if (answer && Array.isArray(answer.connected_sites)) sites = answer.connected_sites;
  else if (state === "connected" && answer.origin) sites = [answer.origin];
  if (sites !== null || state === "connected" || state === "disconnected") drawSites(sites || []);

  let shown;
  switch (state) {
    case "allowed":
      shown = ["ready", "All sites", "allowed", ALLOWED_TEXT, true];
      break;
    case "connected":
      shown = ["live", "Connected", "connected", "Connected to " + (answer.origin || ""), true];
      break;
    case "permission_denied":
      shown = ["warn", "Permission needed", "permission_denied", "Site access was not granted.", false];
      break;
    case "company_changed":
      shown = [
        "warn",
        "Company changed",
        "company_changed",
        "Tessaron is using a different company. Click Connect current site again to connect this website to the selected company.",
        false,
      ];
      break;
    case "desktop_unavailable":
      shown = [
        "warn",
        "Open Tessaron",
        "desktop_unavailable",
        "Open Tessaron and sign in to your company, then try connecting again.",
        true,
      ];
      break;
    case "disconnected":
      if (answer.stop_owed === true) {
        shown = [
          "warn",
          "Finishing stop",
          "stop_owed",
          "Stopped in this browser. Open Tessaron on the same company to finish ending access.",
          true,
        ];
      } else if (allowAll) {
        shown = ["ready", "All sites", "allowed", ALLOWED_TEXT, true];
      } else if (unreadable) {
        shown = ["idle", "Not connected", "disconnected", "Open a website tab to connect it.", true];
      } else {
        shown = ["idle", "Not connected", "disconnected", "Disconnected", true];
      }
      break;
    default:
      shown = ["idle", "Unsupported tab", "site_denied", "Open a supported website and try again.", false];
      break;
  }
  const [tone, label, shownState, text, refresh] = shown;
  showPill(tone, label, shownState);
  status.textContent = text;
  refreshAllowed = refresh;

  const anyActive = allowAll || siteCount > 0;
  if (shownState === "connected") {
    setFlag("data-site-connected", true);
    setFlag("data-active", true);
    setFlag("data-allow-all", allowAll);
    if (tabHost.textContent === "" || tabHost.textContent === "Checking tab…") {
      showTab("Current tab", hostOf(answer.origin || ""));
    }
  } else if (shownState === "allowed") {
    setFlag("data-site-connected", siteCount > 0);
    setFlag("data-allow-all", true);
    setFlag("data-active", true);
  } else if (shownState === "stop_owed") {
    setFlag("data-site-connected", false);
    setFlag("data-allow-all", false);
    setFlag("data-active", true);
  } else if (shownState === "company_changed") {
    setFlag("data-site-connected", false);
    setFlag("data-allow-all", false);
    setFlag("data-active", false);
  } else {
    setFlag("data-site-connected", false);
    setFlag("data-allow-all", allowAll);
    setFlag("data-active", anyActive);
  }
}

async function activeTab() {
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  return tab || null;
}

async function ask(message) {
  try {
    return await api.runtime.sendMessage(message);
  } catch {
    return { state: "desktop_unavailable" };
  }
}

async function refresh() {
  if (closing || refreshing || acting || !refreshAllowed) return;
  refreshing = true;
  const started = generation;
  try {
    let answer;
    let unreadable = false;
    let tab = null;
    try {
      tab = await activeTab();
    } catch {
      tab = null;
    }
    const address = tab && typeof tab.url === "string" ? tab.url : "";
    const url = supportedURL(address);
    if (url) {
      showTab("Current tab", url.host);
      root.dataset.tabSupported = "true";
      answer = await ask({ type: "status", origin: url.origin });
    } else if (address === "") {
      showTab("Current tab", "No website open");
      root.dataset.tabSupported = "false";
      unreadable = true;
      answer = await ask({ type: "status" });
    } else {
      showTab("Current tab", "Browser page");
      root.dataset.tabSupported = "false";
      answer = { state: "site_denied" };
    }
    if (started !== generation || closing || acting) return;
    const key = statusKey(url ? url.origin : address, answer, unreadable);
    if (held) {
      if (held.before === null) held.before = key;
      if (key === held.before) return;
      held = null;
    }
    lastStatus = key;
    showAnswer(answer, unreadable);
  } catch {
    if (started === generation && !closing && !acting) showAnswer({ state: "desktop_unavailable" });
  } finally {
    refreshing = false;
  }
}

async function holds(origins) {
  try {
    return (await api.permissions.contains({ origins })) === true;
  } catch {
    return false;
  }
}

// Permission requests need the click, so each action asks for them before anything is awaited
// when it can; the worker makes the request itself inside the same click.
async function connectCurrent() {
  if (acting) return;
  acting = true;
  generation += 1;
  try {
    let tab = null;
    try {
      tab = await activeTab();
    } catch {
      tab = null;
    }
    const url = supportedURL(tab ? tab.url : "");
    if (!url) {
      refreshAllowed = false;
      root.dataset.tabSupported = "false";
      showTab("Current tab", "Browser page");
      showPill("idle", "Unsupported tab", "site_denied");
      status.textContent = "Open a website tab, then click the Tessaron extension icon.";
      return;
    }
    root.dataset.tabSupported = "true";
    showTab("Current tab", url.host);
    const requestPermission = !(await holds([url.origin + "/*", "<all_urls>"]));
    showPill("pending", "Connecting…", "connecting");
    status.textContent = "Connecting to Tessaron…";
    connectButton.disabled = true;
    const answer = await ask({ type: "connect", tabID: tab.id, origin: url.origin, requestPermission });
    showAnswer(answer);
    held = { before: lastStatus };
  } finally {
    connectButton.disabled = false;
    generation += 1;
    acting = false;
  }
}

async function allowAll() {
  if (acting) return;
  acting = true;
  generation += 1;
  try {
    const requestPermission = !(await holds(["<all_urls>"]));
    showPill("pending", "Updating…", "connecting");
    showAnswer(await ask({ type: "allow_all", requestPermission }));
    held = { before: lastStatus };
  } finally {
    generation += 1;
    acting = false;
  }
}

async function stopAccess() {
  if (acting) return;
  acting = true;
  generation += 1;
  connectButton.disabled = true;
  stopButton.disabled = true;
  try {
    showPill("pending", "Stopping…", "stopping");
    const answer = await ask({ type: "stop" });
    showAnswer({ ...answer, allow_all: false, connected_sites: [] });
    held = { before: lastStatus };
  } finally {
    connectButton.disabled = false;
    stopButton.disabled = false;
    generation += 1;
    acting = false;
  }
}

function preview() {
  for (const b of [allowButton, connectButton, stopButton]) b.disabled = true;
  showTab("Preview mode", "Extension not loaded");
  showPill("idle", "Preview only", "standalone");
  root.dataset.tabSupported = "false";
  status.textContent =
    "Install this extension, then open a website and click the Tessaron icon in the browser toolbar. This HTML file cannot connect on its own.";
}

if (!api || !api.runtime || !api.runtime.id) {
  preview();
} else {
  // Permission requests must happen inside the click, so the handlers start at once.
  connectButton.addEventListener("click", () => {
    connectCurrent();
  });
  allowButton.addEventListener("click", () => {
    allowAll();
  });
  stopButton.addEventListener("click", () => {
    stopAccess();
  });
  const timer = setInterval(refresh, REFRESH_MS);
  addEventListener("pagehide", () => {
    closing = true;
    generation += 1;
    clearInterval(timer);
  });
  refresh();
}
