// The Data screen: the source connections with their state and Pause or Resume; the catalogue of
// connectors to add a source through its set-up conversation (with "Sign in to GitHub" or "Sign
// in to Box" when the set-up asks for it); files imported into a source (a small CSV or JSON file
// whole, a large CSV in chunks with its upload card); the datasets with their records, page by
// page; and read keys, whose token is shown once, with Revoke.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { dataCall, failureText, type UploadCard } from '../api/data';
import { servicesContext, type Services } from '../api/services';
import { emptyStateStyles, panelStyles } from './shared-styles';

interface Connection {
  id: string;
  name: string;
  artifactId: string;
  state: string;
  lastError: string;
  lastSyncedAt: string | null;
}
interface Connector {
  artifactId: string;
  name: string;
  description: string;
}
interface Catalog {
  connectors: Connector[];
  githubOauth: boolean;
  boxOauth: boolean;
  fileImport: boolean;
  largeFileImport: boolean;
}
interface Setup {
  id: string;
  revision: string;
  documentJson: string;
}
interface SetupDocument {
  messages?: Array<{ role?: string; text?: string; content?: string }>;
  authorization_url?: string;
  provider?: string;
  status?: string;
}
interface Dataset {
  id: string;
  name: string;
  collections: string[];
}
interface ReadKey {
  keyId: string;
  token: string;
  expiresAt: string | null;
}

const RECORDS_PAGE = 50;

function setupDocument(setup: Setup | undefined): SetupDocument {
  if (!setup?.documentJson) return {};
  try {
    const doc = JSON.parse(setup.documentJson) as unknown;
    return doc && typeof doc === 'object' ? (doc as SetupDocument) : {};
  } catch {
    return {};
  }
}

function percent(card: UploadCard): number {
  const total = card.request.totalBytes;
  return total > 0 ? Math.min(100, Math.round((card.received / total) * 100)) : 0;
}

