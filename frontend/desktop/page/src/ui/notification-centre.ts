// The bell in the navigation with the unread count, and the notification centre it opens: the
// unread notifications and access notices, newest first, where opening one marks it read and goes
// to what it is about, "Mark all read", and "Why did I get this?" with the backend's explanation;
// a History tab lists every notification with filters (service, read or unread, since) and pages.
// Under the bell a quiet line tells how the live updates stand.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { sentenceOf } from '../api/bridge';
import type { NotificationRecord } from '../api/contract.gen';
import { targetHash, type CentreEntry, type NotificationSnapshot } from '../api/notificationStore';
import { servicesContext, type Services } from '../api/services';
import { bellIcon } from './icons';

const connectionWords: Record<string, string> = {
  connecting: 'Connecting to live updates…',
  live: 'Live',
  reconnecting: 'Reconnecting…',
  disabled: 'Live updates paused',
  access_lost: 'Live updates stopped',
};

export function connectionText(status: string): string {
  return connectionWords[status] ?? '';
}

// The history's "since" box holds a date; the program wants a whole RFC 3339 time.
export function sinceOf(date: string): string {
  return /^\d{4}-\d{2}-\d{2}$/.test(date) ? `${date}T00:00:00Z` : '';
}

function when(seconds: number): string {
  if (!seconds) return '';
  return new Date(seconds * 1000).toLocaleString();
}

interface HistoryPage {
  items: NotificationRecord[];
  next: string;
}

