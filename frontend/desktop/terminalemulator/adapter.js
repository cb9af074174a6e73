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
  // Snapshots taken at the start, after which the interpreter has compiled the snapshot code.
  const WARMING_SNAPSHOTS = 2;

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

  // A run of equally styled cells. Every run has the same members in the same order, made in one
  // place, so the snapshot loop sees one shape.
  function makeRun(row, column, width, bold, inverse, underline, dim, foreground, background) {
    return { row, column, width, bold, inverse, underline, dim, foreground, background };
  }

  // Set by rowText: the row had a run the frame had no room for.
  let rowDropped = false;
  // The texts of a row's cells, one array for every row: joined once, they make the row's one
  // string, where adding each to the last would leave a string of garbage per cell.
  const parts = [];

  // The text of one row as the frame carries it, trailing blanks dropped; its style runs go to
  // runs, at most room of them, and none are read when room is negative. A function of its own,
  // small and called once a row, so the interpreter optimises it within a few snapshots.
  function rowText(line, y, columns, c, runs, room) {
    let n = 0;
    let kept = 0; // the texts up to the last that is not only spaces
    let last = null; // the run the next cell may continue
    let styled = room >= 0;
    rowDropped = false;
    for (let x = 0; x < columns; x++) {
      line.getCell(x, c);
      const width = c.getWidth();
      if (width === 0) continue; // the second half of a wide character
      const chars = c.getChars();
      // The tests go by length and code, not by comparing with a literal: a cell's text is an
      // interned string for Latin-1 and a new one above it, and the optimised code, made for
      // one kind, would be thrown away for the other.
      const length = chars.length;
      if (length === 0 || c.isInvisible()) {
        // A blank of width 1 is the shared literal: most of a screen is blank cells.
        parts[n++] = width === 1 ? " " : " ".repeat(width);
      } else {
        parts[n++] = chars;
        if (length !== 1 || chars.charCodeAt(0) !== 32) kept = n;
      }
      if (!styled || c.isAttributeDefault()) {
        last = null;
        continue;
      }
      const bold = c.isBold() !== 0;
      const inverse = c.isInverse() !== 0;
      const underline = c.isUnderline() !== 0;
      const dim = c.isDim() !== 0;
      const foreground = colour(c.getFgColorMode(), c.getFgColor());
      const background = colour(c.getBgColorMode(), c.getBgColor());
      // Most cells of a coloured screen continue the run before them, so a run's object is made
      // only when one starts.
      if (
        last !== null &&
        last.column + last.width === x &&
        last.bold === bold &&
        last.inverse === inverse &&
        last.underline === underline &&
        last.dim === dim &&
        last.foreground === foreground &&
        last.background === background
      ) {
        last.width += width;
      } else if (runs.length >= room) {
        // No later cell of the row can add or grow a run, so their attributes are not read.
        rowDropped = true;
        styled = false;
        last = null;
      } else {
        last = makeRun(y, x, width, bold, inverse, underline, dim, foreground, background);
        runs.push(last);
      }
    }
    // What follows the kept cells is only spaces, which the trim would take anyway.
    parts.length = kept;
    let text = parts.join("");
    if (text.endsWith(" ")) text = text.replace(/ +$/, "");
    return text;
  }

  // The frame of terminal t, whose cursor is shown when visible.
  function snapshot(t, visible) {
    const buffer = t.buffer.active;
    const modes = t.modes;
    const columns = t.cols;
    const rows = t.rows;
    const frame = {
      columns,
      rows,
      cursor_column: buffer.cursorX,
      cursor_row: buffer.cursorY,
      cursor_visible: visible,
      alternate: buffer.type === "alternate",
      application_cursor: modes.applicationCursorKeysMode,
      application_keypad: modes.applicationKeypadMode,
      bracketed_paste: modes.bracketedPasteMode,
      lines: [],
      styles: [],
      truncated: false,
    };
    const lines = frame.lines;
    const styles = frame.styles;
    let account = 1024; // the other members
    const c = buffer.getNullCell();
    const runs = [];
    const baseY = buffer.baseY;
    for (let y = 0; y < rows; y++) {
      const line = buffer.getLine(baseY + y);
      runs.length = 0;
      // Once the frame holds its last run and has dropped one, no cell can add or grow a run.
      const room = frame.truncated && styles.length >= MAX_RUNS ? -1 : MAX_RUNS - styles.length;
      let text = "";
      if (line) {
        text = rowText(line, y, columns, c, runs, room);
        if (rowDropped) frame.truncated = true;
      }
      const cost = jsonSize(text) + 1;
      if (account + cost > SNAPSHOT_LIMIT) {
        frame.truncated = true;
        break;
      }
      lines.push(text);
      account += cost;
      for (let i = 0; i < runs.length; i++) {
        const run = runs[i];
        // A run's JSON is ASCII (its names and numbers), so its length is its size in bytes.
        const runCost = JSON.stringify(run).length + 1;
        if (account + runCost > SNAPSHOT_LIMIT) {
          frame.truncated = true;
          continue;
        }
        account += runCost;
        styles.push(compactRun(run));
      }
    }
    return JSON.stringify(frame);
  }

  // A screen of every kind of cell a snapshot reads: runs of each attribute and colour mode, wide
  // characters and blanks, on full rows, so that it also meets the run and size limits.
  function warmingText(columns, rows) {
    const words = [
      ["\x1b[1;31mbold\x1b[0m ", 5],
      ["\x1b[4;38;5;208munderlined\x1b[0m ", 11],
      ["\x1b[7;2minverse dim\x1b[0m ", 12],
      ["\x1b[38;2;10;200;30;48;5;17mrgb\x1b[0m ", 4],
      ["\x1b[8mhidden\x1b[0m ", 7],
      ["plain \u4e2d\u6587 ", 11],
    ];
    let text = "";
    for (let y = 0; y < rows; y++) {
      text += "\x1b[" + (y + 1) + ";1H";
      for (let x = 0, w = y; x + 12 < columns; w++) {
        const [word, width] = words[w % words.length];
        text += word;
        x += width;
      }
    }
    return text;
  }

  // Compiles the snapshot loop before the first snapshot a caller waits for: a terminal of the
  // same size, with a screen of every kind of cell, is snapshotted and dropped.
  function warm(config) {
    const t = new HeadlessTerminal({
      allowProposedApi: true,
      cols: config.Columns,
      rows: config.Rows,
      scrollback: 0,
    });
    t.write(warmingText(config.Columns, config.Rows), () => {
      for (let i = 0; i < WARMING_SNAPSHOTS; i++) snapshot(t, true);
      t.dispose();
    });
  }

  return function invoke(action, argument) {
    switch (action) {
      case "new":
        return create(argument);
      case "feed":
        return write(argument);
      case "resize":
        return resize(argument);
      case "warm":
        return warm(argument);
      case "snapshot":
        if (!ready) throw new Error("observation pending");
        return snapshot(term, cursorVisible);
      default:
        throw new Error("unknown action");
    }
  };
})();
