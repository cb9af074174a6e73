// The Search screen: one box over the user's files, mail, meetings and chats in local search.
// Results follow the typing (an answer to an older request is dropped) and come as one card per
// document with its best passages; "Show more" asks for the next page of hits, until the last
// page says there are no more (the count says "so far" until then). Chips narrow the kinds, a
// date range and the attachments switch narrow further. Arrow keys move through the documents
// and Enter opens one (the screen sends "tess-open-hit" with its best hit). When what search can
// find changes (a folder read into the index, a saved file), the question on screen is asked again.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type TemplateResult } from 'lit';
import { query, state } from 'lit/decorators.js';

import type { AuthSnapshot } from '../api/authStore';
import type { SearchHistoryArgs, SearchHistoryResult, SearchHit } from '../api/contract.gen';
import { searchSentence } from '../api/searchErrors';
import { servicesContext, type Services } from '../api/services';
import { plural, shortDate } from '../format';
import { kindIcon } from './icons';
import { searchViewStyles } from './search-view.styles';

export const SEARCH_DEBOUNCE_MS = 150;
// A burst of index writes asks again once.
export const REFRESH_DELAY_MS = 250;
export const SIGNED_OUT_TEXT = 'Sign in to search your folders and mail';
export const ANY_DATE = 'Any date';
export const NO_FOLDERS_TEXT = 'No folders are shared with Tessaron yet, so only mail, meetings and chats are searched.';

export type Chip = 'all' | 'files' | 'mail' | 'meetings' | 'chats';

// The document kinds of each chip, as the index names them.
export const CHIP_SOURCE_TYPES: Record<Chip, string[]> = {
  all: [],
  files: ['document', 'spreadsheet', 'pdf'],
  mail: ['email', 'attachment'],
  meetings: ['transcript'],
  chats: ['chat'],
};

const CHIPS: Array<[Chip, string]> = [
  ['all', 'All'],
  ['files', 'Files'],
  ['mail', 'Mail'],
  ['meetings', 'Meetings'],
  ['chats', 'Chats'],
];

// The words of the question, lower case, for marking them in snippets and naming them.
export function queryWords(q: string): string[] {
  const words = q.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
  return [...new Set(words.filter((w) => w.length >= 2))];
}

// Scripts written without spaces between words, where a word may begin anywhere.
const UNSPACED = /^[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}]/u;

// The snippet with each occurrence of a word in <mark>. A word is marked where a word of the
// text begins with it ("file" in "files", never in "Makefile"), as search finds words by their
// beginnings.
export function markWords(text: string, words: string[]): Array<string | TemplateResult> {
  if (words.length === 0 || text === '') return [text];
  const escaped = words.map((w) => {
    const e = w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    return UNSPACED.test(w) ? e : `(?<![\\p{L}\\p{N}\\p{M}])${e}`;
  });
  const re = new RegExp(`(${escaped.join('|')})`, 'giu');
  return text.split(re).map((part, i) => (i % 2 === 1 ? html`<mark>${part}</mark>` : part));
}

// True when the text holds one of the words (as the marking finds them).
export function hasWord(text: string, words: string[]): boolean {
  return markWords(text, words).length > 1;
}

export const PAGE_SIZE = 20;
// The most hits one request may ask for; a question asked again after a change of the index
// reads what was shown in pages of this size.
export const MAX_LIMIT = 100;
// The best passages a card shows of its document.
export const PASSAGES_PER_DOCUMENT = 2;

export interface DocumentGroup {
  doc_id: string;
  hits: SearchHit[];
}

// The hits of a page after those shown, without a passage shown already (a later page ranks
// afresh, so a passage may come twice).
export function appendHits(shown: readonly SearchHit[], page: readonly SearchHit[]): SearchHit[] {
  const seen = new Set(shown.map((h) => `${h.doc_id}|${h.chunk_id}`));
  return [...shown, ...page.filter((h) => !seen.has(`${h.doc_id}|${h.chunk_id}`))];
}

