// A live query card (its title, its definition and the source it reads, which opens the Data
// area's page of the source) and a view's Export menu (Excel, CSV, JSON, PNG), whose large files
// go in 1 MiB parts behind a progress bar with Cancel.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import { EXPORT_KINDS, exportWorkbook, liveSourceLine, sourceHref, type ExportKind, type LiveQuery } from '../api/liveViews';
import { servicesContext, type Services } from '../api/services';
import { panelStyles } from './shared-styles';

export class TessLiveQueryCard extends LitElement {
  @property({ attribute: false }) query: LiveQuery = {};
  // The time the sync is counted from; the page's clock unless a test sets it.
  @property({ attribute: false }) now?: number;

  static styles = panelStyles;

  render() {
    const q = this.query;
    const line = liveSourceLine(q.source, this.now ?? Date.now());
    return html`
      <h4 class="title">${q.title ?? 'Live data'}</h4>
      ${q.definition ? html`<p class="definition">${q.definition}</p>` : nothing}
      ${line ? html`<a class="source" href=${sourceHref(q.source)}>${line}</a>` : nothing}
    `;
  }
}

// What a view hands the menu: the file of one kind, built on demand.
export type ExportBuilder = (kind: ExportKind) => Promise<{ name: string; bytes: Uint8Array }>;

export class TessExportMenu extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: false }) build?: ExportBuilder;
  @property({ attribute: 'document-id' }) documentId = '';
  @state() private progress?: { done: number; total: number };
  @state() private message = '';
  private stop?: AbortController;

  static styles = panelStyles;

  async export(kind: ExportKind, open = false): Promise<void> {
    const api = this.services?.api;
    if (!api || !this.build || this.progress) return;
    this.message = '';
    this.stop = new AbortController();
    try {
      const file = await this.build(kind);
      this.progress = { done: 0, total: file.bytes.length };
      const saved = await exportWorkbook(api, file.name, file.bytes, {
        documentId: this.documentId || undefined,
        open,
        signal: this.stop.signal,
        onProgress: (done, total) => (this.progress = { done, total }),
      });
      this.message = saved ? `Saved ${file.name}.` : '';
    } catch (e) {
      this.message = errorText(e);
    } finally {
      this.progress = undefined;
    }
  }

  render() {
    const p = this.progress;
    return html`
      <div class="actions" role="menu">
        ${EXPORT_KINDS.map((k) => html`<button role="menuitem" class="export-${k.kind}" ?disabled=${!!p}
          @click=${() => this.export(k.kind)}>${k.label}</button>`)}
        <button role="menuitem" class="export-open" ?disabled=${!!p} @click=${() => this.export('xlsx', true)}>Open in Excel</button>
      </div>
      ${p
        ? html`<progress max=${p.total} .value=${p.done}></progress>
            <button class="cancel" @click=${() => this.stop?.abort()}>Cancel</button>`
        : nothing}
      ${this.message ? html`<p class="message" role="status">${this.message}</p>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-live-query-card': TessLiveQueryCard;
    'tess-export-menu': TessExportMenu;
  }
}
