// An in-process stand-in for the browser interfaces that the worker uses. Storage outlives a
// worker, so a test can start a second worker on the same browser to see what a restart keeps.

const tick = () => new Promise((r) => setImmediate(r));

export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await tick();
}

function event() {
  const listeners = [];
  return {
    listeners,
    addListener: (f) => listeners.push(f),
    removeListener: (f) => {
      const i = listeners.indexOf(f);
      if (i >= 0) listeners.splice(i, 1);
    },
    fire: (...args) => listeners.map((f) => f(...args)),
  };
}

function area(data) {
  return {
    data,
    async get(keys) {
      const out = {};
      for (const k of keys === null ? Object.keys(data) : [].concat(keys)) {
        if (k in data) out[k] = structuredClone(data[k]);
      }
      return out;
    },
    async set(items) {
      for (const [k, v] of Object.entries(items)) data[k] = structuredClone(v);
    },
    async remove(keys) {
      for (const k of [].concat(keys)) delete data[k];
    },
  };
}

// A native port. `desktop` sees every frame the worker sends and answers with port.reply().
class FakePort {
  constructor(browser) {
    this.browser = browser;
    this.sent = [];
    this.closedByWorker = false;
    this.gone = false;
    this.onMessage = event();
    this.onDisconnect = event();
  }
  postMessage(frame) {
    if (this.gone) throw new Error("Attempting to use a disconnected port object");
    this.sent.push(structuredClone(frame));
    const desktop = this.browser.desktop;
    setImmediate(() => desktop && !this.gone && desktop(this, frame));
  }
  disconnect() {
    this.gone = true;
    this.closedByWorker = true;
  }
  reply(frame) {
    if (!this.gone) setImmediate(() => !this.gone && this.onMessage.fire(structuredClone(frame)));
  }
  // The host process ended.
  hangUp() {
    if (this.gone) return;
    this.gone = true;
    setImmediate(() => this.onDisconnect.fire());
  }
}

export class FakeBrowser {
  constructor() {
    this.local = {};
    this.session = {};
    this.held = new Set();
    this.grantOnRequest = true;
    this.ports = [];
    this.tabs = new Map();
    this.windows = new Map();
    this.nextID = 100;
    this.badge = { text: "" };
    this.alarms = [];
    this.scripts = [];
    this.navigations = [];
    this.windowUpdates = [];
    this.frames = 1;
    this.pageScript = (name, arg) => {
      if (name === "pageFields" && arg.secretCheck) return false;
      if (name === "pageFields" && arg.list) return [];
      if (name === "pageFields") return { state: "typed", submitted: false, field: arg.label };
      return { state: "ready", url: "", title: "", observed_at: "", rows: [], truncated: false };
    };
    // No desktop: every port's host ends at once.
    this.desktop = (port) => port.hangUp();
  }

