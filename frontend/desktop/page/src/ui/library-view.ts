// The Views library: Home (the pinned views), the library of each surface and the Trash, with
// folders; a search box that filters titles as the user types; New folder, Rename, Move, Pin to
// Home, Set as company home, Trash, Restore and Delete behind a confirmation; and the import of a
// workbook or CSV, staged in 1 MiB chunks behind a progress bar before the backend imports it.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import {
  readLibrary,
  sentence,
  stageFile,
  newId,
  type Library,
  type LibraryDoc,
  type LibraryFolder,
  type Progress,
  type ViewDocument,
} from '../api/views';
import { fileSize, when } from '../format';
import { folderIcon, kindIcon, sheetIcon } from './icons';
import { libraryViewStyles } from './library-view.styles';

export type Shelf = 'home' | 'views' | 'work' | 'trash';

export const EMPTY: Record<Shelf, string> = {
  home: 'Nothing is pinned to Home yet. Pin a dashboard from the library to keep it here.',
  views: 'No dashboards yet. Create one or import a workbook.',
  work: 'No work views yet. Import a workbook or CSV to start one.',
  trash: 'The Trash is empty. Views you move to the Trash wait here until you delete them.',
};
export const NO_MATCH = 'No titles match your search.';
export const IMPORTABLE = '.csv,.xlsx';

const shelves: Array<[Shelf, string]> = [
  ['home', 'Home'],
  ['views', 'Dashboards'],
  ['work', 'Work'],
  ['trash', 'Trash'],
];

// What the library asks the program for on each shelf: the start-up preload asks the same, so
// the first answer comes from the cache.
export function libraryRequest(shelf: Shelf) {
  if (shelf === 'home') return { action: 'home-library', surface: 'views' };
  if (shelf === 'trash') return { action: 'trash-library' };
  return { action: 'library', surface: shelf };
}

// The title of a document imported from a file: its name without the extension.
export function importTitle(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? name.slice(0, dot) : name).trim() || name;
}

// Titles that hold every word of the search, ignoring case.
export function matches(title: string, query: string): boolean {
  const t = title.toLowerCase();
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '')
    .every((w) => t.includes(w));
}

type Pending =
  | { kind: 'rename'; target: 'doc' | 'folder'; id: string; value: string }
  | { kind: 'move'; id: string; folder: string }
  | { kind: 'delete'; target: 'doc' | 'folder'; id: string; title: string }
  | { kind: 'new-folder'; value: string };

interface Importing {
  name: string;
  phase: 'staging' | 'importing';
  progress: Progress;
}

