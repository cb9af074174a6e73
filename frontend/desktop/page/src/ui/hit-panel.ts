// The side panel of an opened search hit: the document's title, kind, date and path; the cited
// chunk highlighted between its neighbours, each with where it sits (page, lines, sheet and range,
// time); for a spreadsheet the rows themselves; the parent mail and the attachments, which open in
// the same panel; the citation with a copy button. People of the document open their timeline
// (the panel sends "tess-open-timeline" with the name). A hit opened from the result list carries its
// rank there; when its panel closes, or another result takes its place, the time it was open is
// told to the program with the same rank.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type PropertyValues } from 'lit';
import { property, state } from 'lit/decorators.js';

import type { OpenReceiptArgs, OpenReceiptResult, SearchChunk, SearchReceipt, SearchSheetRange } from '../api/contract.gen';
import { localfsSentence } from '../api/localfs';
import { searchSentence } from '../api/searchErrors';
import { servicesContext, type Services } from '../api/services';
import { longDate } from '../format';
import { kindIcon } from './icons';
import { markWords, queryWords, shownText } from './search-view';
import { hitPanelStyles } from './hit-panel.styles';

// What to open: ids, or a receipt as a hit or a milestone carries it.
export interface HitTarget {
  doc_id?: string;
  chunk_id?: string;
  receipt?: SearchReceipt;
  // Its document's place in the result list it was opened from, counted from 1.
  rank?: number;
}

export const NOTHING_OPEN_TEXT = 'Open a result to read it in context.';

const KIND_NAMES: Record<string, string> = {
  email: 'E-mail',
  attachment: 'Attachment',
  pdf: 'PDF',
  spreadsheet: 'Spreadsheet',
  document: 'Document',
  transcript: 'Meeting transcript',
  chat: 'Chat',
};

export function kindName(kind: string): string {
  return KIND_NAMES[kind] ?? (kind ? kind.charAt(0).toUpperCase() + kind.slice(1) : 'Document');
}

