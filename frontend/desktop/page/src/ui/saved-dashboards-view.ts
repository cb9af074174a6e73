// The Dashboards screen of the backend's dashboards (the Live dashboards screen keeps the pinned
// local files): the saved views; one view drawn from its datasets, a failed dataset shown on its
// own block; a chat that composes the view, naming the provider that answered; and Save.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { ChatTurnWire, DatasetDefWire, DatasetResultWire, SavedViewWire } from '../api/contract.gen';
import { failureText } from '../api/data';
import { servicesContext, type Services } from '../api/services';
import { emptyStateStyles, panelStyles } from './shared-styles';

// The datasets a view definition names, read leniently.
function datasetsOf(view: unknown): DatasetDefWire[] {
  const list = (view as { datasets?: unknown } | null)?.datasets;
  if (!Array.isArray(list)) return [];
  return list
    .filter((d): d is Record<string, unknown> => !!d && typeof d === 'object')
    .map((d) => ({
      id: String(d.id ?? ''), source: String(d.source ?? ''), operation: String(d.operation ?? ''),
      ...(d.params !== undefined ? { params: d.params } : {}),
    }));
}

function titleOf(view: unknown, fallback: string): string {
  const t = (view as { title?: unknown } | null)?.title;
  return typeof t === 'string' && t ? t : fallback;
}

export class TessSavedDashboards extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private views: SavedViewWire[] = [];
  @state() private open?: { artifactId: string; title: string; view: unknown };
  @state() private results: DatasetResultWire[] = [];
  @state() private conversation: ChatTurnWire[] = [];
  @state() private message = '';
  @state() private provider = '';
  @state() private composing = false;
  @state() private error = '';
  @state() private notice = '';

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      .block {
        border: 1px solid var(--border);
        border-radius: 6px;
        padding: 8px 12px;
        margin: 8px 0;
      }
      .block.failed {
        border-color: var(--danger, #a22);
      }
      pre {
        white-space: pre-wrap;
        max-height: 240px;
        overflow: auto;
      }
      .error {
        color: var(--danger, #a22);
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    void this.refresh();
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
    const list = await this.attempt(() => api.ListSavedViews());
    if (list) this.views = list;
  }

  private async show(artifactId: string, title: string, view: unknown): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.open = { artifactId, title, view };
    const defs = datasetsOf(view);
    this.results = defs.length ? (await this.attempt(() => api.ExecuteDatasets(defs))) ?? [] : [];
  }

  private async compose(): Promise<void> {
    const api = this.services?.api;
    const text = this.message.trim();
    if (!api || !text) return;
    this.composing = true;
    const asked: ChatTurnWire = { role: 'user', content: text };
    const answer = await this.attempt(() =>
      api.ComposeView({ message: text, conversation: this.conversation, current_view: this.open?.view ?? null }));
    this.composing = false;
    if (!answer) return;
    this.message = '';
    this.provider = answer.provider;
    this.conversation = [...this.conversation, asked, { role: 'assistant', content: answer.message }];
    const command = (answer.commands ?? []).find((c) => c.view !== null && c.view !== undefined);
    if (command) {
      const artifactId = command.artifact_id || this.open?.artifactId || '';
      await this.show(artifactId, titleOf(command.view, this.open?.title ?? 'New view'), command.view);
    }
  }

  private async save(): Promise<void> {
    const api = this.services?.api;
    const open = this.open;
    if (!api || !open) return;
    const saved = await this.attempt(() => api.SaveView({ artifact_id: open.artifactId, view: open.view }));
    if (saved) {
      this.notice = `Saved ${saved.title || 'the view'}.`;
      this.open = { ...open, artifactId: saved.id || open.artifactId };
      await this.refresh();
    }
  }

  private renderResult(r: DatasetResultWire) {
    if (r.failure) {
      return html`<div class="block failed" data-id=${r.id}><h3>${r.id}</h3>
        <p class="error">${r.failure.message || r.failure.kind}</p></div>`;
    }
    return html`<div class="block" data-id=${r.id}><h3>${r.id}</h3>
      ${r.fresh_at ? html`<small>Fresh at ${r.fresh_at}</small>` : nothing}
      <pre>${JSON.stringify(r.data ?? null, null, 2)}</pre></div>`;
  }

  render() {
    return html`
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<p class="notice" role="status">${this.notice}</p>` : nothing}
      <section class="card"><h2>Saved views</h2>
        ${this.views.length === 0
          ? html`<p class="empty">No saved views yet.</p>`
          : html`<ul class="saved">${this.views.map((v) => html`<li><a href="#saved" class="open-view" @click=${(e: Event) => {
              e.preventDefault();
              void this.show(v.id, v.title, v.view);
            }}>${v.title || v.id}</a> <small>${v.updated_at}</small></li>`)}</ul>`}
      </section>
      ${this.open
        ? html`<section class="card dashboard"><h2>${this.open.title}</h2>
            ${this.results.map((r) => this.renderResult(r))}
            <button class="save-view" @click=${() => void this.save()}>Save</button></section>`
        : nothing}
      <section class="card"><h2>Compose a view</h2>
        <ul class="chat">${this.conversation.map((t) => html`<li><strong>${t.role}</strong> ${t.content}</li>`)}</ul>
        ${this.provider ? html`<p class="provider">Answered by ${this.provider}</p>` : nothing}
        <form class="compose" @submit=${(e: Event) => {
          e.preventDefault();
          void this.compose();
        }}>
          <input type="text" name="message" .value=${this.message} placeholder="Describe the view"
            @input=${(e: Event) => (this.message = (e.target as HTMLInputElement).value)} />
          <button type="submit" ?disabled=${this.composing}>Send</button>
        </form>
      </section>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-saved-dashboards': TessSavedDashboards;
  }
}