// The hits as documents, in the order of each document's best hit, each with its best passages.
export function groupByDocument(hits: readonly SearchHit[]): DocumentGroup[] {
  const groups = new Map<string, DocumentGroup>();
  for (const hit of hits) {
    let g = groups.get(hit.doc_id);
    if (!g) {
      g = { doc_id: hit.doc_id, hits: [] };
      groups.set(hit.doc_id, g);
    }
    if (g.hits.length < PASSAGES_PER_DOCUMENT) g.hits.push(hit);
  }
  return [...groups.values()];
}

// Why a passage without any of the words was found, in a few words.
export function whyMatched(hit: SearchHit, words: string[]): string {
  const signals = hit.matched_signals ?? [];
  if (hasWord(hit.title, words) || hasWord(hit.receipt.label, words)) return 'Matched its title';
  if (hit.doc_kind === 'attachment' || hit.parent_doc_id) return 'Found through the mail it is attached to';
  if (signals.includes('metadata')) return 'Matched its name, folder or people';
  if (signals.includes('trigram')) return 'Matched a similar spelling';
  if (signals.includes('thread')) return 'In the same thread as a match';
  return 'Matched words of the same stem';
}

// The stored text of a PDF with no text layer names it an attachment whatever it is; a file of a
// folder is shown as what it is, a scan nothing can be read from yet.
export const SCANNED_PDF_TEXT = 'A scanned PDF with no text layer Tessaron can read; only its name is searched.';

export function shownText(chunkKind: string | undefined, body: string, attachment: boolean): string {
  return chunkKind === 'ocr_placeholder' && !attachment ? SCANNED_PDF_TEXT : body;
}

// Who can see a hit, as the card says it; a hit of the cloud's search comes from the company.
export const CLOUD_HIT_TEXT = "from your company's workspace";
const VISIBILITY_TEXT: Record<string, string> = {
  private: 'Only you',
  participants: 'Shared with its participants',
  company_shared: 'Shared with your company',
};

export function visibilityText(hit: SearchHit): string {
  if (hit.origins.includes('cloud')) return CLOUD_HIT_TEXT;
  return VISIBILITY_TEXT[hit.visibility] ?? VISIBILITY_TEXT.private;
}

// A hit as opened from the list: its document's place in it, counted from 1.
export type OpenedHit = SearchHit & { rank: number };

type Phase = 'idle' | 'searching' | 'done' | 'error';
type SearchKind = 'first' | 'more' | 'again';