  // A fresh worker's view of this browser: new listeners, the same storage, tabs and windows.
  api() {
    const b = this;
    const api = {
      runtime: {
        id: "abcdefghijklmnopabcdefghijklmnop",
        getURL: (p) => `chrome-extension://abcdefghijklmnopabcdefghijklmnop/${p}`,
        onMessage: event(),
        connectNative(host) {
          if (host !== "com.tessaronapp.browser") throw new Error("unknown host");
          const port = new FakePort(b);
          b.ports.push(port);
          return port;
        },
      },
      storage: { local: area(b.local), session: area(b.session) },
      alarms: {
        onAlarm: event(),
        create: (name, info) => b.alarms.push({ name, ...info }),
      },
      permissions: {
        onRemoved: event(),
        async contains({ origins }) {
          return origins.every((o) => b.held.has(o));
        },
        request({ origins }) {
          if (b.grantOnRequest) for (const o of origins) b.held.add(o);
          return Promise.resolve(b.grantOnRequest);
        },
      },
      tabs: {
        onRemoved: event(),
        async get(id) {
          const t = b.tabs.get(id);
          if (!t) throw new Error(`No tab with id: ${id}.`);
          return { ...t };
        },
        async create({ windowId, url, active }) {
          return { ...b.addTab(windowId, url, active) };
        },
        async remove(id) {
          if (!b.tabs.delete(id)) throw new Error(`No tab with id: ${id}.`);
        },
        async move(id, { windowId }) {
          b.tabs.get(id).windowId = windowId;
        },
        async update(id, props) {
          const t = b.tabs.get(id);
          if (!t) throw new Error(`No tab with id: ${id}.`);
          if (props.url !== undefined) {
            t.url = props.url;
            b.navigations.push(props.url);
          }
          if (props.active) {
            for (const other of b.tabs.values()) if (other.windowId === t.windowId) other.active = false;
            t.active = true;
          }
          return { ...t };
        },
      },
      windows: {
        async get(id) {
          const w = b.windows.get(id);
          if (!w) throw new Error(`No window with id: ${id}.`);
          return { ...w };
        },
        // A window made for a tab takes that tab out of its own window.
        async create({ url, tabId, focused, type }) {
          const w = { id: b.nextID++, type, focused, state: "normal", left: 0, top: 0, width: 800, height: 600 };
          b.windows.set(w.id, w);
          let tab;
          if (tabId !== undefined) {
            tab = b.tabs.get(tabId);
            if (!tab) throw new Error(`No tab with id: ${tabId}.`);
            tab.windowId = w.id;
            tab.active = true;
          } else {
            tab = b.addTab(w.id, url, true);
          }
          return { ...w, tabs: [{ ...tab }] };
        },
        async update(id, props) {
          const w = b.windows.get(id);
          if (!w) throw new Error(`No window with id: ${id}.`);
          Object.assign(w, props);
          b.windowUpdates.push({ id, ...props });
          return { ...w };
        },
      },
      scripting: {
        // The page functions run as `pageScript` says: (name, argument, frame) → result.
        async executeScript({ target, func, args }) {
          b.scripts.push({ tabID: target.tabId, name: func.name, arg: args && args[0] });
          const frames = target.allFrames ? b.frames : 1;
          return Array.from({ length: frames }, (_, frame) => ({
            frameId: frame,
            result: b.pageScript(func.name, args && args[0], frame, func),
          }));
        },
        async insertCSS() {},
        async removeCSS() {},
      },
      action: {
        async setBadgeText({ text }) {
          b.badge.text = text;
        },
        async setBadgeBackgroundColor({ color }) {
          b.badge.background = color;
        },
        async setBadgeTextColor({ color }) {
          b.badge.color = color;
        },
      },
    };
    this.current = api;
    return api;
  }

  addTab(windowId, url, active) {
    const tab = { id: this.nextID++, windowId, url, active: !!active, status: "complete" };
    this.tabs.set(tab.id, tab);
    return tab;
  }

  // A popup message, from the popup unless another sender is given; resolves to the answer,
  // or to "no answer" when the worker did not take the message.
  send(message, sender) {
    const api = this.current;
    const from = sender || { id: api.runtime.id, url: api.runtime.getURL("popup.html") };
    return new Promise((resolve) => {
      const taken = api.runtime.onMessage.fire(message, from, resolve).some((r) => r === true);
      if (!taken) setImmediate(() => resolve("no answer"));
    });
  }

  closeTab(id) {
    this.tabs.delete(id);
    this.current.tabs.onRemoved.fire(id, {});
  }

  fireAlarm() {
    this.current.alarms.onAlarm.fire({ name: "tessaron-browser-reconnect" });
  }

  framesOfType(type) {
    return this.ports.flatMap((p) => p.sent.filter((f) => f.type === type));
  }
}

let runs = 0;

// Starts a worker (a fresh module instance) on the browser and waits for its start.
export async function startWorker(browser) {
  globalThis.chrome = browser.api();
  runs += 1;
  await import(`../worker.js?run=${runs}`);
  await settle();
}
