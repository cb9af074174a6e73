// The Notifications card of Settings: the switches by service and action ("all" stands for every
// one), the badge preferences (the dock badge, what it counts, VIP senders and muted sources)
// saved at the revision they were read at with Undo, whether banners are held back for what the
// user is looking at, the desktop's permission with Allow and Open settings, and a test
// notification.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { sentenceOf } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';

interface ConfigDoc {
  domain?: string;
  revision?: string | number;
  timezone?: string;
  doc_json?: string;
}

interface Setting {
  service?: string;
  service_id?: string;
  action?: string;
  delivery?: string;
  enabled?: boolean;
}

// What the badge counts, with the words the card shows; the keys are the document's.
export const badgeCategories: ReadonlyArray<[key: string, label: string, fallback: boolean]> = [
  ['work_inbox', 'Work tasks waiting for you', true],
  ['work_failed', 'Failed work', true],
  ['quends_dms', 'Direct messages', true],
  ['quends_mentions', 'Mentions', true],
  ['quends_channels', 'Channel messages', false],
  ['views_access', 'Shared views', true],
  ['memory_proposals', 'Memory proposals', true],
];

export interface BadgePrefs {
  dock_enabled: boolean;
  include: Record<string, boolean>;
  vip_sender_ids: string[];
  muted_source_ids: string[];
}

export function badgePrefsOf(text: string | undefined): BadgePrefs {
  const prefs: BadgePrefs = {
    dock_enabled: true,
    include: Object.fromEntries(badgeCategories.map(([k, , d]) => [k, d])),
    vip_sender_ids: [],
    muted_source_ids: [],
  };
  let doc: unknown;
  try {
    doc = text ? JSON.parse(text) : undefined;
  } catch {
    return prefs;
  }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return prefs;
  const d = doc as Record<string, unknown>;
  if (typeof d.dock_enabled === 'boolean') prefs.dock_enabled = d.dock_enabled;
  if (d.include && typeof d.include === 'object') {
    for (const [k, v] of Object.entries(d.include as Record<string, unknown>)) {
      if (typeof v === 'boolean' && k in prefs.include) prefs.include[k] = v;
    }
  }
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  prefs.vip_sender_ids = list(d.vip_sender_ids);
  prefs.muted_source_ids = list(d.muted_source_ids);
  return prefs;
}

// A box of ids separated by commas or new lines, each trimmed, blanks dropped.
export function idsOf(text: string): string[] {
  return text.split(/[,\n]/).map((s) => s.trim()).filter((s) => s !== '');
}

function revisionOf(doc: ConfigDoc | undefined): number {
  const r = Number(doc?.revision ?? 0);
  return Number.isFinite(r) ? r : 0;
}

function findDoc(raw: string, domain: string): ConfigDoc | undefined {
  const answer = JSON.parse(raw) as { configs?: ConfigDoc[] };
  return (answer.configs ?? []).find((c) => c.domain === domain);
}

