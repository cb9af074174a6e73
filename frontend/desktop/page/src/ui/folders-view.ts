// The Folders screen: which folders Tessaron may read, the scan under way, the folder tree with
// what is paused or excluded, a search over the files found, the spreadsheets worth a live
// dashboard, and the reset of all local data. It follows the local-files store.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { LatestQuery, type Answer, type Timers, realTimers } from '../api/localfs';
import { unreadableOf, type LocalFilesState, type MutationAction } from '../api/localfsStore';
import { isSearched, notSearchedSentence } from '../api/searchable';
import type { DirEntry, FileEntry, InventoryFile, InventorySnapshot } from '../api/localfsTypes';
import { servicesContext, type Services } from '../api/services';
import { baseName, count, elapsed, fileSize, plural, when } from '../format';
import { fileIcon, folderIcon, sheetIcon, warningIcon } from './icons';
import { foldersViewStyles } from './folders-view.styles';

export const NO_FOLDERS = 'Tessaron has no folders yet. It reads only the folders you give it, and nothing leaves this computer.';
export const WATCH_CAP_NOTICE =
  'There are too many folders to follow live. Changes in some of them show after the next rescan.';
export const RESET_WARNING =
  "This forgets every folder you gave Tessaron, what you paused or excluded and the pinned dashboards, and deletes its local index of your files and the pilot's quality records of your questions. The files themselves are not touched.";
export const SEARCH_LIMIT = 25;

const statusLabels: Record<string, string> = { watching: 'Watching', paused: 'Paused', excluded: 'Excluded' };

// What Disconnect does, asked before it is done.
export function disconnectQuestion(root: string, pins: number): string {
  const dashboards = pins > 0
    ? ` It also unpins ${pins === 1 ? 'the live dashboard' : `the ${pins} live dashboards`} of files in it.`
    : '';
  return `Disconnect ${baseName(root)}? Tessaron stops reading it and removes its files from search.${dashboards} The files themselves stay where they are.`;
}

// The skip counts in one line, or '' when nothing was skipped.
export function skippedLine(inv: InventorySnapshot): string {
  const s = inv.auto_skipped;
  const parts: string[] = [];
  if (s.denied_skipped) parts.push(`${plural(s.denied_skipped, 'private or tooling entry', 'private or tooling entries')} left out`);
  if (s.cloud_placeholders_skipped) parts.push(`${plural(s.cloud_placeholders_skipped, 'cloud-only file')} not downloaded`);
  if (s.temp_skipped) parts.push(`${plural(s.temp_skipped, 'temporary or lock file')} ignored`);
  return parts.length ? `Skipped: ${parts.join(' · ')}.` : '';
}

const cadences: Record<string, string> = {
  daily: 'Daily', weekly: 'Weekly', monthly: 'Monthly', quarterly: 'Quarterly', recurring: 'Recurring', active: 'Active',
};

export function cadenceLabel(c: string): string {
  return cadences[c] ?? c;
}

interface Tree {
  folders: Map<string, DirEntry[]>;
  files: Map<string, InventoryFile[]>;
  // The files of each folder and of all its subfolders (a folder's own count is of its direct
  // files only, so a root holding only folders would read "0").
  totals: Map<string, number>;
}

function subtreeTotals(folders: Map<string, DirEntry[]>, all: readonly DirEntry[]): Map<string, number> {
  const totals = new Map<string, number>();
  const total = (d: DirEntry): number => {
    const known = totals.get(d.path);
    if (known !== undefined) return known;
    let n = d.file_count;
    for (const c of folders.get(d.path) ?? []) if (c.path !== d.path) n += total(c);
    totals.set(d.path, n);
    return n;
  };
  for (const d of all) total(d);
  return totals;
}

function buildTree(inv: InventorySnapshot): Tree {
  const folders = new Map<string, DirEntry[]>();
  for (const d of inv.folders) {
    const key = d.parent_path;
    folders.set(key, [...(folders.get(key) ?? []), d]);
  }
  const files = new Map<string, InventoryFile[]>();
  for (const f of inv.files) files.set(f.parent_path, [...(files.get(f.parent_path) ?? []), f]);
  for (const list of folders.values()) list.sort((a, b) => a.name.localeCompare(b.name));
  for (const list of files.values()) list.sort((a, b) => a.name.localeCompare(b.name));
  return { folders, files, totals: subtreeTotals(folders, inv.folders) };
}

const FILES_PER_FOLDER = 200;

