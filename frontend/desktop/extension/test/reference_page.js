// The snapshot as it was read before subtrees were judged in bulk: every text node's parent
// judged by its own computed styles and box. The faster read must give the same answers on any
// page, so the tests compare the two.

export async function observePage(command) {
  const MAX_NODES = 20000;
  const MAX_CHARS = 524288;
  const ROW_BYTES = 3000;
  const LINK_BYTES = 4096;
  const LINK_TEXT = 240;
  const MAX_ROWS = 2000;
  const WINDOW_ROWS = 40;
  const WINDOW_BYTES = 24576;
  const FIELD_BYTES = 4096;
  const FIELD_NODES = 5000;
  const ANSWER_BYTES = 122880;
  const DEPTH = 512;
  const EXCLUDED = new Set(["SCRIPT", "STYLE", "INPUT", "TEXTAREA", "SELECT", "OPTION"]);

  // UTF-8 length without encoding: a lone surrogate counts as the three bytes of U+FFFD.
  const bytes = (s) => {
    let n = s.length;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x80) continue;
      if (c < 0x800) {
        n += 1;
        continue;
      }
      if (c >= 0xd800 && c <= 0xdbff) {
        const d = s.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) i += 1;
      }
      n += 2;
    }
    return n;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const collapse = (s) => {
    const t = s.trim();
    // Most text has only single spaces between its words and needs no rewriting.
    return /\s\s|[^\S ]/.test(t) ? t.replace(/\s+/g, " ") : t;
  };
  const cutBytes = (s, chars, max) => {
    let out = Array.from(s).slice(0, chars);
    while (out.length > 0 && bytes(out.join("")) > max) out.pop();
    return out.join("");
  };
  const isInt = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;
  const secretName = (name) => {
    const n = name.toLowerCase();
    if (["code", "state", "key", "auth"].includes(n)) return true;
    return /password|passwd|token|secret|credential|authorization|session|signature|api.?key|csrf|xsrf|nonce/.test(
      n,
    );
  };
  const cleanURL = (value) => {
    let url;
    try {
      url = new URL(value, location.href);
    } catch {
      return null;
    }
    if (url.username !== "" || url.password !== "") return null;
    const allowed =
      url.protocol === "https:" || (url.protocol === "http:" && url.hostname === "127.0.0.1");
    if (!allowed) return null;
    for (const name of url.searchParams.keys()) if (secretName(name)) return null;
    url.hash = "";
    return url.href;
  };
  // The attributes first: they cost no style read, and most elements have none to look at. The
  // element's own methods are not trusted: a form's control named "getAttribute" takes its place.
  const { hasAttributes, hasAttribute, getAttribute } = Element.prototype;
  const hiddenByAttribute = (el) =>
    hasAttributes.call(el) &&
    (hasAttribute.call(el, "hidden") || getAttribute.call(el, "aria-hidden") === "true");
  const visibleSelf = (el) => {
    if (hiddenByAttribute(el)) return false;
    const style = getComputedStyle(el);
    return style.visibility === "visible" && style.opacity !== "0" && style.contentVisibility !== "hidden";
  };
  const excludedSelf = (el) =>
    EXCLUDED.has(el.tagName) ||
    hiddenByAttribute(el) ||
    (hasAttributes.call(el) && hasAttribute.call(el, "contenteditable"));
  // Text is read from an element that is neither excluded nor hidden along its chain; an
  // excluded element's own style is never read.
  const readableSelf = (el) => !excludedSelf(el) && visibleSelf(el);
  // Text nodes share their ancestors, so each element's chain is judged once per pass; the
  // caches are emptied whenever the page may have changed.
  const visibleCache = new Map();
  const readableCache = new Map();
  const forget = () => {
    visibleCache.clear();
    readableCache.clear();
  };
  // True when judge holds for the element and each ancestor, up to 512 levels counted from the
  // element itself. The ancestors are judged first, so that one that fails settles its whole
  // subtree without a look at each element in it.
  const chainHolds = (el, judge, cache) => {
    const known = cache.get(el);
    if (known !== undefined) return known;
    // Most often the parent is judged already.
    const parent = el.parentElement;
    const above = parent ? cache.get(parent) : true;
    if (above !== undefined) {
      const holds = above && judge(el);
      cache.set(el, holds);
      return holds;
    }
    const chain = [];
    let holds = true;
    for (let node = el; node && chain.length < DEPTH; node = node.parentElement) {
      const known = cache.get(node);
      if (known !== undefined) {
        holds = known;
        break;
      }
      chain.push(node);
    }
    for (let i = chain.length - 1; i >= 0; i--) {
      holds = holds && judge(chain[i]);
      cache.set(chain[i], holds);
    }
    return holds;
  };
  // An element with a layout box has a client rectangle; checkVisibility() asks for the box
  // alone without building the rectangles.
  const hasBox = (el) =>
    typeof el.checkVisibility === "function" ? el.checkVisibility() : el.getClientRects().length > 0;
  const visible = (el) => !!el && el.isConnected && chainHolds(el, visibleSelf, visibleCache) && hasBox(el);
  // Visible and outside every excluded element: the test for each text node's parent.
  const readable = (el) => !!el && el.isConnected && chainHolds(el, readableSelf, readableCache) && hasBox(el);
  const signInWall = () => {
    forget();
    for (const input of document.querySelectorAll("input")) {
      const type = (input.getAttribute("type") || "").toLowerCase();
      const wall = type === "password" || input.getAttribute("autocomplete") === "one-time-code";
      if (wall && visible(input)) return true;
    }
    return false;
  };
  const mainContent = () => {
    for (const el of document.querySelectorAll('main, [role="main"]')) {
      if (visible(el) && el.textContent.trim().length >= 200) return el;
    }
    return document.body || document.documentElement;
  };
  const isSnapshot = (extract) =>
    !!extract && typeof extract === "object" && extract.mode === "snapshot";

  const extract = command ? command.extract : undefined;
  const snapshot = isSnapshot(extract);
  const startOrigin = location.origin;
  const wall = () => ({ state: startOrigin === command.origin ? "needs_login" : "site_denied" });

  if (startOrigin !== command.origin && !snapshot) return { state: "needs_login" };
  if (signInWall()) return wall();

  // ---- settling and scrolling ----
  let changedAt = Date.now();
  const watchChanges = () => {
    const observer = new MutationObserver(() => {
      changedAt = Date.now();
    });
    observer.observe(mainContent(), { subtree: true, childList: true, characterData: true });
    return observer;
  };
  const settle = async () => {
    const start = Date.now();
    changedAt = start;
    let interactiveAt = document.readyState === "interactive" ? start : null;
    const observer = watchChanges();
    try {
      for (;;) {
        const now = Date.now();
        if (document.readyState === "interactive" && interactiveAt === null) interactiveAt = now;
        const ready =
          document.readyState === "complete" ||
          (interactiveAt !== null && now - interactiveAt >= 5000);
        if (ready && now - start >= 2000 && now - changedAt >= 1000) return true;
        if (now - start >= 6000) return false;
        await sleep(100);
      }
    } finally {
      observer.disconnect();
    }
  };

  const scrollBox = () => {
    const root = document.scrollingElement;
    if (root && root.scrollHeight - root.clientHeight > 1) return root;
    const main = [...document.querySelectorAll('main, [role="main"]')].find(visible) || null;
    let best = null;
    let bestScore = -1;
    let bestArea = -1;
    for (const el of document.querySelectorAll("*")) {
      if (el.clientHeight < 200 || el.scrollHeight - el.clientHeight <= 1) continue;
      const overflow = getComputedStyle(el).overflowY;
      if (overflow !== "auto" && overflow !== "scroll") continue;
      if (!visible(el)) continue;
      let score = 0;
      if (main && (el === main || el.contains(main) || main.contains(el))) score += 2;
      let fixed = false;
      let node = el;
      for (let i = 0; node && i < DEPTH; i++) {
        if (getComputedStyle(node).position === "fixed") fixed = true;
        node = node.parentElement;
      }
      if (!fixed) score += 1;
      const area = el.clientHeight * el.clientWidth;
      if (score > bestScore || (score === bestScore && area > bestArea)) {
        best = el;
        bestScore = score;
        bestArea = area;
      }
    }
    return best;
  };

  const painted = () =>
    new Promise((resolve) => {
      if (document.hidden) {
        resolve(false);
        return;
      }
      const timer = setTimeout(() => resolve(false), 500);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve(true);
      });
    });

  const quiet = async () => {
    const start = Date.now();
    changedAt = start;
    const observer = watchChanges();
    try {
      while (Date.now() - start < 2000 && Date.now() - changedAt < 800) await sleep(100);
    } finally {
      observer.disconnect();
    }
  };

  const scrollTo = async (screens, from) => {
    const box = scrollBox();
    if (document.hidden) {
      const h = box ? Math.max(1, box.clientHeight) : 1;
      return { box, screens: box ? Math.floor(box.scrollTop / h) : 0, atEnd: false, covered: true };
    }
    if (!box) return { box, screens: 0, atEnd: true, covered: false };
    const height = Math.max(1, box.clientHeight);
    const target = screens * height;
    const begin = Date.now();
    const allowed = () => Date.now() - begin < 8000;
    const fromTop = (from || 0) * height;
    if (box.scrollTop > target + 1 || (from && box.scrollTop < fromTop - 1)) {
      box.scrollTop = Math.min(target, from ? fromTop : target);
    }
    let lastProgress = Date.now();
    const atBottom = () => box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
    while (box.scrollTop < target - 1 && allowed() && !document.hidden) {
      const before = box.scrollTop;
      const heightBefore = box.scrollHeight;
      box.scrollTop = Math.min(target, box.scrollTop + height);
      if (document.hidden) break;
      await quiet();
      let moved = box.scrollTop - before > 1;
      let grew = box.scrollHeight !== heightBefore;
      if (moved || grew) lastProgress = Date.now();
      while (
        atBottom() &&
        box.scrollHeight === heightBefore &&
        Date.now() - lastProgress < 5000 &&
        allowed() &&
        !document.hidden
      ) {
        await sleep(100);
      }
      if (box.scrollHeight !== heightBefore) {
        grew = true;
        lastProgress = Date.now();
      }
      moved = box.scrollTop - before > 1;
      if (!moved && !grew) break;
    }
    const shows = await painted();
    return {
      box,
      screens: Math.floor(box.scrollTop / height),
      atEnd: shows && atBottom() && Date.now() - lastProgress >= 5000,
      covered: !shows,
    };
  };

  // ---- the snapshot ----
  // The nearest list item of an element when it is an item of an ordered list.
  const orderedItem = (el) => {
    const item = el.closest ? el.closest("li") : null;
    if (!item) return null;
    const list = item.parentElement;
    return list && list.tagName === "OL" ? item : null;
  };
  // Each list's items are counted once, however many of them are read.
  const itemIndexes = new Map();
  const itemNumber = (item) => {
    if (getComputedStyle(item).listStyleType === "none") return null;
    const list = item.parentElement;
    let indexes = itemIndexes.get(list);
    if (!indexes) {
      indexes = new Map();
      for (const c of list.children) if (c.tagName === "LI") indexes.set(c, indexes.size);
      itemIndexes.set(list, indexes);
    }
    const start = list.hasAttribute("start") ? parseInt(list.getAttribute("start"), 10) : 1;
    return (Number.isNaN(start) ? 1 : start) + indexes.get(item);
  };

  const extractSnapshot = (offset, from, box) => {
    forget();
    itemIndexes.clear();
    const main = mainContent();
    // Pages without lists or links skip the look for them at every text node.
    const hasLists = main.querySelector("ol > li") !== null;
    const hasLinks = main.querySelector("a[href]") !== null;
    const boxTop = box ? box.getBoundingClientRect().top - box.scrollTop : 0;
    const alreadyRead = (el) => {
      if (!from || !box) return false;
      if (box !== document.scrollingElement && !box.contains(el)) return false;
      const rect = el.getBoundingClientRect();
      if (rect.height <= 0) return false;
      const bottom =
        box === document.scrollingElement ? rect.bottom + box.scrollTop : rect.bottom - boxTop;
      return bottom < from * box.clientHeight;
    };
    const walker = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
    const rows = [];
    const links = [];
    const seenLinks = new Set();
    const numbered = new Set();
    let row = "";
    let rowBytes = 0;
    let lastParent;
    let lastTaken = false;
    let nodes = 0;
    let chars = 0;
    const closeRow = () => {
      const text = row.trim();
      if (text !== "") rows.push({ text, href: null });
      row = "";
      rowBytes = 0;
    };
    const charBytes = (ch) => {
      const cp = ch.codePointAt(0);
      return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    };
    const append = (text) => {
      // Most text fits the row whole; only text that would pass it goes character by character.
      const size = bytes(text);
      if (rowBytes + size <= ROW_BYTES) {
        row += text;
        rowBytes += size;
        return;
      }
      for (const ch of text) {
        const b = charBytes(ch);
        if (rowBytes + b > ROW_BYTES) closeRow();
        row += ch;
        rowBytes += b;
      }
    };
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const parent = node.parentElement;
      if (parent !== lastParent) {
        lastParent = parent;
        lastTaken = !!parent && readable(parent);
      }
      if (!lastTaken || alreadyRead(parent)) continue;
      nodes += 1;
      if (nodes > MAX_NODES) return { state: "capture_limit" };
      let text = collapse(node.data);
      if (text === "") continue;
      const item = hasLists ? orderedItem(parent) : null;
      if (item && !numbered.has(item)) {
        numbered.add(item);
        const number = itemNumber(item);
        if (number !== null) text = `${number}. ${text}`;
      }
      chars += text.length;
      if (chars > MAX_CHARS) return { state: "capture_limit" };
      append(text + " ");
      const anchor = hasLinks ? parent.closest("a[href]") : null;
      if (anchor && !seenLinks.has(anchor)) {
        seenLinks.add(anchor);
        const href = cleanURL(anchor.getAttribute("href"));
        if (href && bytes(href) <= LINK_BYTES) links.push({ anchor, href });
      }
    }
    closeRow();
    for (const { anchor, href } of links) {
      let text = "";
      const inner = document.createTreeWalker(anchor, NodeFilter.SHOW_TEXT);
      for (let n = inner.nextNode(); n && text.length < LINK_TEXT; n = inner.nextNode()) {
        const p = n.parentElement;
        if (!readable(p)) continue;
        text += " " + n.data;
      }
      text = collapse(text);
      const item = orderedItem(anchor);
      const number = item ? itemNumber(item) : null;
      if (number !== null) text = `${number}. ${text}`;
      rows.push({ text: Array.from(text).slice(0, LINK_TEXT).join(""), href });
    }
    if (rows.length > MAX_ROWS) return { state: "capture_limit" };
    const window = [];
    let size = 2;
    for (let i = offset; i < rows.length && window.length < WINDOW_ROWS; i++) {
      const add = bytes(JSON.stringify(rows[i])) + (window.length > 0 ? 1 : 0);
      if (size + add > WINDOW_BYTES) break;
      window.push(rows[i]);
      size += add;
    }
    return { rows: window, more: offset + window.length < rows.length };
  };

  const title = () => cutBytes(document.title || "", 240, 240);

  if (snapshot) {
    const keys = Object.keys(extract);
    const known = ["mode", "offset", "scroll", "from"];
    if (keys.some((k) => !known.includes(k))) return { state: "action_denied" };
    const offset = extract.offset === undefined ? 0 : extract.offset;
    if (!isInt(offset, 0, 2000)) return { state: "action_denied" };
    const scroll = extract.scroll;
    if (scroll !== undefined && !isInt(scroll, 1, 100)) return { state: "action_denied" };
    const from = extract.from;
    if (from !== undefined && (scroll === undefined || !isInt(from, 1, scroll))) {
      return { state: "action_denied" };
    }
    if (cleanURL(location.href) === null) return { state: "page_unavailable" };

    const checkAfterWait = async () => {
      const settled = await settle();
      if (location.origin !== startOrigin) return wall();
      if (signInWall()) return wall();
      if (!settled) return { state: "page_unavailable" };
      return null;
    };
    let refusal = await checkAfterWait();
    if (refusal) return refusal;
    let scrolled = null;
    if (scroll !== undefined) {
      scrolled = await scrollTo(scroll, from);
      refusal = await checkAfterWait();
      if (refusal) return refusal;
    }
    const url = cleanURL(location.href);
    if (url === null) return { state: "page_unavailable" };
    try {
      // The box that was scrolled is the one read, even when another would be chosen now,
      // unless the page has taken it out since.
      const box = scrolled && scrolled.box && scrolled.box.isConnected ? scrolled.box : scrollBox();
      const taken = extractSnapshot(offset, from, box);
      if (taken.state) return taken;
      const answer = {
        state: "ready",
        url,
        title: title(),
        observed_at: new Date().toISOString(),
        rows: taken.rows,
        truncated: taken.more,
      };
      if (taken.more) answer.next_offset = offset + taken.rows.length;
      if (scrolled) {
        answer.scrolled_screens = scrolled.screens;
        answer.at_end = scrolled.atEnd;
        if (scrolled.covered) answer.covered = true;
      }
      answer.read_to_screens = box
        ? Math.min(100, Math.floor(box.scrollHeight / Math.max(1, box.clientHeight)))
        : 0;
      return answer;
    } catch {
      return { state: "page_unavailable" };
    }
  }

  // ---- the declarative read ----
  const url = cleanURL(location.href);
  if (url === null) return { state: "page_unavailable" };
  if (!extract || typeof extract !== "object") return { state: "action_denied" };
  if (extract.mode !== undefined) return { state: "action_denied" };
  if (extract.offset !== undefined && extract.offset !== 0) return { state: "action_denied" };
  const { rows: rowSelector, limit, fields } = extract;
  if (typeof rowSelector !== "string" || rowSelector === "" || rowSelector.length > 512) {
    return { state: "action_denied" };
  }
  if (!isInt(limit, 1, 100)) return { state: "action_denied" };
  if (!Array.isArray(fields) || fields.length === 0 || fields.length > 12) {
    return { state: "action_denied" };
  }
  const fieldValid = (f) =>
    !!f &&
    typeof f === "object" &&
    typeof f.name === "string" &&
    /^[a-z][a-z0-9_]{0,39}$/.test(f.name) &&
    typeof f.selector === "string" &&
    f.selector.length <= 512 &&
    ["text", "href", "id", "datetime"].includes(f.value);
  const tooBig = new Error("value too large");
  const textOf = (target) => {
    let text = "";
    let count = 0;
    const walker = document.createTreeWalker(target, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const p = n.parentElement;
      if (!readable(p)) continue;
      count += 1;
      if (count > FIELD_NODES) throw tooBig;
      text += " " + n.data;
      if (bytes(text) > FIELD_BYTES * 4) throw tooBig;
    }
    return collapse(text);
  };
  try {
    forget();
    const matched = [...document.querySelectorAll(rowSelector)].filter(
      (el) => readable(el),
    );
    const out = [];
    for (const rowEl of matched.slice(0, limit)) {
      const row = {};
      for (const f of fields) {
        if (!fieldValid(f)) return { state: "action_denied" };
        const target = f.selector === "" ? rowEl : rowEl.querySelector(f.selector);
        let value = null;
        if (target && readable(target)) {
          if (f.value === "text") value = textOf(target);
          else if (f.value === "href") value = target.tagName === "A" ? cleanURL(target.getAttribute("href") || "") : null;
          else value = target.getAttribute(f.value);
        }
        if (typeof value === "string" && bytes(value) > FIELD_BYTES) throw tooBig;
        row[f.name] = value;
      }
      out.push(row);
    }
    const answer = {
      state: "ready",
      url,
      title: title(),
      observed_at: new Date().toISOString(),
      rows: out,
      truncated: matched.length > limit,
    };
    if (bytes(JSON.stringify(answer)) > ANSWER_BYTES) return { state: "capture_limit" };
    return answer;
  } catch {
    return { state: "page_unavailable" };
  }
}