export class TessNotificationSettings extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private settings: Setting[] = [];
  @state() private badges: BadgePrefs = badgePrefsOf(undefined);
  @state() private badgesRevision = 0;
  @state() private suppress = true;
  @state() private notificationsRevision = 0;
  @state() private permission = '';
  @state() private message = '';
  @state() private error = '';
  @state() private canUndo = false;
  @state() private newService = 'all';
  @state() private newAction = 'all';

  static styles = css`
    :host { display: block; font-size: 13px; }
    fieldset { border: 1px solid var(--border, #d0d4dc); border-radius: 8px; margin: 0 0 10px; padding: 8px 10px; }
    legend { font-weight: 600; font-size: 12px; }
    label { display: flex; gap: 6px; align-items: center; margin: 3px 0; }
    textarea { width: 100%; font: inherit; font-size: 12px; min-height: 2.4em; }
    .row { display: flex; gap: 8px; align-items: center; flex-wrap: wrap; margin: 4px 0; }
    .muted { color: var(--text-muted, #5b6270); font-size: 12px; }
    .error { color: var(--danger, #b42318); }
    button, input, select { font: inherit; font-size: 12px; }
  `;

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  private async load(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      const raw = await api.GetUserConfig('');
      const badges = findDoc(raw, 'badges');
      this.badges = badgePrefsOf(badges?.doc_json);
      this.badgesRevision = revisionOf(badges);
      const notifications = findDoc(raw, 'notifications');
      this.notificationsRevision = revisionOf(notifications);
      try {
        const d = notifications?.doc_json ? (JSON.parse(notifications.doc_json) as Record<string, unknown>) : {};
        this.suppress = typeof d.suppress_when_focused === 'boolean' ? d.suppress_when_focused : true;
      } catch {
        this.suppress = true;
      }
    } catch (e) {
      this.error = sentenceOf(e);
    }
    await this.loadSettings();
    try {
      this.permission = await api.GetNotificationPermission();
    } catch {
      this.permission = '';
    }
  }

  private async loadSettings(): Promise<void> {
    try {
      const raw = await this.services!.api.GetNotificationSettings({ service: 'all', service_id: '', action: 'all', delivery: 'all' });
      const answer = JSON.parse(raw) as { settings?: Setting[]; beneath?: Setting[] };
      this.settings = [...(answer.settings ?? []), ...(answer.beneath ?? [])];
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private async setSwitch(s: Setting, enabled: boolean): Promise<void> {
    this.error = '';
    try {
      await this.services!.api.SetNotificationSettings({
        service: s.service ?? 'all', service_id: s.service_id ?? '', action: s.action ?? 'all',
        delivery: s.delivery ?? 'all', enabled, request_id: crypto.randomUUID(),
      });
      await this.loadSettings();
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private timezone(): string {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  }

  private async saveBadges(next: BadgePrefs): Promise<void> {
    this.error = '';
    this.message = '';
    try {
      const raw = await this.services!.api.PatchUserConfig('badges', JSON.stringify(next), this.timezone(),
        'Badge preferences', this.badgesRevision);
      const answer = JSON.parse(raw) as { config?: ConfigDoc };
      this.badges = badgePrefsOf(answer.config?.doc_json ?? JSON.stringify(next));
      this.badgesRevision = revisionOf(answer.config);
      this.canUndo = true;
      this.message = 'Badge preferences saved.';
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private async undoBadges(): Promise<void> {
    this.error = '';
    try {
      const raw = await this.services!.api.UndoUserConfig('badges', 0);
      const answer = JSON.parse(raw) as { config?: ConfigDoc };
      this.badges = badgePrefsOf(answer.config?.doc_json);
      this.badgesRevision = revisionOf(answer.config);
      this.canUndo = false;
      this.message = 'Change undone.';
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private async saveSuppress(on: boolean): Promise<void> {
    this.error = '';
    try {
      const raw = await this.services!.api.PatchUserConfig('notifications', JSON.stringify({ suppress_when_focused: on }),
        this.timezone(), 'Banner preferences', this.notificationsRevision);
      const answer = JSON.parse(raw) as { config?: ConfigDoc };
      this.suppress = on;
      this.notificationsRevision = revisionOf(answer.config);
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private async allow(): Promise<void> {
    try {
      this.permission = await this.services!.api.RequestNotificationPermission();
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private async openSettings(): Promise<void> {
    try {
      await this.services!.api.OpenNotificationSettings();
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private async sendTest(): Promise<void> {
    this.error = '';
    this.message = '';
    try {
      await this.services!.api.SendTestNotification(crypto.randomUUID());
      this.message = 'Test notification sent.';
      this.permission = await this.services!.api.GetNotificationPermission();
    } catch (e) {
      this.error = sentenceOf(e);
    }
  }

  private renderSwitches() {
    return html`<fieldset>
      <legend>What notifies you</legend>
      ${this.settings.length === 0 ? html`<p class="muted">Every service notifies you.</p>` : nothing}
      ${this.settings.map((s) => html`<label>
        <input type="checkbox" .checked=${s.enabled ?? false} @change=${(e: Event) => void this.setSwitch(s, (e.target as HTMLInputElement).checked)} />
        ${s.service === 'all' || !s.service ? 'Every service' : s.service} · ${s.action === 'all' || !s.action ? 'every action' : s.action}
      </label>`)}
      <div class="row">
        <input aria-label="Service" .value=${this.newService} @change=${(e: Event) => { this.newService = (e.target as HTMLInputElement).value.trim() || 'all'; }} />
        <input aria-label="Action" .value=${this.newAction} @change=${(e: Event) => { this.newAction = (e.target as HTMLInputElement).value.trim() || 'all'; }} />
        <button class="turn-off" @click=${() => void this.setSwitch({ service: this.newService, action: this.newAction, delivery: 'all' }, false)}>Turn off</button>
        <button class="turn-on" @click=${() => void this.setSwitch({ service: this.newService, action: this.newAction, delivery: 'all' }, true)}>Turn on</button>
      </div>
    </fieldset>`;
  }

  private renderBadges() {
    const b = this.badges;
    const set = (patch: Partial<BadgePrefs>) => void this.saveBadges({ ...b, ...patch });
    return html`<fieldset>
      <legend>Badge</legend>
      <label><input type="checkbox" class="dock" .checked=${b.dock_enabled}
        @change=${(e: Event) => set({ dock_enabled: (e.target as HTMLInputElement).checked })} /> Show the unread count on the taskbar</label>
      ${badgeCategories.map(([key, label]) => html`<label><input type="checkbox" data-key=${key} .checked=${b.include[key]}
        @change=${(e: Event) => set({ include: { ...b.include, [key]: (e.target as HTMLInputElement).checked } })} /> ${label}</label>`)}
      <label>VIP senders (always counted)</label>
      <textarea aria-label="VIP senders" .value=${b.vip_sender_ids.join(', ')}
        @change=${(e: Event) => set({ vip_sender_ids: idsOf((e.target as HTMLTextAreaElement).value) })}></textarea>
      <label>Muted sources (never counted)</label>
      <textarea aria-label="Muted sources" .value=${b.muted_source_ids.join(', ')}
        @change=${(e: Event) => set({ muted_source_ids: idsOf((e.target as HTMLTextAreaElement).value) })}></textarea>
      ${this.canUndo ? html`<button class="undo" @click=${() => void this.undoBadges()}>Undo</button>` : nothing}
    </fieldset>`;
  }

  render() {
    return html`
      ${this.renderSwitches()}
      ${this.renderBadges()}
      <fieldset>
        <legend>Banners</legend>
        <label><input type="checkbox" class="suppress" .checked=${this.suppress}
          @change=${(e: Event) => void this.saveSuppress((e.target as HTMLInputElement).checked)} /> Hold back banners for what I'm looking at</label>
        <div class="row">
          <span>Desktop notifications: ${this.permission === 'allowed' ? 'allowed' : this.permission === 'denied' ? 'not allowed' : '…'}</span>
          ${this.permission === 'allowed' ? nothing : html`<button class="allow" @click=${() => void this.allow()}>Allow</button>`}
          <button class="open-settings" @click=${() => void this.openSettings()}>Open settings</button>
        </div>
        <button class="send-test" @click=${() => void this.sendTest()}>Send a test notification</button>
      </fieldset>
      ${this.message ? html`<p class="muted" role="status">${this.message}</p>` : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-notification-settings': TessNotificationSettings;
  }
}