export class TessFolders extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private s?: LocalFilesState;
  @state() private query = '';
  @state() private hits: FileEntry[] = [];
  @state() private searchError = '';
  @state() private confirmingReset = false;
  private off?: () => void;
  // Tests hand in timers they control.
  timers: Timers = realTimers;
  private search?: LatestQuery<FileEntry[]>;

  static styles = foldersViewStyles;

  // The granted folder whose Disconnect waits for an answer ('' for none).
  @state() private confirmingDisconnect = '';

  connectedCallback(): void {
    super.connectedCallback();
    const store = this.services?.localFiles;
    this.off = store?.subscribe((s) => {
      this.s = s;
    });
    this.search = new LatestQuery<FileEntry[]>(
      async (q) => {
        return this.store.searchFiles(q, SEARCH_LIMIT);
      },
      (a) => this.onAnswer(a),
      [],
      200,
      this.timers,
    );
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    this.search?.stop();
    super.disconnectedCallback();
  }

  private onAnswer(a: Answer<FileEntry[]>): void {
    if ('error' in a) {
      this.searchError = a.error;
      this.hits = [];
    } else {
      this.searchError = '';
      this.hits = a.value;
    }
  }

  private onInput(e: Event): void {
    this.query = (e.target as HTMLInputElement).value;
    this.search?.set(this.query);
  }

  private get store() {
    return this.services!.localFiles;
  }

  private renderNotice() {
    const s = this.s!;
    if (!s.notice) return nothing;
    return html`<div class="notice ${s.noticeIsError ? 'error' : 'info'}" role=${s.noticeIsError ? 'alert' : 'status'}>
      <span>${s.notice}</span>
      <button class="link" @click=${() => this.store.dismissNotice()} aria-label="Dismiss">Dismiss</button>
    </div>`;
  }

  private renderProgress() {
    const s = this.s!;
    const p = s.progress;
    const skipped = p ? p.denied_skipped + p.cloud_placeholders_skipped : 0;
    return html`<section class="card scan" aria-labelledby="scan-h">
      <h2 id="scan-h">Scanning</h2>
      <div class="progress-bar indeterminate" role="progressbar" aria-label="Scan in progress"><div class="progress-fill"></div></div>
      <p class="scan-root">${p?.current_root ? html`Looking in <strong>${p.current_root}</strong>` : 'Starting the scan…'}</p>
      <dl class="counts scan-counts">
        <div><dt>Files</dt><dd data-count="files">${count(p?.scanned_files ?? 0)}</dd></div>
        <div><dt>Spreadsheets</dt><dd data-count="spreadsheets">${count(p?.matched_spreadsheets ?? 0)}</dd></div>
        <div><dt>Skipped</dt><dd data-count="skipped">${count(skipped)}</dd></div>
        <div><dt>Elapsed</dt><dd data-count="elapsed">${elapsed(p?.elapsed_ms ?? 0)}</dd></div>
      </dl>
      <div class="actions"><button class="cancel-scan" @click=${() => this.store.cancelScan()}>Cancel</button></div>
    </section>`;
  }

  private renderEmpty() {
    const s = this.s!;
    return html`<section class="card" aria-labelledby="start-h">
      <h2 id="start-h">Get started</h2>
      <div class="empty">
        <span class="icon" aria-hidden="true">${folderIcon}</span>
        <div>
          <p class="empty-text">${NO_FOLDERS}</p>
          ${s.defaults.length > 0
            ? html`<p class="muted">These usual work folders exist on this computer:</p>
                <ul class="suggest-roots">
                  ${s.defaults.map((d) => html`<li data-default=${d}>${folderIcon}<code>${d}</code></li>`)}
                </ul>`
            : nothing}
          <div class="actions">
            ${s.defaults.length > 0
              ? html`<button class="primary scan-defaults" ?disabled=${s.scanning} @click=${() => this.store.scanDefaults()}>
                  Scan these</button>`
              : nothing}
            <button class="add-folder ${s.defaults.length > 0 ? '' : 'primary'}" ?disabled=${s.scanning}
              @click=${() => this.store.addFolder()}>Add folder…</button>
          </div>
        </div>
      </div>
    </section>`;
  }

  private rootCounts(inv: InventorySnapshot, root: string) {
    const files = inv.files.filter((f) => f.root_path === root);
    const searched = files.filter(isSearched);
    const sheets = searched.filter((f) => f.is_spreadsheet).length;
    const folders = inv.folders.filter((d) => d.root_path === root).length;
    return `${plural(folders, 'folder')} · ${plural(searched.length, 'file')} search can read · ${plural(sheets, 'spreadsheet')}`;
  }

  private renderDisconnectConfirm(root: string) {
    if (this.confirmingDisconnect !== root) return nothing;
    const pins = this.s!.pinned.filter((p) => p.startsWith(`${root}/`)).length;
    return html`<div class="confirm-disconnect" role="alertdialog" aria-label="Disconnect ${baseName(root)}"
      @keydown=${(e: KeyboardEvent) => { if (e.key === 'Escape') this.confirmingDisconnect = ''; }}>
      <p>${disconnectQuestion(root, pins)}</p>
      <div class="actions">
        <button class="keep-folder" @click=${() => { this.confirmingDisconnect = ''; }}>Cancel</button>
        <button class="danger solid confirm-disconnect-button" @click=${async () => {
          this.confirmingDisconnect = '';
          await this.store.mutate('disconnect_root', [root]);
        }}>Disconnect</button>
      </div>
    </div>`;
  }

  // The files the last index run could not read, with the reasons, the list one click away.
  private renderUnreadable() {
    const u = unreadableOf(this.s!.indexReport);
    if (u.count === 0) return nothing;
    return html`<div class="notice info unreadable" role="note">
      <span class="icon" aria-hidden="true">${warningIcon}</span>
      <div>
        <strong class="unreadable-count">${plural(u.count, 'file')} could not be read into search:</strong>
        <span class="reasons">${u.reasons.join('; ')}.</span>
        ${u.files.length > 0
          ? html`<details><summary>Show the files</summary><ul class="unreadable-files">
              ${u.files.map((f) => html`<li><code>${f.name}</code> <span class="muted" title=${f.detail}>${f.why}</span></li>`)}
            </ul></details>`
          : nothing}
      </div>
    </div>`;
  }

  private renderRoots(inv: InventorySnapshot) {
    const s = this.s!;
    const checked = when(inv.last_checked_at);
    const unavailable = inv.unavailable_roots ?? [];
    return html`<section class="card" aria-labelledby="roots-h">
      <h2 id="roots-h">Granted folders
        <button class="add-folder" ?disabled=${s.scanning} @click=${() => this.store.addFolder()}>Add folder…</button></h2>
      <ul class="roots">
        ${inv.roots.map(
          (r) => html`<li class="root" data-root=${r}>
            <span class="name">${baseName(r)}</span>
            <span class="buttons">
              <button class="rescan" ?disabled=${s.scanning} @click=${() => this.store.rescan(r)}>Rescan</button>
              <button class="disconnect danger" ?disabled=${s.working !== '' || this.confirmingDisconnect === r}
                @click=${() => { this.confirmingDisconnect = r; }}>Disconnect</button>
            </span>
            <span class="path">${r}</span>
            <span class="meta">${this.rootCounts(inv, r)}${checked ? ` · checked ${checked}` : ' · not scanned yet'}</span>
            ${this.renderDisconnectConfirm(r)}
          </li>`,
        )}
        ${unavailable.map(
          (r) => html`<li class="root unavailable" data-root=${r}>
            <span class="name">${baseName(r)}</span>
            <span class="buttons">
              <button class="disconnect danger" ?disabled=${this.confirmingDisconnect === r}
                @click=${() => { this.confirmingDisconnect = r; }}>Disconnect</button>
            </span>
            <span class="path">${r}</span>
            <span class="meta">Not available right now: it may be on a drive that is not connected.</span>
            ${this.renderDisconnectConfirm(r)}
          </li>`,
        )}
      </ul>
      ${skippedLine(inv) ? html`<p class="muted skipped">${skippedLine(inv)}</p>` : nothing}
      ${notSearchedSentence(inv.files) ? html`<p class="muted not-searched">${notSearchedSentence(inv.files)}</p>` : nothing}
      ${s.indexing ? this.renderIndexing(s) : nothing}
      ${this.renderUnreadable()}
      ${inv.watched_dir_cap_hit ? html`<p class="notice info watch-cap" role="note">${WATCH_CAP_NOTICE}</p>` : nothing}
    </section>`;
  }

  // Until the program says how far the run is, the bar only says that it runs.
  private renderIndexing(s: LocalFilesState) {
    const p = s.indexProgress;
    if (!p) {
      return html`<div class="indexing" role="status"><div class="progress-bar indeterminate" aria-hidden="true"><div class="progress-fill"></div></div>
        <span>Reading your files into search. Results fill in as each file is read.</span></div>`;
    }
    const found = Math.max(p.files_found, p.files_done);
    const done = Math.min(p.files_done, found);
    const pct = found > 0 ? Math.round((done / found) * 100) : 0;
    return html`<div class="indexing" role="status">
      <div class="progress-bar" role="progressbar" aria-label="Reading files into search" aria-valuemin="0"
        aria-valuemax=${found} aria-valuenow=${done}><div class="progress-fill" style="width: ${pct}%"></div></div>
      <span class="index-count">Reading ${count(done)} of ${plural(found, 'file')} into search</span>
      ${p.mail_file ? html`<span class="index-mail">Reading mail: ${baseName(p.mail_file)}</span>` : nothing}
    </div>`;
  }

  private nodeActions(path: string, status: string, inv: InventorySnapshot) {
    const act = (action: MutationAction, label: string, cls = '') =>
      html`<button class="${action} ${cls}" ?disabled=${this.s!.working !== ''}
        @click=${(e: Event) => {
          e.preventDefault();
          e.stopPropagation();
          void this.store.mutate(action, [path]);
        }}>${label}</button>`;
    let inner;
    if (inv.excluded_paths.includes(path)) inner = act('include', 'Include', 'keep');
    else if (inv.paused_paths.includes(path)) inner = act('resume', 'Resume', 'keep');
    else if (status !== 'watching') inner = html`<span class="count">${statusLabels[status] ?? status} with its folder</span>`;
    else inner = html`${act('pause', 'Pause')}${act('exclude', 'Exclude')}`;
    return html`<span class="acts">${inner}</span>`;
  }

  private renderFile(f: InventoryFile, inv: InventorySnapshot) {
    return html`<li>
      <div class="node status-${f.status}" data-path=${f.path}>
        <span class="caret"></span>
        <span class="label" title=${f.path}>${f.is_spreadsheet ? sheetIcon : fileIcon} ${f.name}</span>
        ${f.status !== 'watching' ? html`<span class="pill ${f.status}">${statusLabels[f.status] ?? f.status}</span>` : nothing}
        ${this.nodeActions(f.path, f.status, inv)}
      </div>
    </li>`;
  }

  private renderFolder(d: DirEntry, tree: Tree, inv: InventorySnapshot, depth: number): unknown {
    const sub = tree.folders.get(d.path) ?? [];
    const files = tree.files.get(d.path) ?? [];
    const shown = files.slice(0, FILES_PER_FOLDER);
    return html`<li>
      <details ?open=${depth <= 1}>
        <summary class="node status-${d.status}" data-path=${d.path}>
          <span class="caret">▸</span>
          <span class="label" title=${d.path}>${folderIcon} ${depth === 0 ? d.path : d.name}</span>
          <span class="count" title="Files in this folder and its subfolders">${count(tree.totals.get(d.path) ?? d.file_count)}</span>
          ${d.status !== 'watching' ? html`<span class="pill ${d.status}">${statusLabels[d.status] ?? d.status}</span>` : nothing}
          ${depth === 0 ? html`<span class="acts"></span>` : this.nodeActions(d.path, d.status, inv)}
        </summary>
        <ul>
          ${sub.map((c) => this.renderFolder(c, tree, inv, depth + 1))}
          ${shown.map((f) => this.renderFile(f, inv))}
          ${files.length > shown.length
            ? html`<li class="muted more">and ${plural(files.length - shown.length, 'more file')}</li>`
            : nothing}
        </ul>
      </details>
    </li>`;
  }

  private renderTree(inv: InventorySnapshot) {
    if (inv.folders.length === 0) return nothing;
    const tree = buildTree(inv);
    const tops = inv.folders.filter((d) => d.parent_path === '' || d.rel_path === '');
    return html`<section class="card" aria-labelledby="tree-h">
      <h2 id="tree-h">What Tessaron reads</h2>
      <p class="muted hint">Pause a folder or file to stop following it for a while; exclude it to keep it out of search and
        answers altogether.</p>
      <div class="tree"><ul>${tops.map((d) => this.renderFolder(d, tree, inv, 0))}</ul></div>
    </section>`;
  }

  private renderSearch(inv: InventorySnapshot) {
    const s = this.s!;
    const total = inv.files.length;
    return html`<section class="card search" aria-labelledby="search-h">
      <h2 id="search-h">Find a file</h2>
      <input type="search" placeholder=${`Search ${plural(total, 'file')} by name or folder`} aria-label="Search files"
        .value=${this.query} @input=${(e: Event) => this.onInput(e)} />
      ${this.searchError ? html`<p class="error search-error" role="alert">${this.searchError}</p>` : nothing}
      ${this.query.trim() !== '' && this.hits.length === 0 && !this.searchError
        ? html`<p class="muted no-hits">No file matches “${this.query.trim()}”.</p>`
        : nothing}
      <ul class="hits">
        ${this.hits.map(
          (h) => html`<li class="hit" data-path=${h.path}>
            <span class="name">${h.is_spreadsheet ? sheetIcon : fileIcon} ${h.name}</span>
            <span class="buttons">
              <button class="open" @click=${() => this.store.open(h.path)}>Open</button>
              ${h.is_spreadsheet && !h.cloud_only
                ? html`<button class="pin primary" ?disabled=${s.pinned.includes(h.path) || s.working === h.path}
                    @click=${() => this.pin(h.path)}>${s.pinned.includes(h.path) ? 'Pinned' : 'Pin'}</button>`
                : nothing}
            </span>
            <span class="where">${h.rel_path} · ${fileSize(h.size)}${when(h.mod_time) ? ` · ${when(h.mod_time)}` : ''}</span>
          </li>`,
        )}
      </ul>
    </section>`;
  }

  private async pin(path: string) {
    if (await this.store.pin(path)) location.hash = '#dashboards';
  }

  private renderSuggestions() {
    const scan = this.s!.lastScan;
    const suggestions = scan?.suggestions ?? [];
    const clusters = scan?.clusters ?? [];
    if (suggestions.length === 0 && clusters.length === 0) return nothing;
    const pinned = this.s!.pinned;
    return html`<section class="card" aria-labelledby="suggest-h">
      <h2 id="suggest-h">Worth a live dashboard</h2>
      <ul class="suggestions">
        ${suggestions.map(
          (c) => html`<li class="suggestion" data-suggestion=${c.id}>
            <span class="title">${c.title}</span>
            <button class="pin primary" ?disabled=${pinned.includes(c.primary_file)}
              @click=${() => this.pin(c.primary_file)}>${pinned.includes(c.primary_file) ? 'Pinned' : 'Pin'}</button>
            <span class="sub">${c.subtitle}</span>
            <span class="reasons">${c.reasons.map((r) => html`<span class="reason">${r}</span>`)}</span>
          </li>`,
        )}
      </ul>
      ${clusters.length > 0
        ? html`<h3>Recurring series</h3>
            <ul class="suggestions">
              ${clusters.map(
                (c) => html`<li class="suggestion" data-cluster=${c.id}>
                  <span class="title">${c.display_name}</span>
                  <button class="pin" ?disabled=${pinned.includes(c.latest_file.path)}
                    @click=${() => this.pin(c.latest_file.path)}>Pin latest</button>
                  <span class="sub">${cadenceLabel(c.cadence)} · ${plural(c.file_count, 'file')} · latest ${c.latest_file.name}</span>
                  <span class="reasons">${c.reasons.map((r) => html`<span class="reason">${r}</span>`)}</span>
                </li>`,
              )}
            </ul>`
        : nothing}
    </section>`;
  }

  private renderReset() {
    const s = this.s!;
    return html`<section class="card danger-zone" aria-labelledby="reset-h">
      <h2 id="reset-h">Reset</h2>
      ${this.confirmingReset
        ? html`<p class="reset-warning" role="alert">${RESET_WARNING}</p>
            <div class="actions">
              <button class="danger solid confirm-reset" ?disabled=${s.working === 'reset'} @click=${async () => {
                await this.store.reset();
                this.confirmingReset = false;
              }}>Reset local data</button>
              <button class="keep-data" @click=${() => (this.confirmingReset = false)}>Keep everything</button>
            </div>`
        : html`<p class="muted">Start over with no folders and no local index.</p>
            <button class="danger reset" @click=${() => (this.confirmingReset = true)}>Reset local data…</button>`}
    </section>`;
  }

  render() {
    const s = this.s;
    if (!s || (!s.loaded && !s.inventory)) {
      return html`<div class="skeleton"></div><div class="skeleton"></div>`;
    }
    const inv = s.inventory;
    const granted = inv && (inv.roots.length > 0 || (inv.unavailable_roots?.length ?? 0) > 0);
    return html`<div class="stack">
      ${s.fromPreview ? html`<p class="muted from-preview" role="status">Showing your folders as of the last visit…</p>` : nothing}
      ${this.renderNotice()}
      ${s.scanning ? this.renderProgress() : nothing}
      ${!granted ? (s.scanning ? nothing : this.renderEmpty()) : html`
        ${this.renderRoots(inv!)}
        ${this.renderSearch(inv!)}
        ${this.renderSuggestions()}
        ${this.renderTree(inv!)}
        ${this.renderReset()}`}
    </div>`;
  }
}



declare global {
  interface HTMLElementTagNameMap {
    'tess-folders': TessFolders;
  }
}
