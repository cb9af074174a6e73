// A headless Chromium driven over the DevTools protocol, and a loopback site of fixture pages.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function serve(pages) {
  const server = createServer((req, res) => {
    const page = pages[new URL(req.url, "http://x").pathname];
    if (page === undefined) {
      res.writeHead(404).end();
      return;
    }
    const path = new URL(req.url, "http://x").pathname;
    const type = path.endsWith(".js") ? "text/javascript" : path.endsWith(".css") ? "text/css" : "text/html; charset=utf-8";
    res.writeHead(200, { "content-type": type }).end(page);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

class Session {
  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.waiting = new Map();
    this.events = [];
    ws.addEventListener("message", (e) => {
      const msg = JSON.parse(e.data);
      if (msg.id && this.waiting.has(msg.id)) {
        const { resolve, reject } = this.waiting.get(msg.id);
        this.waiting.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method) {
        this.events.push(msg);
      }
    });
    // A target that goes away (a popup that closes) fails what still waits on it.
    ws.addEventListener("close", () => {
      for (const { reject } of this.waiting.values()) reject(new Error("the target closed"));
      this.waiting.clear();
    });
  }
  send(method, params = {}) {
    const id = this.next++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }
}

// A DevTools session on another target (a worker, a popup) of a launched browser.
export async function attach(target) {
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    ws.addEventListener("open", resolve, { once: true });
    ws.addEventListener("error", reject, { once: true });
  });
  const session = new Session(ws);
  session.close = () => ws.close();
  session.evaluate = async (expression) => {
    const r = await session.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || expression);
    return r.result.value;
  };
  return session;
}

export async function launch(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), "tessaron-chromium-"));
  const child = spawn(
    "/usr/bin/chromium",
    [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--remote-debugging-port=0",
      `--user-data-dir=${profile}`,
      "--window-size=1280,900",
      ...extraArgs,
      "about:blank",
    ],
    // Its own process group, so that closing ends the helper processes as well.
    { stdio: "ignore", detached: true },
  );
  const portFile = join(profile, "DevToolsActivePort");
  for (let i = 0; i < 200 && !existsSync(portFile); i++) await sleep(50);
  let port = "";
  for (let i = 0; i < 100 && port === ""; i++) {
    port = readFileSync(portFile, "utf8").split("\n")[0];
    if (port === "") await sleep(50);
  }
  const list = async () => (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const targets = await list();
  const page = targets.find((t) => t.type === "page");
  const ws = new WebSocket(page.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    ws.addEventListener("open", resolve, { once: true });
    ws.addEventListener("error", reject, { once: true });
  });
  const session = new Session(ws);
  await session.send("Page.enable");
  await session.send("Runtime.enable");
  return {
    targets: list,
    send: (method, params) => session.send(method, params),
    async open(url) {
      await session.send("Page.navigate", { url });
      for (let i = 0; i < 200; i++) {
        const r = await session.send("Runtime.evaluate", {
          expression: "document.readyState",
          returnByValue: true,
        });
        if (r.result.value === "complete") return;
        await sleep(25);
      }
      throw new Error(`${url} did not load`);
    },
    // Runs an exported function as the worker injects it: by its source alone.
    async run(fn, arg) {
      const r = await session.send("Runtime.evaluate", {
        expression: `(${fn.toString()})(${JSON.stringify(arg)})`,
        awaitPromise: true,
        returnByValue: true,
      });
      if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description || "page error");
      return r.result.value;
    },
    async evaluate(expression) {
      const r = await session.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
      return r.result.value;
    },
    // Runs before every document's own scripts from now on.
    async beforeEachPage(source) {
      await session.send("Page.addScriptToEvaluateOnNewDocument", { source });
    },
    async screenshot(path, clip) {
      const r = await session.send("Page.captureScreenshot", { format: "png", ...(clip ? { clip } : {}) });
      writeFileSync(path, Buffer.from(r.data, "base64"));
    },
    async close() {
      ws.close();
      const exited = new Promise((r) => child.once("exit", r));
      process.kill(-child.pid, "SIGTERM");
      await exited;
      for (let i = 0; ; i++) {
        try {
          rmSync(profile, { recursive: true, force: true });
          break;
        } catch (err) {
          if (i >= 50) throw err;
          await sleep(100);
        }
      }
    },
  };
}