export class TessData extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private connections: Connection[] = [];
  @state() private catalog: Catalog = { connectors: [], githubOauth: false, boxOauth: false, fileImport: false, largeFileImport: false };
  @state() private datasets: Dataset[] = [];
  @state() private setup?: Setup;
  @state() private message = '';
  @state() private openSet?: Dataset;
  @state() private records: unknown[] = [];
  @state() private pages: string[] = ['']; // the "after" of each page shown so far
  @state() private nextAfter = '';
  @state() private keys: ReadKey[] = [];
  @state() private uploads: readonly UploadCard[] = [];
  @state() private error = '';
  @state() private notice = '';
  private offUploads?: () => void;

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      table {
        border-collapse: collapse;
        width: 100%;
      }
      td,
      th {
        text-align: left;
        padding: 6px 8px;
        border-bottom: 1px solid var(--border);
      }
      .error {
        color: var(--danger, #a22);
      }
      .upload-card {
        border: 1px solid var(--border);
        border-radius: 6px;
        padding: 8px 12px;
        margin: 8px 0;
        max-width: 640px;
      }
      progress {
        width: 100%;
      }
      .token {
        font-family: monospace;
        word-break: break-all;
      }
      .conversation li {
        margin: 4px 0;
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    this.offUploads = this.services?.dataUploads.subscribe((cards) => {
      this.uploads = cards;
    });
    void this.refresh();
  }

  disconnectedCallback(): void {
    this.offUploads?.();
    this.offUploads = undefined;
    super.disconnectedCallback();
  }

  private async attempt<T>(f: () => Promise<T>): Promise<T | undefined> {
    this.error = '';
    try {
      return await f();
    } catch (e) {
      this.error = failureText(e);
      return undefined;
    }
  }

  async refresh(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const [connections, catalog, datasets] = await Promise.all([
      this.attempt(() => dataCall<{ connections: Connection[] }>(api, 'connections')),
      this.attempt(() => dataCall<Catalog>(api, 'catalog')),
      this.attempt(() => dataCall<{ datasets: Dataset[] }>(api, 'datasets')),
    ]);
    this.connections = connections?.connections ?? [];
    if (catalog) this.catalog = { ...this.catalog, ...catalog, connectors: catalog.connectors ?? [] };
    this.datasets = datasets?.datasets ?? [];
  }

  private async setPaused(c: Connection, paused: boolean): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    if (await this.attempt(() => dataCall(api, 'state', { id: c.id, paused }))) await this.refresh();
  }

  private async addSource(connector: Connector): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const made = await this.attempt(() =>
      dataCall<{ setup: Setup | null }>(api, 'create-setup', { id: crypto.randomUUID() }));
    if (made?.setup) this.setup = made.setup;
    if (made?.setup) await this.action('SETUP_ACTION_MESSAGE', `Add ${connector.name}`);
  }

  private async action(action: string, message = '', settingsJson = ''): Promise<void> {
    const api = this.services?.api;
    const setup = this.setup;
    if (!api || !setup) return;
    const answer = await this.attempt(() =>
      dataCall<{ setup: Setup | null }>(api, 'setup-action', {
        id: setup.id, expectedRevision: setup.revision, requestId: crypto.randomUUID(), action, message, settingsJson,
      }));
    if (answer?.setup) {
      this.setup = answer.setup;
      this.message = '';
    }
  }

  private async signIn(): Promise<void> {
    const api = this.services?.api;
    const url = setupDocument(this.setup).authorization_url;
    if (!api || !url) return;
    await this.attempt(() => api.OpenDataAuthorization(url));
  }

  // The small-file road: the file is read whole and sent as one import.
  private async importSmall(): Promise<void> {
    const api = this.services?.api;
    const setup = this.setup;
    if (!api || !setup) return;
    const file = await this.attempt(() => api.ChooseDataFile());
    if (!file || !file.filename) return;
    const done = await this.attempt(() =>
      dataCall<{ setup: Setup | null }>(api, 'import-file', {
        id: setup.id, expectedRevision: setup.revision, requestId: crypto.randomUUID(),
        filename: file.filename, format: file.format, content: file.content,
      }));
    if (done?.setup) {
      this.setup = done.setup;
      this.notice = `Imported ${file.filename}.`;
    }
  }

  private async importLarge(): Promise<void> {
    const uploads = this.services?.dataUploads;
    const setup = this.setup;
    if (!uploads || !setup) return;
    await this.attempt(() => uploads.start(setup.id, setup.revision));
  }

  private async openDataset(d: Dataset, after = ''): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const page = await this.attempt(() =>
      dataCall<{ recordsJson: string; nextAfter: string }>(api, 'query', {
        datasetId: d.id, collection: d.collections?.[0] ?? '', limit: RECORDS_PAGE, after,
      }));
    if (!page) return;
    if (this.openSet?.id !== d.id) this.pages = [''];
    this.openSet = d;
    let rows: unknown = [];
    try {
      rows = page.recordsJson ? JSON.parse(page.recordsJson) : [];
    } catch {
      rows = [];
    }
    this.records = Array.isArray(rows) ? rows : [];
    this.nextAfter = page.nextAfter;
  }

  private async nextPage(): Promise<void> {
    if (!this.openSet || !this.nextAfter) return;
    const after = this.nextAfter;
    this.pages = [...this.pages, after];
    await this.openDataset(this.openSet, after);
  }

  private async createKey(d: Dataset): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const key = await this.attempt(() => dataCall<ReadKey>(api, 'create-key', { datasetId: d.id, validForSeconds: 86400 }));
    if (key) this.keys = [...this.keys, key];
  }

  private async revokeKey(k: ReadKey): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    if (await this.attempt(() => dataCall(api, 'revoke-key', { keyId: k.keyId }))) {
      this.keys = this.keys.filter((x) => x.keyId !== k.keyId);
    }
  }

  private renderConnections() {
    if (this.connections.length === 0) return html`<p class="empty">No sources connected yet.</p>`;
    return html`<table class="connections"><thead><tr><th>Source</th><th>State</th><th>Last synced</th><th></th></tr></thead>
      <tbody>${this.connections.map((c) => html`<tr data-id=${c.id}><td>${c.name}</td>
        <td class="state">${c.state}${c.lastError ? html` <span class="error">${c.lastError}</span>` : nothing}</td>
        <td>${c.lastSyncedAt ?? 'Never'}</td>
        <td>${c.state === 'paused'
          ? html`<button class="resume" @click=${() => void this.setPaused(c, false)}>Resume</button>`
          : html`<button class="pause" @click=${() => void this.setPaused(c, true)}>Pause</button>`}</td></tr>`)}</tbody></table>`;
  }

  private renderSetup(setup: Setup) {
    const doc = setupDocument(setup);
    const url = doc.authorization_url ?? '';
    const provider = /box\.com/.test(url) ? 'Box' : 'GitHub';
    return html`<section class="setup">
      <h3>Set up a source</h3>
      <ul class="conversation">${(doc.messages ?? []).map((m) => html`<li><strong>${m.role ?? ''}</strong> ${m.text ?? m.content ?? ''}</li>`)}</ul>
      ${url ? html`<button class="sign-in" @click=${() => void this.signIn()}>Sign in to ${provider}</button>` : nothing}
      <form class="reply" @submit=${(e: Event) => {
        e.preventDefault();
        void this.action('SETUP_ACTION_MESSAGE', this.message);
      }}>
        <input type="text" name="message" .value=${this.message}
          @input=${(e: Event) => (this.message = (e.target as HTMLInputElement).value)} />
        <button type="submit">Send</button>
      </form>
      <p>
        ${this.catalog.largeFileImport
          ? html`<button class="import-large" @click=${() => void this.importLarge()}>Import CSV (up to 100 MB)</button>
              <button class="import-small" @click=${() => void this.importSmall()}>Import JSON / JSONL</button>`
          : html`<button class="import-small" @click=${() => void this.importSmall()}>Import CSV / JSON</button>`}
      </p>
    </section>`;
  }

  private renderUploads() {
    const uploads = this.services?.dataUploads;
    if (!uploads || this.uploads.length === 0) return nothing;
    return html`<h3>Uploads</h3>${this.uploads.map((c) => html`<div class="upload-card" data-request=${c.request.requestId}>
      <strong>${c.request.filename}</strong>
      <progress max="100" .value=${percent(c)}></progress>
      <span class="upload-state">${c.state || (c.handle ? '' : 'Choose the same file to resume')}</span>
      ${c.error ? html`<p class="error">${c.error}</p>` : nothing}
      <button class="stop" ?disabled=${!c.handle} @click=${() => void uploads.stop(c)}>Stop</button>
      <button class="resume-upload" @click=${() => void uploads.resume(c)}>Resume</button>
      <button class="remove" @click=${() => void uploads.remove(c)}>Remove</button>
    </div>`)}`;
  }

  private renderDataset(d: Dataset) {
    const columns = Array.from(new Set(this.records.flatMap((r) => (r && typeof r === 'object' ? Object.keys(r) : []))));
    return html`<section class="records">
      <h3>${d.name}</h3>
      ${this.records.length === 0
        ? html`<p class="empty">No records.</p>`
        : html`<table class="records-table"><thead><tr>${columns.map((c) => html`<th>${c}</th>`)}</tr></thead>
          <tbody>${this.records.map((r) => html`<tr>${columns.map((c) => html`<td>${String((r as Record<string, unknown>)[c] ?? '')}</td>`)}</tr>`)}</tbody></table>`}
      <p>Page ${this.pages.length}
        <button class="next-page" ?disabled=${!this.nextAfter} @click=${() => void this.nextPage()}>Next page</button>
        <button class="create-key" @click=${() => void this.createKey(d)}>New read key</button></p>
    </section>`;
  }

  render() {
    return html`
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<p class="notice" role="status">${this.notice}</p>` : nothing}
      <section class="card"><h2>Connections</h2>${this.renderConnections()}</section>
      <section class="card"><h2>Add a source</h2>
        ${this.catalog.connectors.length === 0
          ? html`<p class="empty">No connectors are offered yet.</p>`
          : html`<ul class="catalog">${this.catalog.connectors.map((c) => html`<li>${c.name}
              <button class="add-source" @click=${() => void this.addSource(c)}>Add</button></li>`)}</ul>`}
        ${this.setup ? this.renderSetup(this.setup) : nothing}
        ${this.renderUploads()}
      </section>
      <section class="card"><h2>Datasets</h2>
        ${this.datasets.length === 0
          ? html`<p class="empty">No datasets yet.</p>`
          : html`<ul class="datasets">${this.datasets.map((d) => html`<li><a href="#data" class="open-dataset" @click=${(e: Event) => {
              e.preventDefault();
              void this.openDataset(d);
            }}>${d.name}</a></li>`)}</ul>`}
        ${this.openSet ? this.renderDataset(this.openSet) : nothing}
        ${this.keys.length
          ? html`<h3>Read keys</h3><ul class="keys">${this.keys.map((k) => html`<li>${k.keyId}
              ${k.token ? html`<span class="token">${k.token}</span> <small>Copy it now: it is not shown again.</small>` : nothing}
              <button class="revoke" @click=${() => void this.revokeKey(k)}>Revoke</button></li>`)}</ul>`
          : nothing}
      </section>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-data': TessData;
  }
}