function num(v: unknown): number | undefined {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string' && /^-?\d+$/.test(v.trim())) return Number(v.trim());
  return undefined;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

// Where a chunk sits in its document, as a reader names it.
export function locatorLabel(locator: Record<string, unknown> | undefined): string {
  if (!locator) return '';
  const page = num(locator.page);
  if (page !== undefined) return `Page ${page}`;
  const sheet = text(locator.sheet);
  const range = text(locator.range);
  if (sheet || range) return [sheet, range].filter(Boolean).join(' · ');
  const ts = text(locator.timestamp);
  if (ts) return ts.replace('-', '–');
  const first = num(locator.line_start);
  const last = num(locator.line_end);
  if (first !== undefined) return last !== undefined && last !== first ? `Lines ${first}–${last}` : `Line ${first}`;
  const section = text(locator.section);
  return section;
}

// A document that is a file in a granted folder (not an attachment inside a mail file) can be
// handed to its application.
export function opensLocally(r: OpenReceiptResult): boolean {
  const d = r.document;
  return r.receipt.source_kind === 'local_fs' && d.uri_or_path.startsWith('/') && d.doc_kind !== 'attachment';
}

// "rows 5–54 of 300".
export function rowsLabel(r: SearchSheetRange): string {
  return `rows ${r.start_row}–${r.end_row} of ${r.total_rows}`;
}

export function citationText(r: SearchReceipt): string {
  return r.quote ? `${r.label}: “${r.quote}”` : r.label;
}

// PDF text as paragraphs: a PDF's text comes line by line as the page set it (on a page of
// formulas, a word a line), so lines are joined with a space, a word broken by a hyphen at a
// line's end is joined whole, and only blank lines part paragraphs.
export function reflow(text: string): string {
  return text
    .split(/\n\s*\n/)
    .map((para) =>
      para
        .split('\n')
        .map((l) => l.trim())
        .filter((l) => l !== '')
        .reduce((acc, line) => {
          if (acc === '') return line;
          if (/[\p{L}]-$/u.test(acc) && /^[\p{Ll}]/u.test(line)) return acc.slice(0, -1) + line;
          return `${acc} ${line}`;
        }, ''),
    )
    .filter((p) => p !== '')
    .join('\n\n');
}

function isPdf(kind: string, name: string): boolean {
  return kind === 'pdf' || /\.pdf$/i.test(name);
}

// A participant as a name: "Ana Ruiz <ana@x.io>" reads "Ana Ruiz".
export function participantName(p: string): string {
  const name = p.replace(/<[^>]*>/g, '').replace(/["']/g, '').trim();
  return name || p.replace(/[<>]/g, '').trim();
}

type Phase = 'idle' | 'loading' | 'done' | 'error';

// The nearest element around `el` that scrolls its content, across shadow roots.
function scrollerOf(el: Element): HTMLElement | null {
  for (let n: Node | null = el.parentNode; n; n = n instanceof ShadowRoot ? n.host : n.parentNode) {
    if (n instanceof HTMLElement && /(auto|scroll)/.test(getComputedStyle(n).overflowY)) return n;
  }
  return null;
}

// Room left above the cited passage when the panel scrolls to it: the end of the passage
// before shows that there is more above.
const CITED_MARGIN = 56;

export class TessHitPanel extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: false }) target?: HitTarget;
  // The question the target was found with; its words are marked in the text.
  @property() query = '';
  @state() private phase: Phase = 'idle';
  @state() private result?: OpenReceiptResult;
  @state() private error = '';
  @state() private copied = false;
  @state() private openError = '';
  private seq = 0;
  private opened?: HitTarget;
  // When the opened result was shown, for the time it stays open.
  private openedAt = 0;
  // A result has come whose cited passage the panel has not scrolled to yet.
  private toCited = false;

  static styles = hitPanelStyles;

  protected willUpdate(): void {
    if (this.target !== this.opened) {
      this.reportDwell();
      this.opened = this.target;
      this.openedAt = Date.now();
      if (this.target) void this.load(this.target);
    }
  }

  // The panel opens at the passage that was cited: the passages before it come first in the
  // document's order, and would otherwise push it out of sight.
  protected updated(_changed: PropertyValues<this>): void {
    if (!this.toCited || this.phase !== 'done') return;
    this.toCited = false;
    const cited = this.renderRoot.querySelector('.chunk.focal');
    const box = scrollerOf(this);
    if (!cited || !box) return;
    const view = box.getBoundingClientRect();
    const at = cited.getBoundingClientRect();
    // A passage that begins in the upper half of the panel is read from there, its document's
    // title still in sight above it.
    if (at.top >= view.top && at.top <= view.top + view.height / 2) return;
    box.scrollTop = Math.max(0, box.scrollTop + at.top - view.top - CITED_MARGIN);
  }

  disconnectedCallback(): void {
    this.reportDwell();
    this.opened = undefined;
    super.disconnectedCallback();
  }

  // How long a ranked result was read; nothing is shown of the answer or of a failure.
  private reportDwell(): void {
    const t = this.opened;
    if (!this.services || !t || t.rank === undefined) return;
    const args: OpenReceiptArgs = { rank: t.rank, dwell_ms: Math.max(0, Date.now() - this.openedAt) };
    if (t.doc_id) args.doc_id = t.doc_id;
    if (t.chunk_id) args.chunk_id = t.chunk_id;
    if (t.receipt) args.receipt = t.receipt;
    this.services.api.OpenSearchReceipt(args).catch(() => undefined);
  }

  private async load(target: HitTarget): Promise<void> {
    if (!this.services) return;
    const mine = ++this.seq;
    this.phase = 'loading';
    this.copied = false;
    this.openError = '';
    const args: OpenReceiptArgs = {};
    if (target.doc_id) args.doc_id = target.doc_id;
    if (target.chunk_id) args.chunk_id = target.chunk_id;
    if (target.receipt) args.receipt = target.receipt;
    if (target.rank !== undefined) args.rank = target.rank;
    try {
      const result = await this.services.api.OpenSearchReceipt(args);
      if (mine !== this.seq) return;
      this.result = result;
      this.error = '';
      this.phase = 'done';
      this.toCited = true;
    } catch (err) {
      if (mine !== this.seq) return;
      this.error = searchSentence(err);
      this.phase = 'error';
    }
  }

  private openDoc(docID: string) {
    this.target = { doc_id: docID };
  }

  private close() {
    this.dispatchEvent(new CustomEvent('tess-close-panel', { bubbles: true, composed: true }));
  }

  private timeline(name: string) {
    this.dispatchEvent(new CustomEvent('tess-open-timeline', { detail: name, bubbles: true, composed: true }));
  }

  // Hands the file to the desktop's application for it; the program refuses a path outside the
  // granted folders, and the refusal is shown in a sentence.
  private async openInApp(path: string) {
    if (!this.services) return;
    this.openError = '';
    try {
      await this.services.api.LocalFSOpenFile(path);
    } catch (err) {
      this.openError = localfsSentence(err);
    }
  }

  private async copy(r: SearchReceipt) {
    try {
      await navigator.clipboard.writeText(citationText(r));
      this.copied = true;
    } catch {
      this.copied = false;
    }
  }

  private renderChunk(c: SearchChunk, focalID: string, pdf: boolean) {
    const where = locatorLabel(c.locator);
    const text = shownText(c.chunk_kind, c.body, this.result?.parent_email !== undefined);
    const body = pdf ? reflow(text) : text;
    return html`<li class="chunk ${c.chunk_id === focalID ? 'focal' : ''}" data-chunk=${c.chunk_id}
      aria-current=${c.chunk_id === focalID ? 'true' : 'false'}>${where ? html`<span class="where">${where}</span>` : nothing}${markWords(body, queryWords(this.query))}</li>`;
  }

  private renderSheet(r: SearchSheetRange) {
    const headers = r.headers ?? [];
    // A list of rows, each a list of cell texts (null when the range holds none).
    const rows = r.rows ?? [];
    return html`<h3>Rows</h3>
      <div class="sheet-caption">${r.sheet} · ${rowsLabel(r)}</div>
      <div class="table-wrap"><table class="rows">
        ${headers.length > 0 ? html`<thead><tr>${headers.map((h) => html`<th scope="col">${h}</th>`)}</tr></thead>` : nothing}
        <tbody>${rows.map((row) => html`<tr>${row.map((cell) => html`<td>${cell}</td>`)}</tr>`)}</tbody>
      </table></div>`;
  }

  private renderResult(r: OpenReceiptResult) {
    const d = r.document;
    const focalID = r.focal_chunk?.chunk_id ?? '';
    const meta = [kindName(d.doc_kind), longDate(d.occurred_at)].filter(Boolean).join(' · ');
    const people = d.participants.map(participantName).filter(Boolean);
    return html`
      <header>
        <span class="icon" aria-hidden="true">${kindIcon(d.doc_kind)}</span>
        <h2>${d.title || d.file_name || r.receipt.label}</h2>
        <button class="close" aria-label="Close" @click=${this.close}>×</button>
        <span class="meta">${meta}</span>
        ${d.uri_or_path ? html`<span class="path">${d.uri_or_path}</span>` : nothing}
      </header>
      ${opensLocally(r)
        ? html`<div class="open-app"><button class="open" @click=${() => void this.openInApp(d.uri_or_path)}
            >Open in its application</button>${this.openError
              ? html`<span class="error" role="alert">${this.openError}</span>` : nothing}</div>`
        : nothing}
      ${people.length > 0
        ? html`<div class="people" aria-label="People">${people.map(
            (p) => html`<button class="person" title="Timeline of ${p}" @click=${() => this.timeline(p)}>${p}</button>`,
          )}</div>`
        : nothing}
      ${r.spreadsheet_range ? this.renderSheet(r.spreadsheet_range) : nothing}
      ${r.surrounding_chunks.length > 0
        ? html`<h3>In context</h3><ol class="chunks">${r.surrounding_chunks.map((c) => this.renderChunk(c, focalID, isPdf(d.doc_kind, d.file_name || d.uri_or_path)))}</ol>`
        : html`<p class="message no-text">This document has no indexed text.</p>`}
      ${r.parent_email
        ? html`<h3>From the e-mail</h3><ul class="links"><li><button class="link parent" data-doc=${r.parent_email.doc_id}
            @click=${() => this.openDoc(r.parent_email!.doc_id)}>${kindIcon('email')} ${r.parent_email.title || r.parent_email.doc_id}</button></li></ul>`
        : nothing}
      ${r.child_attachments && r.child_attachments.length > 0
        ? html`<h3>Attachments</h3><ul class="links">${r.child_attachments.map(
            (a) => html`<li><button class="link attachment" data-doc=${a.doc_id} @click=${() => this.openDoc(a.doc_id)}
              >${kindIcon('attachment')} ${a.file_name || a.title}</button></li>`,
          )}</ul>`
        : nothing}
      <div class="citation">
        <span class="label">${r.receipt.label}</span>
        <button class="copy" @click=${() => void this.copy(r.receipt)}>${this.copied ? 'Copied' : 'Copy citation'}</button>
      </div>
    `;
  }

  render() {
    if (!this.target) return html`<p class="message">${NOTHING_OPEN_TEXT}</p>`;
    if (this.phase === 'error') {
      return html`<p class="error" role="alert">${this.error}</p>
        <button class="copy" @click=${() => this.target && void this.load(this.target)}>Retry</button>`;
    }
    if (this.phase === 'loading' && !this.result) {
      return html`<div class="progress" role="progressbar" aria-label="Opening"></div>`;
    }
    return html`${this.phase === 'loading' ? html`<div class="progress" role="progressbar" aria-label="Opening"></div>` : nothing}
      ${this.result ? this.renderResult(this.result) : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-hit-panel': TessHitPanel;
  }
}
