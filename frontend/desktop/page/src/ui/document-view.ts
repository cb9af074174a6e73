// One view: its title, version and saved state; its blocks drawn from the content (metrics, lists,
// tables, charts, text and nested groups) with their live data; the box that describes a change
// for the backend to compose, with its progress while it works; comments; history and file
// versions with Revert and Download original; the schedule; and sharing by invitation. A large
// workbook opens page by page behind a progress bar. The program's sentences are shown as they
// are, and "Reopen this workbook to continue." offers Reopen.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type TemplateResult } from 'lit';
import { property, state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import {
  contentBlocks,
  newId,
  readList,
  REOPEN,
  sentence,
  wholeDocument,
  type FileVersion,
  type HistoryEntry,
  type Invitation,
  type ViewBlock,
  type ViewDocument,
  type ViewSchedule,
} from '../api/views';
import { elapsed, fileSize, when } from '../format';
import { liveQueries, type ExportKind } from '../api/liveViews';
import { chartSvg } from './charts';
import { pngBytes, viewChart, viewTable, xlsxBytes } from './view-export';
import { documentViewStyles } from './document-view.styles';

export const COMPOSE_HINT = 'Describe what to change';
export const NO_COMMENTS = 'No comments yet. Add the first one below.';
export const NO_BLOCKS = 'This view has no blocks yet. Describe what it should show and Tessaron builds it.';

type Rows = Array<Record<string, unknown>>;

// The value at a dotted path of a record ("totals.revenue").
function at(value: unknown, path: string | undefined): unknown {
  if (!path) return value;
  let v: unknown = value;
  for (const part of path.split('.')) {
    if (!v || typeof v !== 'object') return undefined;
    v = (v as Record<string, unknown>)[part];
  }
  return v;
}

const text = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v));

// The rows a block's binding reads from the document's data: the dataset's result (by id, at the
// top or under "results"), then the binding's path within it.
export function boundRows(block: ViewBlock, data: unknown): Rows | undefined {
  const b = block.binding;
  if (!b?.dataset || !data || typeof data !== 'object') return undefined;
  const d = data as Record<string, unknown>;
  const result = d[b.dataset] ?? (d.results as Record<string, unknown> | undefined)?.[b.dataset];
  const rows = at(result, b.path);
  return Array.isArray(rows) ? (rows as Rows) : undefined;
}

// A block with its bound data filled in: a table's columns, a chart's points, a metric's value.
export function withData(block: ViewBlock, data: unknown): ViewBlock {
  const rows = boundRows(block, data);
  if (!rows) return block;
  const b = block.binding!;
  const kind = block.type ?? '';
  if (kind === 'table' && b.columns?.length) {
    return {
      ...block,
      headers: b.columns.map((c) => c.header ?? ''),
      rows: rows.map((r) => b.columns!.map((c) => text(at(r, c.path)))),
    };
  }
  const f = b.fields ?? {};
  if (['chart', 'bar', 'line', 'progress'].includes(kind)) {
    return {
      ...block,
      series: rows.map((r) => ({ label: text(at(r, f.label)), value: Number(at(r, f.value)) || 0 })),
    };
  }
  if (['metric', 'kpi', 'stat'].includes(kind) && rows[0]) {
    return { ...block, value: text(at(rows[0], f.value)) || block.value };
  }
  if (['list', 'timeline'].includes(kind)) {
    return {
      ...block,
      items: rows.map((r) => ({ label: text(at(r, f.label)), value: text(at(r, f.value)), detail: text(at(r, f.detail)) })),
    };
  }
  return block;
}