export class TessSearch extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  // True once the program's own inventory says no folder is granted (a saved preview or a failed
  // read says nothing about it), so the screen can point to the Folders screen.
  @state() noFolders = false;
  @state() private auth: AuthSnapshot = { error: '' };
  @state() private text = '';
  @state() private chip: Chip = 'all';
  @state() private from = '';
  @state() private to = '';
  // The date field that has the cursor.
  @state() private picking: '' | 'from' | 'to' = '';
  @state() private person = '';
  @state() private attachments = true;
  @state() private phase: Phase = 'idle';
  @state() private result?: SearchHistoryResult;
  @state() private error = '';
  @state() private selected = -1;
  // The hits of the ranking the pages on screen have read: the next page starts there.
  private reached = 0;
  // What Retry asks again.
  private failed: SearchKind = 'first';
  // The question as the user typed it when it was sent, echoed back in messages.
  @state() asked = '';
  @query('input[type=search]') private box?: HTMLInputElement;
  private seq = 0;
  private indexChanges?: number;
  private timer?: ReturnType<typeof setTimeout>;
  private offAuth?: () => void;
  private offFolders?: () => void;

  static styles = searchViewStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.offAuth = this.services?.auth.subscribe((snapshot) => {
      const was = this.signedIn;
      this.auth = snapshot;
      // Nothing of the last person's answers stays on screen.
      if (was && !this.signedIn) this.clear();
    });
    this.offFolders = this.services?.localFiles.subscribe((folders) => {
      const inv = folders.inventory;
      this.noFolders = folders.loaded && !folders.fromPreview && inv !== undefined
        && (inv.roots?.length ?? 0) === 0 && (inv.unavailable_roots?.length ?? 0) === 0;
      // The index changed under the answer on screen: ask again, so an answer read before the
      // write (an empty one from the cache above all) is not left standing.
      if (this.indexChanges !== undefined && folders.indexChanges !== this.indexChanges && this.phase !== 'idle') {
        this.schedule(REFRESH_DELAY_MS, 'again');
      }
      this.indexChanges = folders.indexChanges;
    });
  }

  disconnectedCallback(): void {
    clearTimeout(this.timer);
    this.offAuth?.();
    this.offAuth = undefined;
    this.offFolders?.();
    this.offFolders = undefined;
    super.disconnectedCallback();
  }

  // Puts the cursor in the box (Ctrl+K).
  focusBox(): void {
    this.box?.focus();
    this.box?.select();
  }

  private get signedIn(): boolean {
    return this.auth.auth?.signed_in === true;
  }

  private hasCriteria(): boolean {
    return this.text.trim() !== '' || this.person.trim() !== '' || this.from !== '' || this.to !== '';
  }

  private clear(): void {
    clearTimeout(this.timer);
    this.seq++;
    this.text = '';
    this.person = '';
    this.asked = '';
    this.phase = 'idle';
    this.result = undefined;
    this.error = '';
    this.selected = -1;
    this.reached = 0;
  }

  private args(offset: number, limit: number): SearchHistoryArgs {
    const a: SearchHistoryArgs = { query: this.text.trim(), limit };
    if (offset > 0) a.offset = offset;
    const types = CHIP_SOURCE_TYPES[this.chip];
    if (types.length > 0) a.source_types = types;
    if (this.from) a.date_from = this.from;
    if (this.to) a.date_to = this.to;
    if (this.person.trim()) a.person = this.person.trim();
    if (!this.attachments) a.include_attachments = false;
    return a;
  }

  // Later typing cancels the wait; filters search at once.
  private schedule(delay: number, kind: SearchKind = 'first'): void {
    clearTimeout(this.timer);
    if (!this.hasCriteria()) {
      this.seq++;
      this.phase = 'idle';
      this.result = undefined;
      this.error = '';
      return;
    }
    this.timer = setTimeout(() => void this.search(kind), delay);
  }

  // 'first' asks for the first page; 'more' for the page after those on screen; 'again' reads
  // again as many hits as are shown (the index changed under them), a request of at most
  // MAX_LIMIT at a time.
  private async search(kind: SearchKind = 'first'): Promise<void> {
    if (!this.services || !this.signedIn || !this.hasCriteria()) return;
    const mine = ++this.seq;
    const asked = this.text.trim();
    const again = asked === this.asked && this.result !== undefined;
    if (kind === 'again' && !again) kind = 'first';
    const before = kind === 'more' ? (this.result?.hits ?? []) : [];
    let reached = kind === 'more' ? this.reached : 0;
    const want = kind === 'again' ? Math.max(PAGE_SIZE, this.reached) : reached + PAGE_SIZE;
    this.phase = 'searching';
    try {
      let hits = before;
      let page: SearchHistoryResult;
      do {
        page = await this.services.api.SearchWorkspaceHistory(this.args(reached, Math.min(MAX_LIMIT, want - reached)));
        if (mine !== this.seq) return;
        reached += page.hits.length;
        hits = appendHits(hits, page.hits);
      } while (page.has_more && page.hits.length > 0 && reached < want);
      const result = { ...page, hits };
      const docs = groupByDocument(result.hits).length;
      this.reached = reached;
      this.result = result;
      this.asked = asked;
      this.error = '';
      this.phase = 'done';
      // The same question asked again (more results, a changed index) keeps the place.
      this.selected = docs === 0 ? -1 : again ? Math.min(Math.max(this.selected, 0), docs - 1) : 0;
    } catch (err) {
      if (mine !== this.seq) return;
      this.error = searchSentence(err);
      this.failed = kind;
      this.phase = 'error';
    }
  }

  private onInput(e: Event) {
    this.text = (e.target as HTMLInputElement).value;
    this.schedule(SEARCH_DEBOUNCE_MS);
    // The open panel belongs to the question it was opened from.
    this.dispatchEvent(new CustomEvent('tess-query-changed', { detail: this.text, bubbles: true, composed: true }));
  }

  private onKey(e: KeyboardEvent) {
    const docs = groupByDocument(this.result?.hits ?? []);
    if (e.key === 'ArrowDown' && docs.length > 0) {
      e.preventDefault();
      this.selected = Math.min(docs.length - 1, this.selected + 1);
    } else if (e.key === 'ArrowUp' && docs.length > 0) {
      e.preventDefault();
      this.selected = Math.max(0, this.selected - 1);
    } else if (e.key === 'Enter' && this.selected >= 0 && this.selected < docs.length) {
      e.preventDefault();
      this.open(docs[this.selected].hits[0], this.selected);
    }
  }

  private open(hit: SearchHit, index: number) {
    const detail: OpenedHit = { ...hit, rank: index + 1 };
    this.dispatchEvent(new CustomEvent('tess-open-hit', { detail, bubbles: true, composed: true }));
  }

  private showMore() {
    void this.search('more');
  }

  private setChip(chip: Chip) {
    this.chip = chip;
    this.schedule(0);
  }

  // An empty date field reads "Any date": the view's own empty date field shows today's date
  // in grey, which reads as a filter in force. It becomes a date field while it has the cursor
  // or holds a date.
  private dateField(which: 'from' | 'to') {
    const value = this[which];
    const picking = value !== '' || this.picking === which;
    return html`<input type=${picking ? 'date' : 'text'} name=${which} placeholder=${picking ? '' : ANY_DATE}
      .value=${value} aria-label=${which === 'from' ? 'From date' : 'To date'}
      @focus=${() => { this.picking = which; }}
      @blur=${() => { if (this.picking === which) this.picking = ''; }}
      @change=${(e: Event) => { this[which] = (e.target as HTMLInputElement).value; this.schedule(0); }} />`;
  }

  private renderFilters() {
    return html`<div class="filters">
      ${CHIPS.map(
        ([chip, label]) =>
          html`<button class="chip" data-chip=${chip} aria-pressed=${this.chip === chip ? 'true' : 'false'}
            @click=${() => this.setChip(chip)}>${label}</button>`,
      )}
      <span class="dates">
        <label>From ${this.dateField('from')}</label>
        <label>to ${this.dateField('to')}</label>
        <label>Person <input type="text" name="person" placeholder="Name or e-mail" autocomplete="off"
          .value=${this.person} ?disabled=${!this.signedIn}
          @input=${(e: Event) => { this.person = (e.target as HTMLInputElement).value; this.schedule(SEARCH_DEBOUNCE_MS); }} /></label>
      </span>
      <label class="switch"><input type="checkbox" role="switch" name="attachments" .checked=${this.attachments}
        @change=${(e: Event) => { this.attachments = (e.target as HTMLInputElement).checked; this.schedule(0); }} />
        Include attachments</label>
    </div>`;
  }

  private renderPassage(hit: SearchHit, words: string[]) {
    const snippet = shownText(hit.chunk_kind, hit.snippet, hit.doc_kind === 'attachment' || !!hit.parent_doc_id);
    const marked = hasWord(snippet, words);
    return html`<div class="passage" data-chunk=${hit.chunk_id} data-receipt=${hit.receipt.label}
      title=${hit.receipt.label}>
      ${hit.context_header ? html`<span class="where">${hit.context_header}</span>` : nothing}
      <span class="snippet">${marked ? markWords(snippet, words) : snippet}</span>
      ${!marked && words.length > 0 ? html`<span class="why">${whyMatched(hit, words)}</span>` : nothing}
    </div>`;
  }

  private renderHits(result: SearchHistoryResult) {
    const words = queryWords(this.asked);
    const docs = groupByDocument(result.hits);
    if (docs.length === 0) {
      const named = this.asked !== '' ? `No results for “${this.asked}”.` : 'No results in these dates.';
      return html`<p class="message empty">${named} Try fewer or other words, or another kind.</p>`;
    }
    return html`<ul role="listbox" aria-label="Results">
      ${docs.map((g, i) => {
        const best = g.hits[0];
        return html`<li role="option" aria-selected=${i === this.selected ? 'true' : 'false'} data-doc=${g.doc_id}
          @click=${() => { this.selected = i; this.open(best, i); }}>
          <span class="icon" aria-hidden="true">${kindIcon(best.doc_kind)}</span>
          <span class="title">${markWords(best.title || best.receipt.label, words)}</span>
          <span class="date">${shortDate(best.occurred_at)}</span>
          <span class="label">${best.receipt.label}</span>
          <span class="visibility" data-visibility=${best.origins.includes('cloud') ? 'cloud' : best.visibility}
            >${visibilityText(best)}</span>
          <div class="passages">${g.hits.map((h) => html`<div @click=${(e: Event) => {
            e.stopPropagation();
            this.selected = i;
            this.open(h, i);
          }}>${this.renderPassage(h, words)}</div>`)}</div>
        </li>`;
      })}
    </ul>`;
  }

  // The answer looked into the past: the chip says so, with the years it found.
  private renderHistorical(result: SearchHistoryResult) {
    if (!result.historical_mode) return nothing;
    const years = result.detected_years ?? [];
    return html`<div class="historical-row"><span class="chip historical" role="status"
      title="Older results are not pushed down by their age">Historical${years.length > 0 ? ` · ${years.join(', ')}` : ''}</span></div>`;
  }

  private renderFooter(result: SearchHistoryResult) {
    const docs = groupByDocument(result.hits).length;
    const more = result.has_more === true;
    const parts = [`${plural(docs, 'document')}${more ? ' so far' : ''}`];
    parts.push(`${result.elapsed_ms} ms`);
    return html`<div class="footer"><span class="count" role="status">${parts.join(' · ')}</span>
      ${more ? html`<button class="more" ?disabled=${this.phase === 'searching'} @click=${() => this.showMore()}
        >Show more</button>` : nothing}</div>`;
  }

  private renderBody() {
    if (!this.signedIn) return html`<p class="message signed-out">${SIGNED_OUT_TEXT}</p>`;
    const folders = this.noFolders
      ? html`<p class="message no-folders">${NO_FOLDERS_TEXT} <a href="#folders">Choose folders</a></p>`
      : nothing;
    if (this.phase === 'error') {
      return html`${folders}<div class="error" role="alert"><span>${this.error}</span>
        <button class="retry" @click=${() => void this.search(this.failed)}>Retry</button></div>`;
    }
    if (!this.result) {
      return html`${folders}<p class="message hint">Type to search your files, mail, meetings and chats.</p>`;
    }
    return html`${folders}${this.renderHistorical(this.result)}${this.renderHits(this.result)}${this.renderFooter(this.result)}`;
  }

  render() {
    return html`
      <input class="box" type="search" aria-label="Search your work" placeholder="Search files, mail, meetings and chats"
        autocomplete="off" .value=${this.text} ?disabled=${!this.signedIn}
        @input=${this.onInput} @keydown=${this.onKey} />
      ${this.phase === 'searching' ? html`<div class="progress" role="progressbar" aria-label="Searching"></div>` : nothing}
      ${this.renderFilters()} ${this.renderBody()}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-search': TessSearch;
  }
}