export class TessNotificationCentre extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: NotificationSnapshot = { epoch: '', connection: '', count: 0, entries: [], error: '' };
  @state() private open = false;
  @state() private tab: 'unread' | 'history' = 'unread';
  @state() private explained: { id: string; text: string } | undefined;
  @state() private history: HistoryPage = { items: [], next: '' };
  @state() private historyError = '';
  @state() private loading = false;
  @state() private filterService = '';
  @state() private filterRead: '' | 'read' | 'unread' = '';
  @state() private filterSince = '';
  // The page tokens of the pages before the one shown.
  private previous: string[] = [];
  private current = '';
  private off?: () => void;

  static styles = css`
    :host { display: block; margin: 0 0 10px; }
    .bell { display: flex; align-items: center; gap: 8px; width: 100%; font: inherit; font-size: 13px;
      padding: 7px 10px; border-radius: 8px; border: 1px solid var(--border, #d0d4dc);
      background: var(--surface, #fff); color: inherit; cursor: pointer; text-align: left; }
    .bell-count { margin-left: auto; min-width: 20px; padding: 1px 7px; border-radius: 10px; font-size: 12px;
      font-weight: 650; text-align: center; background: var(--accent, #3451d1); color: #fff; }
    .bell-count.zero { background: var(--surface-muted, #eef0f4); color: var(--text-muted, #5b6270); }
    .line { font-size: 11px; color: var(--text-muted, #5b6270); padding: 4px 10px 0; }
    .line button { font: inherit; font-size: 11px; }
    .panel { margin-top: 6px; border: 1px solid var(--border, #d0d4dc); border-radius: 8px; padding: 8px;
      background: var(--surface, #fff); max-height: 60vh; overflow-y: auto; }
    .tabs, .actions, .filters { display: flex; gap: 6px; align-items: center; flex-wrap: wrap; margin-bottom: 6px; }
    .tabs button[aria-selected='true'] { font-weight: 650; }
    ul { list-style: none; margin: 0; padding: 0; }
    li { border-top: 1px solid var(--border, #e3e6ec); padding: 6px 2px; font-size: 12px; }
    li:first-child { border-top: none; }
    .title { font-weight: 600; font-size: 13px; }
    .meta { color: var(--text-muted, #5b6270); font-size: 11px; }
    .why { background: var(--surface-muted, #f3f4f7); border-radius: 6px; padding: 6px; margin-top: 4px; }
    .error { color: var(--danger, #b42318); font-size: 12px; }
    button { font: inherit; font-size: 12px; }
    .link { background: none; border: none; padding: 0; color: inherit; cursor: pointer; text-align: left; }
  `;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.notifications.subscribe((s) => {
      this.snapshot = s;
      if (s.opened) this.follow(this.services!.notifications.takeOpened()!);
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private follow(t: { service: string; action: string; source_id?: string; run_id?: string }): void {
    location.hash = targetHash(t);
  }

  private async openEntry(e: CentreEntry): Promise<void> {
    this.open = false;
    location.hash = targetHash(e);
    await this.services?.notifications.open(e);
  }

  private async explain(e: CentreEntry): Promise<void> {
    if (this.explained?.id === e.id) {
      this.explained = undefined;
      return;
    }
    try {
      const raw = await this.services!.api.ExplainNotification(e.id);
      const answer = JSON.parse(raw) as { explanation?: string; decision?: string };
      this.explained = { id: e.id, text: answer.explanation || answer.decision || 'No explanation was given.' };
    } catch (err) {
      this.explained = { id: e.id, text: sentenceOf(err) };
    }
  }

  private async loadHistory(token: string): Promise<void> {
    if (!this.services) return;
    this.loading = true;
    this.historyError = '';
    try {
      const raw = await this.services.api.ListNotifications({
        service: this.filterService.trim(),
        read: this.filterRead === '' ? null : this.filterRead === 'read',
        since: sinceOf(this.filterSince),
        page_token: token,
        limit: 50,
      });
      const answer = JSON.parse(raw) as { notifications?: NotificationRecord[]; next_page_token?: string };
      this.current = token;
      this.history = { items: answer.notifications ?? [], next: answer.next_page_token ?? '' };
    } catch (err) {
      this.historyError = sentenceOf(err);
    } finally {
      this.loading = false;
    }
  }

  private showTab(tab: 'unread' | 'history'): void {
    this.tab = tab;
    if (tab === 'history') {
      this.previous = [];
      void this.loadHistory('');
    }
  }

  private nextPage(): void {
    this.previous.push(this.current);
    void this.loadHistory(this.history.next);
  }

  private previousPage(): void {
    void this.loadHistory(this.previous.pop() ?? '');
  }

  private renderLine() {
    const status = this.snapshot.connection;
    if (status === 'access_lost') {
      return html`<div class="line" role="status">${connectionText(status)} ·
        <button @click=${() => void this.services?.notifications.signInAgain()}>Sign in again</button></div>`;
    }
    const words = connectionText(status);
    return words ? html`<div class="line" role="status">${words}</div>` : nothing;
  }

  private renderEntry(e: CentreEntry) {
    return html`<li>
      <button class="link" @click=${() => void this.openEntry(e)}>
        <div class="title">${e.title || (e.access ? 'A view was shared with you' : 'Notification')}</div>
        ${e.body ? html`<div>${e.body}</div>` : nothing}
      </button>
      <div class="meta">${e.access ? 'Views' : e.service}${e.createdAt ? html` · ${when(e.createdAt)}` : nothing}
        ${e.access ? nothing : html` · <button class="link why-button" @click=${() => void this.explain(e)}>Why did I get this?</button>`}</div>
      ${this.explained?.id === e.id ? html`<div class="why">${this.explained.text}</div>` : nothing}
    </li>`;
  }

  private renderUnread() {
    const { entries, error } = this.snapshot;
    return html`
      <div class="actions">
        <button class="mark-all" ?disabled=${entries.length === 0}
          @click=${() => void this.services?.notifications.markAllRead()}>Mark all read</button>
      </div>
      ${error ? html`<p class="error" role="alert">${sentenceOf(error)}</p>` : nothing}
      ${entries.length === 0 ? html`<p class="meta">You are all caught up.</p>` : html`<ul>${entries.map((e) => this.renderEntry(e))}</ul>`}
    `;
  }

  private renderHistory() {
    const { items, next } = this.history;
    return html`
      <div class="filters">
        <input aria-label="Service" placeholder="Service" .value=${this.filterService}
          @change=${(e: Event) => { this.filterService = (e.target as HTMLInputElement).value; }} />
        <select aria-label="Read or unread" .value=${this.filterRead}
          @change=${(e: Event) => { this.filterRead = (e.target as HTMLSelectElement).value as '' | 'read' | 'unread'; }}>
          <option value="">All</option><option value="unread">Unread</option><option value="read">Read</option>
        </select>
        <input type="date" aria-label="Since" .value=${this.filterSince}
          @change=${(e: Event) => { this.filterSince = (e.target as HTMLInputElement).value; }} />
        <button class="apply" @click=${() => this.showTab('history')}>Show</button>
      </div>
      ${this.historyError ? html`<p class="error" role="alert">${this.historyError}</p>` : nothing}
      ${this.loading ? html`<p class="meta">Loading…</p>` : nothing}
      ${!this.loading && items.length === 0 && !this.historyError ? html`<p class="meta">No notifications.</p>` : nothing}
      <ul>${items.map((n) => html`<li>
        <div class="title">${n.title || 'Notification'}</div>
        ${n.body ? html`<div>${n.body}</div>` : nothing}
        <div class="meta">${n.service ?? ''}${n.created_at?.seconds ? html` · ${when(n.created_at.seconds)}` : nothing}
          · ${n.read_at ? 'read' : 'unread'}</div>
      </li>`)}</ul>
      <div class="actions">
        <button class="prev" ?disabled=${this.previous.length === 0 || this.loading} @click=${() => this.previousPage()}>Newer</button>
        <button class="next" ?disabled=${!next || this.loading} @click=${() => this.nextPage()}>Older</button>
      </div>
    `;
  }

  render() {
    if (!this.snapshot.epoch) return nothing;
    const count = this.snapshot.count;
    return html`
      <button class="bell" aria-expanded=${this.open ? 'true' : 'false'} @click=${() => { this.open = !this.open; }}>
        ${bellIcon} Notifications
        <span class="bell-count ${count === 0 ? 'zero' : ''}" aria-label="${count} unread">${count}</span>
      </button>
      ${this.renderLine()}
      ${this.open
        ? html`<div class="panel" role="dialog" aria-label="Notification centre">
            <div class="tabs" role="tablist">
              <button role="tab" aria-selected=${this.tab === 'unread' ? 'true' : 'false'} @click=${() => this.showTab('unread')}>Unread</button>
              <button role="tab" aria-selected=${this.tab === 'history' ? 'true' : 'false'} @click=${() => this.showTab('history')}>History</button>
            </div>
            ${this.tab === 'unread' ? this.renderUnread() : this.renderHistory()}
          </div>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-notification-centre': TessNotificationCentre;
  }
}