export function renderBlock(raw: ViewBlock, data: unknown): TemplateResult {
  const b = withData(raw, data);
  const kind = b.type ?? '';
  const head = b.title ? html`<h3 class="block-title">${b.title}</h3>` : nothing;
  const sub = b.subtitle ? html`<p class="block-sub">${b.subtitle}</p>` : nothing;
  let body: TemplateResult | typeof nothing = nothing;
  if (['metric', 'kpi', 'stat'].includes(kind)) {
    body = html`<div class="metric ${b.tone ?? ''}"><div class="label">${b.label ?? ''}</div><div class="value">${b.value ?? ''}</div></div>`;
  } else if (['list', 'timeline'].includes(kind)) {
    body = html`<ul class="items">${(b.items ?? []).map((i) => html`<li><span>${i.label}</span><strong>${i.value}</strong>${i.detail ? html`<small>${i.detail}</small>` : nothing}</li>`)}</ul>`;
  } else if (kind === 'table') {
    body = html`<div class="table-wrap"><table>
      <thead><tr>${(b.headers ?? []).map((h) => html`<th>${h}</th>`)}</tr></thead>
      <tbody>${(b.rows ?? []).map((r) => html`<tr>${r.map((c) => html`<td>${c}</td>`)}</tr>`)}</tbody>
    </table></div>`;
  } else if (['chart', 'bar', 'line', 'progress'].includes(kind)) {
    const series = b.series ?? [];
    body = series.length
      ? html`<div class="chart">${chartSvg({
          id: b.id ?? '', title: b.title ?? '', category_label: '', value_label: '', source_range: '',
          categories: series.map((s) => s.label ?? ''), values: series.map((s) => s.value ?? 0),
        })}</div>`
      : html`<p class="muted">No data for this chart yet. Refresh the data.</p>`;
  } else if (b.text) {
    body = html`<p class="block-text">${b.text}</p>`;
  }
  const children = b.children?.length
    ? html`<div class="blocks nested">${b.children.map((c) => renderBlock(c, data))}</div>`
    : nothing;
  return html`<section class="block" data-block=${b.id ?? ''} data-type=${kind}>${head}${sub}${body}${children}</section>`;
}

interface Opening {
  bytes: number;
}

