// The peer of the screen benchmark: the same two emulator scripts and the same adapter under
// node, fed the same recording in the same 16 KiB writes with a snapshot after the same writes.
//   node screen_peer.js HEADLESS GRAPHEMES ADAPTER RECORDING COLUMNS ROWS WRITES_PER_SNAPSHOT
// Prints the seconds the feeding took and the bytes fed, as one JSON object.
"use strict";
const fs = require("fs");
const vm = require("vm");
const [headlessPath, graphemesPath, adapterPath, recordingPath, columns, rows, perSnapshot] =
  process.argv.slice(2);

// The globals the adapter expects of its host, as the engine gives them.
globalThis.protocolReply = () => {};
globalThis.observationLimit = () => {
  throw new TypeError("observation limit");
};
globalThis.utf8Length = (s) => Buffer.byteLength(s, "utf8");
globalThis.jsonSize = (s) => Buffer.byteLength(JSON.stringify(s), "utf8");

const headless = { exports: {} };
vm.runInThisContext(`(function (module, exports) {${fs.readFileSync(headlessPath, "utf8")}\n})`)(
  headless,
  headless.exports,
);
// Writes are counted so that a snapshot waits for all of them, as the engine's runs do.
let pending = 0;
class CountedTerminal extends headless.exports.Terminal {
  write(data, done) {
    pending++;
    super.write(data, () => {
      pending--;
      if (done) done();
    });
  }
}
globalThis.HeadlessTerminal = CountedTerminal;
globalThis.module = { exports: {} };
vm.runInThisContext(`(function (module, exports) {${fs.readFileSync(graphemesPath, "utf8")}\n})`)(
  globalThis.module,
  globalThis.module.exports,
);
const invoke = vm.runInThisContext(fs.readFileSync(adapterPath, "utf8"), { filename: adapterPath });

async function main() {
  const recording = fs.readFileSync(recordingPath);
  invoke("new", { Columns: Number(columns), Rows: Number(rows) });
  const decoder = new TextDecoder("utf-8", { fatal: false });
  const every = Number(perSnapshot);
  const settle = async () => {
    while (pending > 0) await new Promise((r) => setImmediate(r));
  };
  let snapshots = 0;
  const start = process.hrtime.bigint();
  let writes = 0;
  for (let at = 0; at < recording.length; at += 16384) {
    const text = decoder.decode(recording.subarray(at, at + 16384), { stream: true });
    if (text.length > 0) invoke("feed", text);
    if (++writes % every === 0) {
      await settle();
      invoke("snapshot");
      snapshots++;
    }
  }
  const rest = decoder.decode();
  if (rest.length > 0) invoke("feed", rest);
  await settle();
  invoke("snapshot");
  snapshots++;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  process.stdout.write(JSON.stringify({ seconds, bytes: recording.length, snapshots }) + "\n");
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + "\n");
  process.exit(1);
});
