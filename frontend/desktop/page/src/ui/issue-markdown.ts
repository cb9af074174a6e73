// An issue body as GitHub would show it, made of templates rather than HTML: headings, lists
// (checklists too), quotes, rules, code, bold and italics. Every character of the text reaches
// the page as text, so nothing in an issue body can become markup; a link shows its words, with
// the address on hover, and is never something the window would follow. Within a paragraph a
// line break stays a line break, as it does in an issue.

import { html, nothing, type TemplateResult } from 'lit';

type Inline = TemplateResult | string;

// The earliest of these wins; code comes first among equals so nothing inside it is read.
const INLINE: ReadonlyArray<[RegExp, (m: RegExpExecArray) => TemplateResult]> = [
  [/`([^`]+)`/, (m) => html`<code>${m[1]}</code>`],
  [/\[([^\]]+)\]\(([^)\s]+)\)/, (m) => html`<span class="link" title=${m[2]}>${inline(m[1])}</span>`],
  [/\*\*(?=\S)(.+?)\*\*|__(?=\S)(.+?)__/, (m) => html`<strong>${inline(m[1] ?? m[2])}</strong>`],
  [/\*(?=[^\s*])([^*]+?)\*|(?<![\w])_(?=[^\s_])([^_]+?)_(?![\w])/, (m) => html`<em>${inline(m[1] ?? m[2])}</em>`],
];

export function inline(text: string): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  while (rest) {
    let best: { m: RegExpExecArray; make: (m: RegExpExecArray) => TemplateResult } | undefined;
    for (const [re, make] of INLINE) {
      const m = re.exec(rest);
      if (m && (!best || m.index < best.m.index)) best = { m, make };
    }
    if (!best) {
      out.push(rest);
      break;
    }
    if (best.m.index > 0) out.push(rest.slice(0, best.m.index));
    out.push(best.make(best.m));
    rest = rest.slice(best.m.index + best.m[0].length);
  }
  return out;
}

function lines(parts: string[]): TemplateResult {
  return html`${parts.map((l, i) => html`${i > 0 ? html`<br />` : nothing}${inline(l)}`)}`;
}

interface Item {
  text: string;
  task?: 'open' | 'done';
}

function item(it: Item): TemplateResult {
  const box = it.task
    ? html`<span class="task" data-task=${it.task} role="img" aria-label=${it.task === 'done' ? 'Done' : 'To do'}>${it.task === 'done' ? '☑' : '☐'}</span> `
    : nothing;
  return html`<li>${box}${inline(it.text)}</li>`;
}

const HEADING = /^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$/;
const RULE = /^ {0,3}([-*_])(\s*\1){2,}\s*$/;
const BULLET = /^\s*[-*+]\s+(.*)$/;
const NUMBERED = /^\s*\d{1,9}[.)]\s+(.*)$/;
const QUOTE = /^ {0,3}>\s?(.*)$/;
const FENCE = /^ {0,3}(```|~~~)/;

function listItem(text: string): Item {
  const task = /^\[([ xX])\]\s+(.*)$/.exec(text);
  return task ? { text: task[2], task: task[1] === ' ' ? 'open' : 'done' } : { text };
}

export function issueMarkdown(text: string): TemplateResult {
  const blocks: TemplateResult[] = [];
  const src = text.replace(/\r\n?/g, '\n').split('\n');
  let para: string[] = [];
  let quote: string[] = [];
  let list: { kind: 'ul' | 'ol'; items: Item[] } | undefined;
  const endPara = () => {
    if (para.length) blocks.push(html`<p>${lines(para)}</p>`);
    para = [];
  };
  const endQuote = () => {
    if (quote.length) blocks.push(html`<blockquote>${lines(quote)}</blockquote>`);
    quote = [];
  };
  const endList = () => {
    if (list?.kind === 'ul') blocks.push(html`<ul>${list.items.map(item)}</ul>`);
    if (list?.kind === 'ol') blocks.push(html`<ol>${list.items.map(item)}</ol>`);
    list = undefined;
  };
  const endAll = () => {
    endPara();
    endQuote();
    endList();
  };
  for (let i = 0; i < src.length; i++) {
    const line = src[i];
    const fence = FENCE.exec(line);
    if (fence) {
      endAll();
      const code: string[] = [];
      for (i++; i < src.length && !src[i].trim().startsWith(fence[1]); i++) code.push(src[i]);
      blocks.push(html`<pre><code>${code.join('\n')}</code></pre>`);
      continue;
    }
    if (line.trim() === '') {
      endAll();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endAll();
      // The card's own title is the issue's; the body's headings sit below it.
      blocks.push(heading[1].length <= 2 ? html`<h5>${inline(heading[2])}</h5>` : html`<h6>${inline(heading[2])}</h6>`);
      continue;
    }
    if (RULE.test(line)) {
      endAll();
      blocks.push(html`<hr />`);
      continue;
    }
    const q = QUOTE.exec(line);
    if (q) {
      endPara();
      endList();
      quote.push(q[1]);
      continue;
    }
    endQuote();
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      endPara();
      const kind = bullet ? 'ul' : 'ol';
      if (list?.kind !== kind) {
        endList();
        list = { kind, items: [] };
      }
      list.items.push(listItem((bullet ?? numbered)![1]));
      continue;
    }
    if (list && /^\s+\S/.test(line)) {
      // A wrapped item goes on on the next line, indented.
      const last = list.items[list.items.length - 1];
      last.text += ` ${line.trim()}`;
      continue;
    }
    endList();
    para.push(line.trim());
  }
  endAll();
  return html`${blocks}`;
}
