// The adapter as it was before its snapshot loop was restructured, kept unchanged as the reference
// the engine's snapshots are compared with (engine_test.cpp).
// tessaron-terminal-adapter.js: the dispatcher between the engine and the headless terminal.
// Run as one expression whose value is the dispatcher, invoke(action, argument). It uses only the
// terminal's public interface. The host gives it HeadlessTerminal, module.exports (the graphemes
// add-on), protocolReply, observationLimit, utf8Length and jsonSize.
(function () {
  "use strict";

  const SNAPSHOT_LIMIT = 32768;
  const MAX_RUNS = 128;
  // One UTF-16 unit encodes at most 3 UTF-8 bytes, so a line of 85 units or fewer cannot hold a
  // cell of more than 256 bytes: such lines are skipped without asking the host.
  const SHORT_LINE = 85;
  const MAX_CELL_BYTES = 256;

  let term = null;
  let ready = true;
  let cursorVisible = true;
  let cell = null;

  function hasMode25(params) {
    for (const p of params) {
      const value = Array.isArray(p) ? p[0] : p;
      if (value === 25) return true;
    }
    return false;
  }

  // No buffer may hold more lines than the screen has rows (there is no scrollback), and no
  // cell more than 256 bytes of text.
  function limitCheck() {
    for (const buffer of [term.buffer.normal, term.buffer.alternate]) {
      if (buffer.length > term.rows) observationLimit();
      for (let y = 0; y < buffer.length; y++) {
        const line = buffer.getLine(y);
        if (!line || line.translateToString(true).length <= SHORT_LINE) continue;
        for (let x = 0; x < line.length; x++) {
          const chars = line.getCell(x, cell).getChars();
          if (chars.length > SHORT_LINE && utf8Length(chars) > MAX_CELL_BYTES) observationLimit();
        }
      }
    }
  }

  function create(config) {
    term = new HeadlessTerminal({
      allowProposedApi: true,
      cols: config.Columns,
      rows: config.Rows,
      scrollback: 0,
    });
    term.loadAddon(new module.exports.UnicodeGraphemesAddon());
    term.onData((data) => protocolReply(data));
    term.parser.registerCsiHandler({ prefix: "?", final: "h" }, (params) => {
      if (hasMode25(params)) cursorVisible = true;
      return false;
    });
    term.parser.registerCsiHandler({ prefix: "?", final: "l" }, (params) => {
      if (hasMode25(params)) cursorVisible = false;
      return false;
    });
    // A soft reset shows the cursor; a full reset of this emulator leaves it as it was.
    term.parser.registerCsiHandler({ intermediates: "!", final: "p" }, () => {
      cursorVisible = true;
      return false;
    });
    // Window titles and hyperlinks are swallowed: they change nothing and nothing unbounded is
    // kept.
    for (const id of [0, 1, 2, 8]) term.parser.registerOscHandler(id, () => true);
    cell = term.buffer.normal.getNullCell();
  }

  function write(text) {
    ready = false;
    term.write(text, () => {
      limitCheck();
      ready = true;
    });
  }

  function resize(config) {
    term.resize(config.Columns, config.Rows);
    limitCheck();
  }

  function colour(mode, value) {
    return mode === 0 ? 0 : (mode | value) >>> 0;
  }

  // The run as the frame carries it: the six attributes only when set.
  function compactRun(run) {
    const out = { row: run.row, column: run.column, width: run.width };
    if (run.bold) out.bold = true;
    if (run.inverse) out.inverse = true;
    if (run.underline) out.underline = true;
    if (run.dim) out.dim = true;
    if (run.foreground !== 0) out.foreground = run.foreground;
    if (run.background !== 0) out.background = run.background;
    return out;
  }

  function snapshot() {
    if (!ready) throw new Error("observation pending");
    const buffer = term.buffer.active;
    const modes = term.modes;
    const frame = {
      columns: term.cols,
      rows: term.rows,
      cursor_column: buffer.cursorX,
      cursor_row: buffer.cursorY,
      cursor_visible: cursorVisible,
      alternate: buffer.type === "alternate",
      application_cursor: modes.applicationCursorKeysMode,
      application_keypad: modes.applicationKeypadMode,
      bracketed_paste: modes.bracketedPasteMode,
      lines: [],
      styles: [],
      truncated: false,
    };
    let account = 1024; // the other members
    const c = buffer.getNullCell();
    for (let y = 0; y < term.rows; y++) {
      const line = buffer.getLine(buffer.baseY + y);
      const texts = [];
      let kept = 0; // the texts up to the last that is not only spaces
      const runs = [];
      for (let x = 0; line && x < term.cols; x++) {
        line.getCell(x, c);
        const width = c.getWidth();
        if (width === 0) continue; // the second half of a wide character
        const chars = c.getChars();
        // A blank of width 1 is the shared literal: most of a screen is blank cells, and a
        // string made per cell is garbage made per cell.
        const blank = c.isInvisible() || chars === "";
        texts.push(blank ? (width === 1 ? " " : " ".repeat(width)) : chars);
        if (!blank && chars !== " ") kept = texts.length;
        if (c.isAttributeDefault()) continue;
        // Most cells of a coloured screen continue the run before them, so a run's object is
        // made only when one starts.
        const bold = c.isBold() !== 0;
        const inverse = c.isInverse() !== 0;
        const underline = c.isUnderline() !== 0;
        const dim = c.isDim() !== 0;
        const foreground = colour(c.getFgColorMode(), c.getFgColor());
        const background = colour(c.getBgColorMode(), c.getBgColor());
        const last = runs.length > 0 ? runs[runs.length - 1] : null;
        if (
          last &&
          last.column + last.width === x &&
          last.bold === bold &&
          last.inverse === inverse &&
          last.underline === underline &&
          last.dim === dim &&
          last.foreground === foreground &&
          last.background === background
        ) {
          last.width += width;
        } else if (frame.styles.length + runs.length >= MAX_RUNS) {
          frame.truncated = true;
        } else {
          runs.push({
            row: y,
            column: x,
            width,
            bold,
            inverse,
            underline,
            dim,
            foreground,
            background,
          });
        }
      }
      // The texts after the kept ones are only spaces, which the trim would take anyway.
      texts.length = kept;
      let text = texts.join("");
      if (text.endsWith(" ")) text = text.replace(/ +$/, "");
      const cost = jsonSize(text) + 1;
      if (account + cost > SNAPSHOT_LIMIT) {
        frame.truncated = true;
        break;
      }
      frame.lines.push(text);
      account += cost;
      for (const run of runs) {
        // A run's JSON is ASCII (its names and numbers), so its length is its size in bytes.
        const runCost = JSON.stringify(run).length + 1;
        if (account + runCost > SNAPSHOT_LIMIT) {
          frame.truncated = true;
          continue;
        }
        account += runCost;
        frame.styles.push(compactRun(run));
      }
    }
    return JSON.stringify(frame);
  }

  return function invoke(action, argument) {
    switch (action) {
      case "new":
        return create(argument);
      case "feed":
        return write(argument);
      case "resize":
        return resize(argument);
      case "snapshot":
        return snapshot();
      default:
        throw new Error("unknown action");
    }
  };
})();
