// The functions that the worker injects into a tab's isolated world. The browser passes each
// function by its source alone, so each one carries every helper it needs inside its body.
// Commands carry selectors and plain fields, never code; no input value, cookie or storage is
// ever read, and only one qualifying search field is ever typed into.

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

  const NON_ASCII = /[^\x00-\x7f]/;
  // Anything but printable ASCII and single spaces.
  const UNUSUAL = /[^\x20-\x7e]|\x20\x20/;
  // UTF-8 length without encoding: a lone surrogate counts as the three bytes of U+FFFD.
  const bytes = (s) => {
    // The browser's own search finds most text all ASCII faster than a loop in the script.
    if (!NON_ASCII.test(s)) return s.length;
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
  // The main landmarks in document order. The browser finds each kind alone many times faster
  // than both in one selector list.
  const landmarks = () => {
    const tags = [...document.querySelectorAll("main")];
    const roles = [...document.querySelectorAll('[role="main"]')];
    if (roles.length === 0) return tags;
    if (tags.length === 0) return roles;
    const following = (a, b) => a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING;
    return [...new Set([...tags, ...roles])].sort((a, b) => (following(a, b) ? -1 : 1));
  };
  const mainContent = () => {
    for (const el of landmarks()) {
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
    const main = landmarks().find(visible) || null;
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

  // ---- subtrees judged in bulk ----
  // A computed style or a box asked for each element costs more than the browser takes to give
  // the whole page's visible text, so subtrees are judged whole where nothing inside them can
  // hide text that the browser's visible text (innerText) would still hold. Only these can: a
  // declared opacity, visibility, content-visibility or unusual display (or all of them through
  // "all"), an excluded element, a slot or a closed details element, a shadow root's styles, an
  // animation and SVG's own attributes. The elements they may apply to are found by their
  // rules, attributes and animations, and text beneath them is judged element by element; so
  // is text beneath a declared "display: none", which would otherwise fail the test below for
  // the whole subtree around it. The rest of main is cut into subtrees, and a subtree whose
  // visible text holds every character of its text content, whitespace aside, shows each of
  // its text nodes that is not blank; any other is judged element by element. So is the whole
  // page when a style sheet cannot be read (one of another origin) or a rule cannot be placed
  // (a nested or scoped one).
  const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
  // The form's named controls take the place of its own properties, so none is read through it.
  const parentOf = getter(Node, "parentElement");
  const childrenOf = getter(Element, "children");
  const innerTextOf = getter(HTMLElement, "innerText");
  const textContentOf = getter(Node, "textContent");
  const { querySelectorAll: selectAll, getElementsByTagName: allElements, checkVisibility } =
    Element.prototype;
  const shadowOf = getter(Element, "shadowRoot");
  const PLAIN_DISPLAY = new Set([
    "", "block", "inline", "inline-block", "flex", "inline-flex", "grid", "inline-grid",
    "flow-root", "list-item", "table", "inline-table", "table-row", "table-cell",
    "table-row-group", "table-header-group", "table-footer-group", "table-caption",
  ]);
  // An opacity written as a plain number or percentage of at least 0.01, which no rounding
  // makes "0".
  const shownOpacity = (value) =>
    /^(?:\d+\.?\d*|\.\d+)%?$/.test(value) && parseFloat(value) / (value.endsWith("%") ? 100 : 1) >= 0.01;
  // True when the declarations may hide text. A declared visibility of "visible" cannot: it
  // shows an element only inside an ancestor whose own hiding is declared, and is judged with it.
  const declaresHiding = (style) => {
    const opacity = style.getPropertyValue("opacity");
    const visibility = style.getPropertyValue("visibility");
    const skipping = style.getPropertyValue("content-visibility");
    return (
      (opacity !== "" && !shownOpacity(opacity)) ||
      (visibility !== "" && visibility !== "visible") ||
      (skipping !== "" && skipping !== "visible") ||
      style.getPropertyValue("all") !== "" ||
      !PLAIN_DISPLAY.has(style.getPropertyValue("display"))
    );
  };
  const unjudged = new Error("judged element by element");
  // True when any declaration below the rules may hide text.
  const nestedHiding = (rules) => {
    for (const rule of rules) {
      if (rule.style && declaresHiding(rule.style)) return true;
      if (rule.cssRules && nestedHiding(rule.cssRules)) return true;
    }
    return false;
  };
  // The selectors of the rules that may hide text. Reading the rules of a sheet from another
  // origin throws, and so does a nested or scoped rule that may hide text, whose selector
  // means something only beside its parent's.
  const hidingSelectors = (rules, out) => {
    for (const rule of rules) {
      if (rule instanceof CSSStyleRule) {
        if (declaresHiding(rule.style)) out.push(rule.selectorText);
        if (rule.cssRules.length > 0 && nestedHiding(rule.cssRules)) throw unjudged;
      } else if (rule instanceof CSSImportRule) {
        if (rule.styleSheet) hidingSelectors(rule.styleSheet.cssRules, out);
      } else if (typeof CSSScopeRule === "function" && rule instanceof CSSScopeRule) {
        if (nestedHiding(rule.cssRules)) throw unjudged;
      } else if (rule.cssRules) {
        hidingSelectors(rule.cssRules, out);
      }
    }
    return out;
  };
  // The elements inside main whose text is judged element by element: the excluded ones, those
  // whose own styles may hide text, slots (shown as their contents), closed details, SVG and
  // MathML with their own attributes, forms (whose named controls can stand in for their
  // parent), shadow hosts and the targets of animations. Custom elements are taken as hosts,
  // whose roots may be closed; a closed root on a built-in element, which the extension could
  // reach only at a cost per element greater than the whole read's, is not looked for.
  const SPECIAL_TAGS = new Set([
    "script", "style", "input", "textarea", "select", "option", "form", "slot", "details", "svg", "math",
  ]);
  // The built-in elements that a shadow root may be attached to.
  const MAY_HOST = new Set([
    "article", "aside", "blockquote", "body", "div", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
    "header", "main", "nav", "p", "section", "span",
  ]);
  const nameOf = getter(Element, "localName");
  const hostsShadow = (el) => !!shadowOf.call(el) || nameOf.call(el).includes("-");
  const specialElements = (main) => {
    const out = [];
    // The sheets first: one that cannot be read ends the look at once.
    const selectors = [];
    for (const sheet of [...document.styleSheets, ...(document.adoptedStyleSheets || [])]) {
      hidingSelectors(sheet.cssRules, selectors);
    }
    // One pass over every element, by index and through plain properties: a collection's
    // iterator or a borrowed getter costs more than the look itself. A form's named control may
    // answer for the form, which is taken then too.
    const all = allElements.call(main, "*");
    for (let i = 0, n = all.length; i < n; i++) {
      const el = all[i];
      const name = el.localName;
      if (
        typeof name !== "string" ||
        SPECIAL_TAGS.has(name) ||
        name.includes("-") ||
        (MAY_HOST.has(name) && el.shadowRoot)
      ) {
        out.push(el);
      } else if (
        el.hasAttributes() &&
        (el.hasAttribute("hidden") ||
          el.hasAttribute("aria-hidden") ||
          el.hasAttribute("contenteditable") ||
          (el.hasAttribute("style") && (!(el instanceof HTMLElement) || declaresHiding(el.style))))
      ) {
        out.push(el);
      }
    }
    for (const selector of selectors) out.push(...selectAll.call(main, selector));
    for (const animation of document.getAnimations()) {
      const effect = animation.effect;
      if (effect && effect.target && !effect.pseudoElement) out.push(effect.target);
    }
    return out;
  };
  // The same characters in the same order, whitespace aside. The regular expression's \s is
  // the whitespace that collapsing and trimming remove. The browser's own replacing is faster
  // than a comparison in the script, which starts cold with every read.
  const sameText = (a, b) => a.replace(/\s+/g, "") === b.replace(/\s+/g, "");
  // A subtree shows all of its text when its visible text holds every character of its text
  // content. Without a box of its own, its visible text would be its text content.
  const showsAllText = (el) =>
    el instanceof HTMLElement &&
    checkVisibility.call(el) &&
    sameText(innerTextOf.call(el), textContentOf.call(el));
  // How each part of main is read: the roots of subtrees that show all of their text, the
  // elements that hold a special one (whose own text is judged element by element, and whose
  // children are parts of their own), and subtrees judged element by element. Null when the
  // whole page is judged element by element.
  const SHOWN = 1;
  const HOLDING = 2;
  const JUDGED = 0;
  const plainSubtrees = (main) => {
    if (nameOf.call(main) === "form" || !chainHolds(main, readableSelf, readableCache)) return null;
    let special;
    try {
      // The main element's own styles are judged along its chain above; only a shadow root's
      // styles reach through to its children.
      if (hostsShadow(main)) return null;
      special = new Set(specialElements(main));
    } catch {
      return null;
    }
    special.delete(main);
    // Elements holding a special one, and among them those holding one with text of its own.
    // A holding element whose special ones have no text (icons, empty fields) is tested whole,
    // which answers for every part beneath it at once.
    const holding = new Set();
    const noisy = new Set();
    for (const el of special) {
      for (let node = parentOf.call(el); node && !holding.has(node); node = parentOf.call(node)) {
        holding.add(node);
        if (node === main) break;
      }
      if (!/\S/.test(textContentOf.call(el))) continue;
      for (let node = parentOf.call(el); node && !noisy.has(node); node = parentOf.call(node)) {
        noisy.add(node);
        if (node === main) break;
      }
    }
    const parts = new Map();
    // Each entry: an element, and whether an ancestor showed all of its text.
    const pending = [main, false];
    while (pending.length > 0) {
      const shown = pending.pop();
      const el = pending.pop();
      if (special.has(el)) {
        parts.set(el, JUDGED);
      } else if (holding.has(el)) {
        parts.set(el, HOLDING);
        const whole = shown || (!noisy.has(el) && showsAllText(el));
        const children = childrenOf.call(el);
        for (let i = 0, n = children.length; i < n; i++) pending.push(children[i], whole);
      } else {
        parts.set(el, shown || showsAllText(el) ? SHOWN : JUDGED);
      }
    }
    return parts;
  };
  // True when the element lies in a subtree that shows all of its text: its non-blank text is
  // then read as the element-by-element judgement would read it.
  const plainShown = (parts, el) => {
    const chain = [];
    let part;
    for (let node = el; node; node = parentOf.call(node)) {
      part = parts.get(node);
      if (part !== undefined) break;
      chain.push(node);
    }
    for (const node of chain) parts.set(node, part);
    return part === SHOWN;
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
    // With main read in parts, blank text nodes are passed over unjudged. That changes nothing
    // while the content holds no more text nodes than a read may take; a larger page is read
    // again element by element, where the count of taken ones decides.
    const childNodesOf = getter(Node, "childNodes");
    const nodeTypeOf = getter(Node, "nodeType");
    const needsParent = hasLists || hasLinks || (!!from && !!box);
    const readRows = (parts) => {
      const rows = [];
      const links = [];
      const seenLinks = new Set();
      const numbered = new Set();
      let row = "";
      let rowBytes = 0;
      let lastParent;
      let lastTaken = false;
      let nodes = 0;
      let walked = 0;
      let chars = 0;
      let stop = null;
      // Texts that fit the row whole wait here, each owed its space, and join it at once.
      const waiting = [];
      const settleRow = () => {
        if (waiting.length === 0) return;
        row += waiting.join(" ") + " ";
        waiting.length = 0;
      };
      const closeRow = () => {
        settleRow();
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
        settleRow();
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
      // Reads one text node; shown when its subtree showed all of its text. False ends the read,
      // with the answer in stop.
      const visit = (node, shown) => {
        walked += 1;
        if (parts !== null && walked > MAX_NODES) {
          stop = "again";
          return false;
        }
        let text;
        if (parts !== null) {
          text = collapse(node.data);
          if (text === "") return true;
        }
        // Text of a shown subtree needs its parent only for list numbers, links and screens.
        const parent = shown && !needsParent ? null : node.parentElement;
        if (!shown && parent !== lastParent) {
          lastParent = parent;
          lastTaken = !!parent && readable(parent);
        }
        if ((!shown && !lastTaken) || alreadyRead(parent)) return true;
        nodes += 1;
        if (nodes > MAX_NODES) {
          stop = "capture_limit";
          return false;
        }
        if (parts === null) text = collapse(node.data);
        if (text === "") return true;
        const item = hasLists ? orderedItem(parent) : null;
        if (item && !numbered.has(item)) {
          numbered.add(item);
          const number = itemNumber(item);
          if (number !== null) text = `${number}. ${text}`;
        }
        chars += text.length;
        if (chars > MAX_CHARS) {
          stop = "capture_limit";
          return false;
        }
        append(text + " ");
        const anchor = hasLinks ? parent.closest("a[href]") : null;
        if (anchor && !seenLinks.has(anchor)) {
          seenLinks.add(anchor);
          const href = cleanURL(anchor.getAttribute("href"));
          if (href && bytes(href) <= LINK_BYTES) links.push({ anchor, href });
        }
        return true;
      };
      const visitSubtree = (root, shown) => {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        if (shown && !needsParent) {
          // The common case, kept to what it needs: every non-blank node is taken, and the
          // count of taken nodes cannot pass the walked ones.
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            walked += 1;
            if (walked > MAX_NODES) {
              stop = "again";
              return false;
            }
            let text = node.data.trim();
            if (text === "") continue;
            // Printable ASCII with single spaces needs neither collapsing nor counting in bytes.
            const simple = !UNUSUAL.test(text);
            if (!simple) text = collapse(text);
            nodes += 1;
            chars += text.length;
            if (chars > MAX_CHARS) {
              stop = "capture_limit";
              return false;
            }
            const size = simple ? text.length + 1 : bytes(text) + 1;
            if (rowBytes + size <= ROW_BYTES) {
              waiting.push(text);
              rowBytes += size;
            } else {
              append(text + " ");
            }
          }
          return true;
        }
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!visit(node, shown)) return false;
        }
        return true;
      };
      // The parts in document order: a holding element's own text nodes between its children.
      const visitParts = () => {
        const stack = [{ nodes: childNodesOf.call(main), next: 0 }];
        while (stack.length > 0) {
          const top = stack[stack.length - 1];
          if (top.next >= top.nodes.length) {
            stack.pop();
            continue;
          }
          const node = top.nodes[top.next++];
          const type = nodeTypeOf.call(node);
          if (type === Node.TEXT_NODE) {
            if (!visit(node, false)) return false;
          } else if (type === Node.ELEMENT_NODE) {
            const part = parts.get(node);
            if (part === HOLDING) stack.push({ nodes: childNodesOf.call(node), next: 0 });
            else if (!visitSubtree(node, part === SHOWN)) return false;
          }
        }
        return true;
      };
      let done;
      if (parts === null) done = visitSubtree(main, false);
      else if (parts.get(main) === HOLDING) done = visitParts();
      else done = visitSubtree(main, parts.get(main) === SHOWN);
      if (!done) return stop === "again" ? null : { state: stop };
      closeRow();
      for (const { anchor, href } of links) {
        let text = "";
        const inner = document.createTreeWalker(anchor, NodeFilter.SHOW_TEXT);
        for (let n = inner.nextNode(); n && text.length < LINK_TEXT; n = inner.nextNode()) {
          const p = n.parentElement;
          // A blank node counts towards the 240 characters, so its own judgement is needed.
          const shown = parts !== null && /\S/.test(n.data) && plainShown(parts, p);
          if (!shown && !readable(p)) continue;
          text += " " + n.data;
        }
        text = collapse(text);
        const item = orderedItem(anchor);
        const number = item ? itemNumber(item) : null;
        if (number !== null) text = `${number}. ${text}`;
        rows.push({ text: Array.from(text).slice(0, LINK_TEXT).join(""), href });
      }
      return rows;
    };
    let rows = readRows(plainSubtrees(main));
    if (rows === null) rows = readRows(null);
    if (rows.state) return rows;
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

export function pageFields(request) {
  const DEPTH = 512;
  const encoder = new TextEncoder();
  const bytes = (s) => encoder.encode(s).length;
  const collapse = (s) => s.replace(/\s+/g, " ").trim();

  const visible = (el) => {
    if (!el || !el.isConnected || el.getClientRects().length === 0) return false;
    let node = el;
    for (let i = 0; node && i < DEPTH; i++) {
      if (node.nodeType === Node.ELEMENT_NODE) {
        const style = getComputedStyle(node);
        if (
          style.visibility !== "visible" ||
          style.opacity === "0" ||
          style.contentVisibility === "hidden" ||
          node.hasAttribute("hidden") ||
          node.getAttribute("aria-hidden") === "true"
        ) {
          return false;
        }
      }
      node = node.parentElement;
    }
    return true;
  };

  // Every element of the document and of its shadow roots, open ones and, where the browser
  // gives an extension access, closed ones too.
  const allElements = (root, out = []) => {
    for (const el of root.querySelectorAll("*")) {
      out.push(el);
      let shadow = el.shadowRoot;
      if (!shadow && globalThis.chrome && chrome.dom && typeof chrome.dom.openOrClosedShadowRoot === "function") {
        try {
          shadow = chrome.dom.openOrClosedShadowRoot(el);
        } catch {
          shadow = null;
        }
      }
      if (shadow) allElements(shadow, out);
    }
    return out;
  };

  const secretCheck = () => {
    for (const el of allElements(document)) {
      if (el.tagName !== "INPUT") continue;
      const type = (el.getAttribute("type") || "").toLowerCase();
      const tokens = (el.getAttribute("autocomplete") || "").toLowerCase().split(/\s+/);
      if (type !== "password" && !tokens.includes("one-time-code")) continue;
      if (el.getClientRects().length === 0) continue;
      if (getComputedStyle(el).visibility === "hidden") continue;
      return true;
    }
    return false;
  };

  const words = (hint) =>
    (hint || "")
      .replace(/([\p{Ll}\p{Nd}])(\p{Lu})/gu, "$1 $2")
      .replace(/[^\p{L}\p{Nd}]+/gu, " ")
      .toLowerCase()
      .trim();
  const listMatches = (hint, list) => {
    const w = ` ${words(hint)} `;
    return list.some((entry) => {
      if (entry.endsWith("…")) return new RegExp(`(^| )${entry.slice(0, -1)}`).test(w.trim());
      return w.includes(` ${entry} `);
    });
  };
  const SENSITIVE = [
    "pass…", "pwd", "contrase…", "kennwort", "otp", "one time", "verif…", "2fa", "mfa", "pin",
    "cc", "csc", "cvv", "cvc", "card…", "tarjeta", "credit", "debit", "pay…", "billing", "iban",
    "swift", "routing", "bank…", "acct", "account…", "ssn", "social security", "tax", "passport",
    "licence", "license", "national", "address…", "street", "postal", "zip", "phone", "mobile",
    "tel", "email", "e mail", "birth…", "dob", "login", "user…", "name", "exp", "expiry",
    "expiration", "code", "secret", "token", "security", "auth…", "csrf", "xsrf", "session",
  ];
  const WRITING = [
    "comment", "comments", "reply", "replies", "respond", "message", "messages", "msg", "post",
    "posts", "send", "chat", "compose", "write", "tweet", "status", "title", "headline",
    "subject", "bio", "about", "task", "tasks", "todo", "note", "notes", "draft", "description",
    "caption", "review", "reviews", "answer", "share",
  ];
  const SEARCHING = [
    "q", "query", "s", "search…", "find", "keyword", "keywords", "term", "terms", "look up",
    "lookup",
  ];

  const firstLabelText = (input) =>
    input.labels && input.labels.length > 0 ? collapse(input.labels[0].textContent || "") : "";
  const labelOf = (input) => {
    const candidates = [
      input.getAttribute("aria-label"),
      (input.getAttribute("aria-labelledby") || "")
        .split(/\s+/)
        .filter(Boolean)
        .map((id) => {
          const el = document.getElementById(id);
          return el ? el.textContent || "" : "";
        })
        .join(" "),
      firstLabelText(input),
      input.getAttribute("placeholder"),
      input.getAttribute("title"),
    ];
    let label = "Search";
    for (const c of candidates) {
      if (c && collapse(c) !== "") {
        label = collapse(c);
        break;
      }
    }
    const chars = Array.from(label).slice(0, 120);
    while (chars.length > 0 && bytes(chars.join("")) > 120) chars.pop();
    return chars.join("");
  };

  const formControls = (form) => {
    const elements = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "elements").get;
    return [...elements.call(form)];
  };
  const formOf = (input) => Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "form").get.call(input);
  const attr = (el, name) => Element.prototype.getAttribute.call(el, name);
  const typeOf = (el) => (attr(el, "type") || "text").toLowerCase();

  const inEditable = (el) => {
    for (let node = el.parentElement, i = 0; node && i < DEPTH; node = node.parentElement, i++) {
      const ce = node.getAttribute("contenteditable");
      if (ce !== null && ce.toLowerCase() !== "false") return true;
    }
    return false;
  };
  const marked = (input) =>
    typeOf(input) === "search" ||
    attr(input, "role") === "searchbox" ||
    !!input.closest('[role="search"], search');

  const qualifies = (input) => {
    const type = typeOf(input);
    if (type !== "search" && type !== "text") return false;
    if (input.disabled || input.readOnly || !visible(input)) return false;
    if (inEditable(input)) return false;
    const form = formOf(input);
    if (form && formControls(form).some((c) => c.tagName === "INPUT" && typeOf(c) === "password")) {
      return false;
    }
    const label = firstLabelText(input);
    if (!marked(input)) {
      const method = form ? attr(form, "method") : null;
      if (!form || method === null || method.toLowerCase() !== "get") return false;
      const named = [attr(input, "name"), attr(input, "id"), attr(input, "aria-label"), attr(input, "placeholder"), label]
        .some((h) => listMatches(h, SEARCHING));
      const action = (attr(form, "action") || "").toLowerCase();
      if (!named && !action.includes("search")) return false;
    }
    const hints = [
      attr(input, "autocomplete"),
      attr(input, "name"),
      attr(input, "id"),
      attr(input, "aria-label"),
      attr(input, "placeholder"),
      attr(input, "title"),
      label,
    ];
    return !hints.some((h) => listMatches(h, SENSITIVE) || listMatches(h, WRITING));
  };

  const searchField = () => {
    const inputs = [...document.querySelectorAll("input")].filter(qualifies);
    return inputs.find(marked) || inputs[0] || null;
  };

  if (!request || typeof request !== "object") return { state: "action_denied" };
  if (request.secretCheck === true) return secretCheck();
  if (request.list === true) {
    const field = searchField();
    return field ? [{ id: "f0", label: labelOf(field) }] : [];
  }

  const denied = { state: "action_denied" };
  const here = location.href.split("#")[0];
  if (location.origin !== request.site || here !== request.url || secretCheck()) return denied;
  const field = searchField();
  if (request.field !== "f0" || !field || labelOf(field) !== request.label) return denied;
  const text = request.text;
  if (typeof text !== "string" || text.length < 1 || text.length > 200) return denied;

  field.focus();
  // The input element's own setter, so that no setter the page defines sees the words first.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
  field.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
  field.dispatchEvent(new Event("change", { bubbles: true }));

  let submitted = false;
  if (request.submit === true) {
    const form = formOf(field);
    if (form) {
      const method = (attr(form, "method") || "").toLowerCase();
      let action = null;
      try {
        action = new URL(attr(form, "action") || "", document.baseURI);
      } catch {
        action = null;
      }
      const ALLOWED_TYPES = ["hidden", "submit", "button", "image", "reset", "checkbox", "radio"];
      const valueOf = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").get;
      const personal = formControls(form).some((c) => {
        if (c === field) return false;
        let value = "";
        if (c instanceof HTMLInputElement) value = valueOf.call(c);
        else if ("value" in c) value = String(c.value || "");
        if (value === "") return false;
        const type = c instanceof HTMLInputElement ? typeOf(c) : c.tagName.toLowerCase();
        return listMatches(attr(c, "name"), SENSITIVE) || !ALLOWED_TYPES.includes(type);
      });
      if ((method === "" || method === "get") && action && action.origin === location.origin && !personal) {
        HTMLFormElement.prototype.requestSubmit.call(form);
        submitted = true;
      }
    } else if (typeOf(field) === "search" || attr(field, "role") === "searchbox") {
      for (const type of ["keydown", "keypress", "keyup"]) {
        field.dispatchEvent(
          new KeyboardEvent(type, { key: "Enter", code: "Enter", keyCode: 13, which: 13, bubbles: true, cancelable: true }),
        );
      }
      submitted = true;
    }
  }
  return { state: "typed", submitted, field: labelOf(field) };
}
