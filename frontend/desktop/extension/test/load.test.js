import { test } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launch } from "./chromium.js";

// The extension as it is embedded: Chromium registers its module worker (and with it page.js).
test("Chromium loads the extension and starts its worker", async () => {
  const folder = fileURLToPath(new URL("..", import.meta.url));
  const browser = await launch([`--load-extension=${folder}`, `--disable-extensions-except=${folder}`]);
  try {
    let worker;
    for (let i = 0; i < 100 && !worker; i++) {
      worker = (await browser.targets()).find((t) => t.type === "service_worker" && t.url.endsWith("/worker.js"));
      if (!worker) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(worker, "no extension worker");
    assert.match(worker.url, /^chrome-extension:\/\/[a-p]{32}\/worker\.js$/);
  } finally {
    await browser.close();
  }
});