export class TessLibrary extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() shelf: Shelf = 'views';
  @state() private library?: Library;
  @state() private error = '';
  @state() private query = '';
  @state() private folder = '';
  @state() private pending?: Pending;
  @state() private importing?: Importing;
  @state() private notice = '';
  private loads = 0;

  static styles = libraryViewStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  private get api() {
    return this.services!.api;
  }

  async load(): Promise<void> {
    if (!this.services) return;
    const mine = ++this.loads;
    try {
      const value = await this.api.Views(libraryRequest(this.shelf));
      if (mine !== this.loads) return;
      this.library = readLibrary(value);
    } catch (e) {
      if (mine !== this.loads) return;
      this.library = undefined;
      this.error = sentence(e);
    }
  }

  private choose(shelf: Shelf) {
    if (shelf === this.shelf) return;
    this.shelf = shelf;
    this.folder = '';
    this.error = '';
    this.notice = '';
    this.pending = undefined;
    void this.load();
  }

  // One change, then the shelf read again; a refusal shows its sentence.
  private async act(request: Record<string, unknown>, done = '') {
    this.pending = undefined;
    try {
      await this.api.Views({ request_id: newId(), ...request } as Parameters<typeof this.api.Views>[0]);
      this.notice = done;
      this.error = '';
    } catch (e) {
      this.error = sentence(e);
    }
    await this.load();
  }

  // Stages the file behind the progress bar, then imports it as a workbook of the shelf.
  async importFile(file: File): Promise<void> {
    if (this.importing) return;
    this.notice = '';
    this.error = '';
    this.importing = { name: file.name, phase: 'staging', progress: { done: 0, total: file.size } };
    try {
      const handle = await stageFile(this.api, file, file.name, (progress) => {
        this.importing = { name: file.name, phase: 'staging', progress };
      });
      this.importing = { name: file.name, phase: 'importing', progress: { done: file.size, total: file.size } };
      const doc = (await this.api.Views({
        action: 'import-file',
        id: newId(),
        request_id: newId(),
        surface: this.shelf === 'work' ? 'work' : 'views',
        title: importTitle(file.name),
        folder_id: this.folder,
        original_handle: handle,
      })) as ViewDocument;
      this.notice = `Imported ${doc?.title || importTitle(file.name)}.`;
      if (this.shelf !== 'work' && this.shelf !== 'views') this.shelf = 'views';
    } catch (e) {
      this.error = sentence(e);
    } finally {
      this.importing = undefined;
    }
    await this.load();
  }

  private pickFile() {
    this.renderRoot.querySelector<HTMLInputElement>('input[type=file]')?.click();
  }

  private onFile(e: Event) {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (file) void this.importFile(file);
  }

  private open(id: string) {
    location.hash = `#document/${encodeURIComponent(id)}`;
  }

  private surface(): string {
    return this.shelf === 'work' ? 'work' : 'views';
  }

  private renderImport() {
    const i = this.importing;
    if (!i) return nothing;
    const pct = i.progress.total > 0 ? Math.round((100 * i.progress.done) / i.progress.total) : 0;
    return html`<div class="import" role="status" aria-live="polite">
      <div class="import-line">
        ${sheetIcon}
        <strong>${i.name}</strong>
        <span class="import-phase">${i.phase === 'staging'
          ? `Uploading ${fileSize(i.progress.done)} of ${fileSize(i.progress.total)}`
          : 'Importing the workbook…'}</span>
      </div>
      <div class="bar ${i.phase === 'importing' ? 'busy' : ''}" role="progressbar" aria-valuemin="0"
        aria-valuemax="100" aria-valuenow=${pct} aria-label="Import progress">
        <span style="width: ${i.phase === 'importing' ? 100 : pct}%"></span>
      </div>
    </div>`;
  }

  private renderPending() {
    const p = this.pending;
    if (!p) return nothing;
    const cancel = html`<button @click=${() => (this.pending = undefined)}>Cancel</button>`;
    if (p.kind === 'delete') {
      return html`<div class="confirm" role="alertdialog" aria-label="Delete for good">
        <span>Delete “${p.title}” for good? This cannot be undone.</span>
        <button class="danger" @click=${() =>
          p.target === 'doc'
            ? this.act({ action: 'delete-document', id: p.id, expected_version: this.versionOf(p.id) }, 'Deleted.')
            : this.act({ action: 'delete-folder', id: p.id, surface: this.surface(), expected_version: this.folderVersion(p.id) }, 'Deleted.')}>Delete</button>
        ${cancel}
      </div>`;
    }
    if (p.kind === 'move') {
      const folders = this.library?.folders ?? [];
      return html`<div class="confirm">
        <label>Move to
          <select @change=${(e: Event) => (this.pending = { ...p, folder: (e.target as HTMLSelectElement).value })}>
            <option value="" ?selected=${p.folder === ''}>Top of the library</option>
            ${folders.map((f) => html`<option value=${f.id} ?selected=${p.folder === f.id}>${f.name || 'Untitled folder'}</option>`)}
          </select>
        </label>
        <button class="primary" @click=${() => this.act({ action: 'move', id: p.id, folder_id: p.folder }, 'Moved.')}>Move</button>
        ${cancel}
      </div>`;
    }
    const label = p.kind === 'new-folder' ? 'Folder name' : 'New title';
    const save = () => {
      const value = p.value.trim();
      if (!value) return;
      if (p.kind === 'new-folder') {
        void this.act({ action: 'folder', id: newId(), surface: this.surface(), title: value }, 'Folder made.');
      } else if (p.target === 'doc') {
        void this.act({ action: 'rename', id: p.id, title: value, expected_version: this.versionOf(p.id) }, 'Renamed.');
      } else {
        void this.act({ action: 'folder', id: p.id, surface: this.surface(), title: value, expected_version: this.folderVersion(p.id) }, 'Renamed.');
      }
    };
    return html`<div class="confirm">
      <label>${label}
        <input class="name-box" .value=${p.value}
          @input=${(e: Event) => (this.pending = { ...p, value: (e.target as HTMLInputElement).value })}
          @keydown=${(e: KeyboardEvent) => e.key === 'Enter' && save()} />
      </label>
      <button class="primary" @click=${save}>${p.kind === 'new-folder' ? 'Make folder' : 'Save'}</button>
      ${cancel}
    </div>`;
  }

  private versionOf(id: string): number {
    return this.library?.documents.find((d) => d.id === id)?.version ?? 0;
  }

  private folderVersion(id: string): number {
    return this.library?.folders.find((f) => f.id === id)?.version ?? 0;
  }

  private renderFolder(f: LibraryFolder) {
    const trash = this.shelf === 'trash';
    return html`<li class="folder-row" data-folder=${f.id}>
      <button class="link" @click=${() => (this.folder = f.id)} ?disabled=${trash}>${folderIcon}<span>${f.name || 'Untitled folder'}</span></button>
      <span class="row-actions">
        ${trash
          ? html`<button @click=${() => this.act({ action: 'trash-folder', id: f.id, trashed: false, expected_version: f.version ?? 0 }, 'Restored.')}>Restore</button>
              <button class="danger" @click=${() => (this.pending = { kind: 'delete', target: 'folder', id: f.id, title: f.name || 'Untitled folder' })}>Delete</button>`
          : html`<button @click=${() => (this.pending = { kind: 'rename', target: 'folder', id: f.id, value: f.name ?? '' })}>Rename</button>
              <button @click=${() => this.act({ action: 'trash-folder', id: f.id, trashed: true, expected_version: f.version ?? 0 }, 'Moved to the Trash.')}>Trash</button>`}
      </span>
    </li>`;
  }

  private renderDoc(d: LibraryDoc) {
    const trash = this.shelf === 'trash';
    const home = this.library?.companyHome === d.id;
    const title = d.title || 'Untitled view';
    return html`<li class="doc-row" data-doc=${d.id}>
      <button class="link title" @click=${() => this.open(d.id)} ?disabled=${trash}>
        ${kindIcon(d.kind === 'workbook' ? 'spreadsheet' : 'document')}<span>${title}</span>
        ${home ? html`<span class="tag">Company home</span>` : nothing}
        ${d.pinned ? html`<span class="tag">On Home</span>` : nothing}
      </button>
      <span class="meta">${d.kind ?? ''}${d.updated_at ? ` · ${when(d.updated_at)}` : ''}</span>
      <span class="row-actions">
        ${trash
          ? html`<button @click=${() => this.act({ action: 'trash', id: d.id, trashed: false, expected_version: d.version ?? 0 }, 'Restored.')}>Restore</button>
              <button class="danger" @click=${() => (this.pending = { kind: 'delete', target: 'doc', id: d.id, title })}>Delete</button>`
          : html`<button @click=${() => (this.pending = { kind: 'rename', target: 'doc', id: d.id, value: title })}>Rename</button>
              <button @click=${() => (this.pending = { kind: 'move', id: d.id, folder: d.folder_id ?? '' })}>Move</button>
              <button @click=${() => this.act({ action: 'home-pin', id: d.id, pinned: !d.pinned }, d.pinned ? 'Taken off Home.' : 'Pinned to Home.')}>${d.pinned || this.shelf === 'home' ? 'Unpin' : 'Pin to Home'}</button>
              ${home ? nothing : html`<button @click=${() => this.act({ action: 'company-home', id: d.id }, 'Set as the company home.')}>Set as company home</button>`}
              <button @click=${() => this.act({ action: 'trash', id: d.id, trashed: true, expected_version: d.version ?? 0 }, 'Moved to the Trash.')}>Trash</button>`}
      </span>
    </li>`;
  }

  private renderList() {
    if (this.error && !this.library) return nothing;
    if (!this.library) return html`<div class="skeleton"></div><div class="skeleton"></div><div class="skeleton"></div>`;
    const { documents, folders } = this.library;
    const inFolder = this.folder && this.shelf !== 'trash';
    const docs = documents
      .filter((d) => (inFolder ? d.folder_id === this.folder : this.shelf === 'trash' || this.shelf === 'home' || !d.folder_id || !folders.some((f) => f.id === d.folder_id)))
      .filter((d) => matches(d.title ?? '', this.query));
    const shownFolders = inFolder ? [] : folders.filter((f) => matches(f.name ?? '', this.query));
    if (docs.length === 0 && shownFolders.length === 0) {
      const text = this.query ? NO_MATCH : inFolder ? 'This folder is empty.' : EMPTY[this.shelf];
      return html`<div class="empty"><span class="icon">${sheetIcon}</span><p class="empty-text">${text}</p></div>`;
    }
    return html`<ul class="rows">${shownFolders.map((f) => this.renderFolder(f))}${docs.map((d) => this.renderDoc(d))}</ul>`;
  }

  render() {
    const folder = this.folder ? this.library?.folders.find((f) => f.id === this.folder) : undefined;
    return html`
      <div class="toolbar">
        <div class="tabs" role="tablist" aria-label="Library">
          ${shelves.map(([s, label]) => html`<button role="tab" class="tab" data-shelf=${s}
            aria-selected=${this.shelf === s ? 'true' : 'false'} @click=${() => this.choose(s)}>${label}</button>`)}
        </div>
        <input class="search" type="search" placeholder="Search titles" aria-label="Search titles"
          .value=${this.query} @input=${(e: Event) => (this.query = (e.target as HTMLInputElement).value)} />
        <div class="buttons">
          ${this.shelf === 'trash' || this.shelf === 'home'
            ? nothing
            : html`<button class="new-folder" @click=${() => (this.pending = { kind: 'new-folder', value: '' })}>New folder</button>`}
          <button class="primary import-button" ?disabled=${!!this.importing} @click=${() => this.pickFile()}>Import workbook or CSV</button>
          <input type="file" accept=${IMPORTABLE} hidden @change=${(e: Event) => this.onFile(e)} />
        </div>
      </div>
      ${folder
        ? html`<div class="crumbs"><button class="link" @click=${() => (this.folder = '')}>Library</button> / <strong>${folder.name || 'Untitled folder'}</strong></div>`
        : nothing}
      ${this.renderImport()}
      ${this.error ? html`<div class="notice error" role="alert">${this.error}</div>` : nothing}
      ${this.notice && !this.error ? html`<div class="notice ok" role="status">${this.notice}</div>` : nothing}
      ${this.renderPending()}
      ${this.renderList()}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-library': TessLibrary;
  }
}