export class TessDocument extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: 'doc-id' }) docId = '';
  @state() private doc?: ViewDocument;
  @state() private error = '';
  @state() private notice = '';
  @state() private opening?: Opening;
  @state() private data?: unknown;
  @state() private composing?: { since: number; now: number };
  @state() private request = '';
  @state() private comment = '';
  @state() private history?: HistoryEntry[];
  @state() private versions?: FileVersion[];
  @state() private invitations?: Invitation[];
  @state() private invite = { email: '', role: 'viewer' };
  @state() private schedule: ViewSchedule = {};
  private loads = 0;
  private timer?: ReturnType<typeof setInterval>;

  static styles = documentViewStyles;

  private get api() {
    return this.services!.api;
  }

  updated(changed: Map<string, unknown>): void {
    if (changed.has('docId') && this.docId) void this.load();
  }

  disconnectedCallback(): void {
    if (this.timer) clearInterval(this.timer);
    super.disconnectedCallback();
  }

  async load(): Promise<void> {
    if (!this.services || !this.docId) return;
    const mine = ++this.loads;
    this.doc = undefined;
    this.error = '';
    this.notice = '';
    this.history = this.versions = this.invitations = undefined;
    this.data = undefined;
    try {
      let doc = (await this.api.Views({ action: 'get', id: this.docId })) as ViewDocument;
      if (doc?._content_pages) {
        this.opening = { bytes: 0 };
        doc = await wholeDocument(this.api, doc, (bytes) => {
          if (mine === this.loads) this.opening = { bytes };
        });
      }
      if (mine !== this.loads) return;
      this.show(doc);
      void this.loadInvitations();
    } catch (e) {
      if (mine === this.loads) this.error = sentence(e);
    } finally {
      if (mine === this.loads) this.opening = undefined;
    }
  }

  private show(doc: ViewDocument) {
    this.doc = doc;
    this.schedule = { enabled: false, cadence: 'weekly', timezone: Intl.DateTimeFormat().resolvedOptions().timeZone, notify: true, ...(doc.schedule ?? {}) };
  }

  // A change that answers with the document, which then replaces the one shown.
  private async change(request: Record<string, unknown>, done: string) {
    this.error = '';
    this.notice = '';
    try {
      const doc = (await this.api.Views({ id: this.docId, request_id: newId(), ...request } as Parameters<typeof this.api.Views>[0])) as ViewDocument;
      if (doc && typeof doc === 'object' && typeof doc.id === 'string') this.show(doc);
      this.notice = done;
      return true;
    } catch (e) {
      this.error = sentence(e);
      return false;
    }
  }

  private async refreshData() {
    this.error = '';
    try {
      this.data = await this.api.Views({ action: 'data', id: this.docId, refresh: true, saved: !!this.doc?.saved });
      this.notice = `Data refreshed ${when(new Date().toISOString())}.`;
    } catch (e) {
      this.error = sentence(e);
    }
  }

  async compose(): Promise<void> {
    const message = this.request.trim();
    if (!message || this.composing) return;
    const since = Date.now();
    this.composing = { since, now: since };
    this.timer = setInterval(() => {
      if (this.composing) this.composing = { ...this.composing, now: Date.now() };
    }, 1000);
    const ok = await this.change({
      action: 'compose', surface: this.doc?.surface ?? 'views', kind: this.doc?.kind ?? 'dashboard',
      message, expected_version: this.doc?.version ?? 0, folder_id: this.doc?.folder_id ?? '', apply_changes: true,
    }, 'The view was changed.');
    clearInterval(this.timer);
    this.timer = undefined;
    this.composing = undefined;
    if (ok) this.request = '';
  }

  private async addComment() {
    const message = this.comment.trim();
    if (!message) return;
    if (await this.change({ action: 'comment', message }, 'Comment added.')) this.comment = '';
  }

  private async loadHistory() {
    try {
      const [h, v] = await Promise.all([
        this.api.Views({ action: 'history', id: this.docId }),
        this.api.Views({ action: 'file-versions', id: this.docId }),
      ]);
      this.history = readList<HistoryEntry>(h);
      this.versions = readList<FileVersion>(v);
    } catch (e) {
      this.error = sentence(e);
    }
  }

  private async download(version: number) {
    this.error = '';
    try {
      const r = (await this.api.Views({ action: 'download-original', id: this.docId, file_version: version })) as { saved?: boolean };
      this.notice = r?.saved ? 'The original file was saved.' : '';
    } catch (e) {
      this.error = sentence(e);
    }
  }

  private async loadInvitations() {
    if (!this.doc || this.doc.kind !== 'dashboard') return;
    try {
      this.invitations = readList<Invitation>(await this.api.Views({ action: 'invitations', id: this.docId }), 'invitations');
    } catch {
      this.invitations = [];
    }
  }

  private async sendInvite() {
    const email = this.invite.email.trim();
    if (!email) return;
    if (await this.change({ action: 'invite', email, role: this.invite.role, expected_version: this.doc?.version ?? 0 }, `Invited ${email}.`)) {
      this.invite = { ...this.invite, email: '' };
      await this.loadInvitations();
    }
  }

  private async cancelInvite(id: string) {
    this.error = '';
    try {
      await this.api.Views({ action: 'cancel-invitation', id: this.docId, invitation_id: id });
      await this.loadInvitations();
    } catch (e) {
      this.error = sentence(e);
    }
  }

  private renderError() {
    if (!this.error) return nothing;
    return html`<div class="notice error" role="alert"><span>${this.error}</span>
      ${this.error === REOPEN ? html`<button class="reopen" @click=${() => this.load()}>Reopen</button>` : nothing}</div>`;
  }

  private renderOpening() {
    if (!this.opening) return html`<div class="skeleton"></div><div class="skeleton"></div><div class="skeleton"></div>`;
    return html`<div class="opening" role="status">
      <span>Opening the workbook page by page: ${fileSize(this.opening.bytes)} read</span>
      <div class="bar busy" role="progressbar" aria-label="Opening the workbook"><span style="width: 100%"></span></div>
    </div>`;
  }

  private renderCompose() {
    const c = this.composing;
    return html`<section class="panel compose" aria-labelledby="compose-h">
      <h2 id="compose-h">Change this view</h2>
      <textarea class="compose-box" rows="3" placeholder=${COMPOSE_HINT} aria-label=${COMPOSE_HINT} .value=${this.request}
        ?disabled=${!!c} @input=${(e: Event) => (this.request = (e.target as HTMLTextAreaElement).value)}></textarea>
      <div class="actions">
        <button class="primary compose-button" ?disabled=${!!c || !this.request.trim()} @click=${() => this.compose()}>Apply</button>
        ${c
          ? html`<span class="working" role="status"><span class="spinner" aria-hidden="true"></span>
              Tessaron is changing the view; this can take a few minutes. ${elapsed(c.now - c.since)}</span>`
          : nothing}
      </div>
    </section>`;
  }

  private renderComments() {
    const comments = this.doc?.comments ?? [];
    return html`<section class="panel comments" aria-labelledby="comments-h">
      <h2 id="comments-h">Comments</h2>
      ${comments.length
        ? html`<ul class="comment-list">${comments.map((c) => html`<li><div class="who">${c.author ?? 'Someone'} <span class="muted">${when(c.created_at)}</span></div><div class="said">${c.text}</div></li>`)}</ul>`
        : html`<p class="muted">${NO_COMMENTS}</p>`}
      <textarea class="comment-box" rows="2" placeholder="Add a comment" aria-label="Add a comment" .value=${this.comment}
        @input=${(e: Event) => (this.comment = (e.target as HTMLTextAreaElement).value)}></textarea>
      <div class="actions"><button class="add-comment" ?disabled=${!this.comment.trim()} @click=${() => this.addComment()}>Add comment</button></div>
    </section>`;
  }

  private renderHistory() {
    return html`<section class="panel history" aria-labelledby="history-h">
      <h2 id="history-h">History and file versions</h2>
      ${this.history === undefined
        ? html`<button class="show-history" @click=${() => this.loadHistory()}>Show history</button>`
        : html`
            ${this.history.length
              ? html`<ul class="plain">${this.history.map((h) => html`<li>Version ${h.version ?? '?'} · ${h.author ?? ''} <span class="muted">${when(h.created_at)}</span>${h.summary ? html`<div>${h.summary}</div>` : nothing}</li>`)}</ul>`
              : html`<p class="muted">No earlier versions.</p>`}
            <div class="actions"><button class="revert" @click=${() => this.change({ action: 'revert', expected_version: this.doc?.version ?? 0 }, 'Reverted to the saved version.')}>Revert to the saved version</button></div>
            ${this.versions?.length
              ? html`<h3>Original files</h3><ul class="plain">${this.versions.map((v) => html`<li>${v.filename ?? 'Original'} · ${fileSize(v.size ?? 0)} <span class="muted">${when(v.created_at)}</span>
                  <button class="download" @click=${() => this.download(v.version ?? 0)}>Download original</button></li>`)}</ul>`
              : nothing}`}
    </section>`;
  }

  private renderSchedule() {
    const s = this.schedule;
    const set = (patch: Partial<ViewSchedule>) => (this.schedule = { ...s, ...patch });
    return html`<section class="panel schedule" aria-labelledby="schedule-h">
      <h2 id="schedule-h">Schedule</h2>
      <label class="check"><input type="checkbox" .checked=${!!s.enabled} @change=${(e: Event) => set({ enabled: (e.target as HTMLInputElement).checked })} /> Refresh on a schedule</label>
      <div class="fields">
        <label>How often <select .value=${s.cadence ?? 'weekly'} @change=${(e: Event) => set({ cadence: (e.target as HTMLSelectElement).value })}>
          <option value="daily">Every day</option><option value="weekly">Every week</option><option value="monthly">Every month</option></select></label>
        <label>Time zone <input .value=${s.timezone ?? ''} @input=${(e: Event) => set({ timezone: (e.target as HTMLInputElement).value })} /></label>
        <label class="check"><input type="checkbox" .checked=${!!s.notify} @change=${(e: Event) => set({ notify: (e.target as HTMLInputElement).checked })} /> Tell me when it runs</label>
      </div>
      <div class="actions"><button @click=${() => this.change({ action: 'schedule', ...s, expected_version: this.doc?.version ?? 0 }, 'Schedule saved.')}>Save schedule</button></div>
    </section>`;
  }

  private renderSharing() {
    if (this.doc?.kind !== 'dashboard') return nothing;
    const list = this.invitations ?? [];
    return html`<section class="panel sharing" aria-labelledby="sharing-h">
      <h2 id="sharing-h">Sharing</h2>
      ${list.length
        ? html`<ul class="plain">${list.map((i) => html`<li>${i.email} · ${i.role} <span class="muted">${i.state ?? ''}</span>
            <button class="cancel-invite" @click=${() => this.cancelInvite(i.id ?? '')}>Cancel</button></li>`)}</ul>`
        : html`<p class="muted">Only people in your company with access see this dashboard. Invite someone by e-mail.</p>`}
      <div class="fields">
        <input type="email" placeholder="name@company.com" aria-label="E-mail" .value=${this.invite.email}
          @input=${(e: Event) => (this.invite = { ...this.invite, email: (e.target as HTMLInputElement).value })} />
        <select aria-label="Role" .value=${this.invite.role} @change=${(e: Event) => (this.invite = { ...this.invite, role: (e.target as HTMLSelectElement).value })}>
          <option value="viewer">Can view</option><option value="editor">Can edit</option></select>
        <button @click=${() => this.sendInvite()}>Invite</button>
      </div>
    </section>`;
  }

  // The view's files for the Export menu: its data (or content) as JSON, as CSV the first list
  // of records in it, and as Excel and PNG the view's first table (or, for PNG, its first chart).
  private async exportFile(kind: ExportKind): Promise<{ name: string; bytes: Uint8Array }> {
    const d = this.doc;
    const base = (d?.title || 'view').replace(/[\\/:*?"<>|]+/g, ' ').trim() || 'view';
    const value = this.data ?? d?.content ?? {};
    if (kind === 'json') return { name: `${base}.json`, bytes: new TextEncoder().encode(JSON.stringify(value, null, 2)) };
    if (kind === 'csv') return { name: `${base}.csv`, bytes: new TextEncoder().encode(csvOf(value)) };
    const blocks = contentBlocks(d?.content);
    const fill = (b: ViewBlock) => withData(b, this.data);
    // The blocks themselves are records too, but not the view's rows.
    const content = d?.content && typeof d.content === 'object' && !Array.isArray(d.content) ? { ...d.content, blocks: undefined } : {};
    const table = viewTable(blocks, fill, firstRows(this.data ?? content));
    if (kind === 'xlsx') return { name: `${base}.xlsx`, bytes: await xlsxBytes(d?.title ?? '', table) };
    return { name: `${base}.png`, bytes: await pngBytes(d?.title ?? '', table, viewChart(blocks, fill)) };
  }

  render() {
    const d = this.doc;
    if (!d) {
      return html`<a class="back" href="#library">← Views</a>${this.renderError()}${this.error ? nothing : this.renderOpening()}`;
    }
    const blocks = contentBlocks(d.content);
    return html`
      <a class="back" href="#library">← Views</a>
      <header class="doc-head">
        <div>
          <h1 class="doc-title">${d.title || 'Untitled view'}</h1>
          <div class="doc-meta">
            <span class="kind">${d.kind ?? 'view'}</span>
            <span class="version">Version ${d.version ?? 0}</span>
            <span class="saved">${d.saved === false ? 'Unsaved changes' : 'Saved'}</span>
            ${d.updated_at ? html`<span class="muted">${when(d.updated_at)}</span>` : nothing}
          </div>
        </div>
        <button class="refresh" @click=${() => this.refreshData()}>Refresh data</button>
        <tess-export-menu document-id=${d.id} .build=${(kind: ExportKind) => this.exportFile(kind)}></tess-export-menu>
      </header>
      ${this.renderError()}
      ${this.notice && !this.error ? html`<div class="notice ok" role="status">${this.notice}</div>` : nothing}
      ${blocks.length
        ? html`<div class="blocks">${blocks.map((b) => renderBlock(b, this.data))}</div>`
        : html`<p class="muted empty-blocks">${NO_BLOCKS}</p>`}
      ${liveQueries(d.content).length
        ? html`<div class="live-queries">${liveQueries(d.content).map((q) => html`<tess-live-query-card .query=${q}></tess-live-query-card>`)}</div>`
        : nothing}
      ${this.renderCompose()}
      <div class="side">
        ${this.renderComments()} ${this.renderHistory()} ${this.renderSchedule()} ${this.renderSharing()}
        <tess-external-share source-id=${d.id} source-type=${d.kind ?? 'view'} .shareTitle=${d.title ?? ''}></tess-external-share>
      </div>
    `;
  }
}

// The first list of objects found in a value, as CSV rows under the keys of its first row.
export function csvOf(value: unknown): string {
  const rows = firstRows(value);
  if (!rows.length) return '';
  const keys = Object.keys(rows[0]);
  const cell = (v: unknown) => {
    const t = v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);
    return /[",\n\r]/.test(t) ? `"${t.replace(/"/g, '""')}"` : t;
  };
  return [keys.map(cell).join(','), ...rows.map((r) => keys.map((k) => cell(r[k])).join(','))].join('\r\n') + '\r\n';
}

function firstRows(value: unknown, depth = 0): Array<Record<string, unknown>> {
  if (depth > 8 || !value || typeof value !== 'object') return [];
  if (Array.isArray(value)) {
    if (value.length && value.every((v) => v && typeof v === 'object' && !Array.isArray(v))) {
      return value as Array<Record<string, unknown>>;
    }
    for (const v of value) {
      const found = firstRows(v, depth + 1);
      if (found.length) return found;
    }
    return [];
  }
  for (const v of Object.values(value)) {
    const found = firstRows(v, depth + 1);
    if (found.length) return found;
  }
  return [];
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-document': TessDocument;
  }
}
