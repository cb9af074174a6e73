// The Work chats beside the Pilot conversation: the user's assistant conversations, pinned first,
// with rename, pin and archive, and the archived ones on request. A company switch during a call
// answers "Canceled", shown as a banner.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { newId } from '../api/assistant';
import { servicesContext, type Services } from '../api/services';
import { panelStyles } from './shared-styles';
import { dangerSoft } from './style-tokens';

export interface WorkChat {
  conversation_id: string;
  title?: string;
  pinned?: boolean;
  archived?: boolean;
  version?: string | number;
}

interface CatalogueResult {
  data?: unknown;
  code?: string;
  message?: string;
}

// Pinned first, then the order the backend gave.
export function orderChats(chats: readonly WorkChat[]): WorkChat[] {
  return [...chats.filter((c) => c.pinned), ...chats.filter((c) => !c.pinned)];
}

export class TessWorkChats extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property() current = '';
  @state() private chats: WorkChat[] = [];
  @state() private showArchived = false;
  @state() private banner = '';
  @state() private renaming = '';
  @state() private renameText = '';
  // Local mode's simulated backend keeps no Work chats; asking it would only show a refusal.
  @state() private localMode = false;
  private unsubscribeMode?: () => void;

  static styles = [
    panelStyles,
    css`
      :host {
        display: block;
        min-width: 0;
        overflow-y: auto;
      }
      /* A side panel's heading, as the cards of the other screens name theirs. */
      h2 {
        margin: 4px 0 8px;
        font-size: 13px;
        font-weight: 600;
        text-transform: uppercase;
        letter-spacing: 0.06em;
        color: var(--text-muted);
      }
      ul {
        list-style: none;
        padding: 0;
        margin: 8px 0;
      }
      li {
        padding: 6px 8px;
        border-radius: 8px;
      }
      li[aria-current='true'] {
        background: var(--surface-muted);
      }
      .title {
        cursor: pointer;
        display: block;
      }
      .row-actions button {
        font-size: 12px;
      }
      .pin-tag {
        font-size: 11px;
        color: var(--text-muted);
        border: 1px solid var(--border);
        border-radius: 999px;
        padding: 0 6px;
      }
      .empty {
        color: var(--text-muted);
        font-size: 13px;
        margin: 0;
      }
      .banner {
        background: ${dangerSoft};
        border-radius: 8px;
        padding: 8px;
        font-size: 13px;
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    this.unsubscribeMode = this.services?.mode.subscribe((m) => {
      const wasLocal = this.localMode;
      this.localMode = m.localMock;
      if (wasLocal && !m.localMock) void this.refresh();
    });
    void this.refresh();
  }

  disconnectedCallback(): void {
    this.unsubscribeMode?.();
    super.disconnectedCallback();
  }

  private async call(action: 'list' | 'save', payload: object): Promise<unknown> {
    const api = this.services?.api;
    if (!api) return undefined;
    const r = (await api.WorkChatCatalog(action, JSON.stringify(payload))) as CatalogueResult;
    if (r?.code) {
      this.banner = r.message ?? '';
      return undefined;
    }
    this.banner = '';
    return r?.data;
  }

  async refresh(): Promise<void> {
    if (this.localMode) return;
    try {
      const data = (await this.call('list', { include_archived: this.showArchived, limit: 50 })) as
        | { conversations?: WorkChat[] }
        | undefined;
      if (data) this.chats = data.conversations ?? [];
    } catch {
      // The list stays as it was; the conversation itself still works.
    }
  }

  private async save(chat: WorkChat, change: Partial<WorkChat>): Promise<void> {
    try {
      const saved = await this.call('save', {
        conversation_id: chat.conversation_id,
        request_id: newId(),
        expected_version: chat.version ?? 0,
        ...change,
      });
      if (saved) await this.refresh();
    } catch {
      // Nothing changed; the next refresh shows the catalogue as it is.
    }
  }

  private open(id: string): void {
    this.dispatchEvent(new CustomEvent('open-chat', { detail: id, bubbles: true, composed: true }));
  }

  private renderChat(c: WorkChat) {
    return html`<li aria-current=${c.conversation_id === this.current ? 'true' : 'false'} data-id=${c.conversation_id}>
      ${this.renaming === c.conversation_id
        ? html`<input class="rename-text" .value=${this.renameText}
              @input=${(e: Event) => (this.renameText = (e.target as HTMLInputElement).value)} />
            <button class="rename-save" @click=${() => {
              this.renaming = '';
              void this.save(c, { title: this.renameText });
            }}>Save</button>`
        : html`<span class="title" @click=${() => this.open(c.conversation_id)}>${c.title || 'Untitled chat'}${c.pinned ? html` <span class="pin-tag">Pinned</span>` : nothing}</span>`}
      <span class="row-actions">
        <button class="rename" @click=${() => {
          this.renaming = c.conversation_id;
          this.renameText = c.title ?? '';
        }}>Rename</button>
        <button class="pin" @click=${() => void this.save(c, { pinned: !c.pinned })}>${c.pinned ? 'Unpin' : 'Pin'}</button>
        <button class="archive" @click=${() => void this.save(c, { archived: !c.archived })}>${c.archived ? 'Restore' : 'Archive'}</button>
      </span>
    </li>`;
  }

  render() {
    if (this.localMode) {
      return html`<aside aria-label="Work chats">
        <h2>Work chats</h2>
        <p class="empty">Work chats are kept by your company's Tessaron service, which local mode does not reach.</p>
      </aside>`;
    }
    return html`<aside aria-label="Work chats">
      <h2>Work chats</h2>
      ${this.banner ? html`<div class="banner" role="alert">${this.banner}</div>` : nothing}
      <label><input type="checkbox" class="show-archived" .checked=${this.showArchived}
        @change=${(e: Event) => {
          this.showArchived = (e.target as HTMLInputElement).checked;
          void this.refresh();
        }} /> Show archived</label>
      ${this.chats.length === 0 && !this.banner
        ? html`<p class="empty">No Work chats yet. Conversations you start appear here.</p>`
        : html`<ul>${orderChats(this.chats).map((c) => this.renderChat(c))}</ul>`}
    </aside>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-work-chats': TessWorkChats;
  }
}
