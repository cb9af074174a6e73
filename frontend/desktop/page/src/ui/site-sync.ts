// Work-site syncs on screen: the card of one sync (its stages, pages and items, the program's
// sentence, where the batch went, and what to do when it needs a sign-in or found nothing),
// setup's picker that starts one, and Settings' list of every synced site with Sync again. All
// three follow the site-sync store.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import { siteSyncKey, type SiteSyncSnapshot, type SiteSyncStatus } from '../api/siteSyncStore';
import { count, plural, when } from '../format';
import { siteSyncStyles } from './site-sync.styles';

export const STAGES: ReadonlyArray<[stage: string, label: string]> = [
  ['downloading', 'Downloading'],
  ['saved', 'Saved'],
  ['uploading', 'Uploading'],
  ['analyzing', 'Analyzing'],
  ['ready', 'Ready'],
];

export const UPLOAD_WORDS: Record<string, string> = {
  backend: 'Uploaded',
  queued_local: 'Kept on this computer, not uploaded',
  local_only: 'Local only',
};

export const NO_SYNCED_SITES =
  'No work sites synced yet. The mail and meeting steps of setup sync the websites you name, and they are listed here.';

const providerNames: Record<string, string> = {
  fireflies: 'Fireflies',
  fathom: 'Fathom',
  zoom: 'Zoom',
  otter: 'Otter',
  gong: 'Gong',
  notion: 'Notion',
  grain: 'Grain',
  readai: 'Read AI',
  loom: 'Loom',
  gmeet: 'Google Meet',
  outlook: 'Outlook',
  gmail: 'Gmail',
  teams: 'Microsoft Teams',
  slack: 'Slack',
  google_chat: 'Google Chat',
};

export interface SiteSuggestion {
  readonly name: string;
  readonly origin: string;
}

export const SITE_SUGGESTIONS: Record<'email' | 'meeting', readonly SiteSuggestion[]> = {
  email: [
    { name: 'Gmail', origin: 'https://mail.google.com' },
    { name: 'Outlook', origin: 'https://outlook.office.com' },
    { name: 'Slack', origin: 'https://app.slack.com' },
    { name: 'Microsoft Teams', origin: 'https://teams.microsoft.com' },
  ],
  meeting: [
    { name: 'Fireflies', origin: 'https://app.fireflies.ai' },
    { name: 'Fathom', origin: 'https://app.fathom.video' },
    { name: 'Zoom', origin: 'https://zoom.us' },
    { name: 'Otter', origin: 'https://otter.ai' },
    { name: 'Google Meet', origin: 'https://meet.google.com' },
  ],
};

function hostOf(origin: string): string {
  return origin.replace(/^[a-z]+:\/\//i, '').replace(/\/.*$/, '');
}

// The site as the user knows it: the provider's name, else the host.
export function siteName(s: Pick<SiteSyncStatus, 'provider' | 'origin'>): string {
  return providerNames[s.provider.trim().toLowerCase()] ?? (hostOf(s.origin) || 'this site');
}

export const needsLogin = (s: SiteSyncStatus) => s.stage === 'error' && s.error === 'needs_login';
export const isFinal = (s: SiteSyncStatus) => s.stage === 'ready' || s.stage === 'error';

export function loginSentence(site: string): string {
  return `Sign in to ${site} in your browser, then Retry`;
}

export function stageLabel(s: SiteSyncStatus): string {
  if (needsLogin(s)) return 'Needs sign-in';
  if (s.stage === 'error') return 'Stopped';
  return STAGES.find(([stage]) => stage === s.stage)?.[1] ?? s.stage;
}

type StepState = 'done' | 'current' | 'todo' | 'skipped' | 'failed';

// Each stage of the card: reached, under way, to come, passed by (no upload was tried), or
// where a failed sync stopped (downloading, or saving what it downloaded).
export function stageStates(s: SiteSyncStatus): StepState[] {
  if (s.stage === 'error') {
    const failedAt = s.items_downloaded > 0 ? 1 : 0;
    return STAGES.map((_, i) => (i < failedAt ? 'done' : i === failedAt ? 'failed' : 'todo'));
  }
  const at = STAGES.findIndex(([stage]) => stage === s.stage);
  const noUpload = s.upload_mode === 'local_only';
  return STAGES.map(([stage], i) => {
    if (stage === 'uploading' && noUpload && at > i) return 'skipped';
    if (s.stage === 'ready' || i < at) return 'done';
    return i === at ? 'current' : 'todo';
  });
}

export class TessSyncCard extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: false }) status?: SiteSyncStatus;
  // The name the user picked the site by; the provider's name otherwise.
  @property() site = '';
  @state() private retryError = '';
  @state() private retrying = false;

  static styles = siteSyncStyles;

  private async retry(origin: string): Promise<void> {
    this.retrying = true;
    const out = await this.services?.siteSync.start(origin);
    this.retrying = false;
    this.retryError = out?.error ?? '';
  }

  private renderOutcome(s: SiteSyncStatus, site: string) {
    if (needsLogin(s)) {
      return html`<div class="notice">
        <p data-testid="sync-login">${loginSentence(site)}</p>
        <button class="primary" data-testid="sync-retry" ?disabled=${this.retrying}
          @click=${() => void this.retry(s.origin)}>Retry</button>
      </div>`;
    }
    if (s.stage === 'error') {
      return html`<div class="notice">
        ${s.error ? html`<p class="error" data-testid="sync-error">${s.error}</p>` : nothing}
        <button data-testid="sync-retry" ?disabled=${this.retrying} @click=${() => void this.retry(s.origin)}>Retry</button>
      </div>`;
    }
    if (s.stage === 'ready' && s.items_downloaded === 0) {
      return html`<div class="notice" data-testid="sync-empty">
        <p>Nothing was downloaded from ${site}.</p>
        <p class="muted">What helps: the Tessaron extension in a browser where you are signed in to ${site}, or an
          API token for ${site} set up for Tessaron. Then sync again.</p>
      </div>`;
    }
    return nothing;
  }

  render() {
    const s = this.status;
    if (!s) return nothing;
    const site = this.site || siteName(s);
    const states = stageStates(s);
    const upload = UPLOAD_WORDS[s.upload_mode];
    return html`<article class="sync-card" data-testid="sync-card" data-origin=${s.origin} data-stage=${s.stage}
        data-upload=${s.upload_mode} aria-busy=${isFinal(s) ? 'false' : 'true'} aria-label="Sync of ${site}">
      <div class="head">
        <h3>${site}</h3>
        <span class="pill ${needsLogin(s) ? 'login' : s.stage}" data-testid="sync-stage">${stageLabel(s)}</span>
      </div>
      <ol class="stages" aria-label="Stages">
        ${STAGES.map(([stage, label], i) => html`<li data-stage=${stage} data-state=${states[i]}
            aria-current=${states[i] === 'current' ? 'step' : 'false'}>${label}</li>`)}
      </ol>
      <dl class="counts">
        <div><dt>Pages</dt><dd data-testid="sync-pages">${count(s.pages_scanned)}</dd></div>
        <div><dt>Items</dt><dd data-testid="sync-items">${count(s.items_downloaded)}</dd></div>
      </dl>
      ${s.detail ? html`<p class="detail" role="status" data-testid="sync-detail">${s.detail}</p>` : nothing}
      ${upload ? html`<p class="upload" data-testid="sync-upload">${upload}</p>` : nothing}
      ${this.renderOutcome(s, site)}
      ${this.retryError ? html`<p class="error" role="alert">${this.retryError}</p>` : nothing}
    </article>`;
  }
}

// Setup's Connect step for mail and chat ("email") or meeting notes ("meeting"): pick a site or
// type its address, Sync, and the card of that sync.
export class TessSiteSync extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property() kind: 'email' | 'meeting' = 'meeting';
  @state() private origin = '';
  @state() private chosen = '';
  @state() private picked = '';
  @state() private error = '';
  @state() private starting = false;
  @state() private snapshot: SiteSyncSnapshot = { error: '' };
  private off?: () => void;

  static styles = siteSyncStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.siteSync.subscribe((s) => (this.snapshot = s));
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private pick(s: SiteSuggestion): void {
    this.origin = s.origin;
    this.picked = s.name;
    this.error = '';
  }

  private async sync(e: Event): Promise<void> {
    e.preventDefault();
    const origin = this.origin.trim();
    if (!origin) {
      this.error = 'Type the address of the website, or pick one above.';
      return;
    }
    this.starting = true;
    const out = await this.services?.siteSync.start(origin);
    this.starting = false;
    if (!out) return;
    this.error = out.error ?? '';
    if (out.status) this.chosen = out.status.origin;
  }

  private typed(value: string): void {
    this.origin = value;
    this.picked = SITE_SUGGESTIONS[this.kind].find((s) => s.origin === value.trim())?.name ?? '';
  }

  render() {
    const suggestions = SITE_SUGGESTIONS[this.kind];
    const key = siteSyncKey(this.chosen);
    const status = this.chosen ? this.snapshot.statuses?.find((s) => siteSyncKey(s.origin) === key) : undefined;
    const label = this.kind === 'email' ? 'Mail or chat website' : 'Meeting notes website';
    return html`<div class="picker">
        <div class="suggestions" role="group" aria-label="Suggested websites">
          ${suggestions.map((s) => html`<button type="button" class="chip" data-testid="site-suggestion"
              data-origin=${s.origin} aria-pressed=${this.origin === s.origin ? 'true' : 'false'}
              @click=${() => this.pick(s)}>${s.name}</button>`)}
        </div>
        <form class="site-form" @submit=${(e: Event) => void this.sync(e)}>
          <input name="site-origin" type="url" placeholder="https://" aria-label=${label} .value=${this.origin}
            @input=${(e: Event) => this.typed((e.target as HTMLInputElement).value)} />
          <button class="primary" type="submit" data-testid="site-sync-start" ?disabled=${this.starting}>Sync</button>
        </form>
        ${this.error ? html`<p class="error" role="alert" data-testid="site-sync-error">${this.error}</p>` : nothing}
      </div>
      ${status
        ? html`<tess-sync-card .status=${status} site=${this.picked}></tess-sync-card>`
        : this.chosen
          ? html`<div class="skeleton"></div>`
          : nothing}`;
  }
}

// Settings' Synced work sites: every site synced since the program started (or its data was
// last reset), with its stage, counts, upload, time and error, and Sync again.
export class TessSyncedSites extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: SiteSyncSnapshot = { error: '' };
  @state() private errors: Record<string, string> = {};
  private off?: () => void;

  static styles = siteSyncStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.siteSync.subscribe((s) => (this.snapshot = s));
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private async again(origin: string): Promise<void> {
    const out = await this.services?.siteSync.start(origin);
    this.errors = { ...this.errors, [siteSyncKey(origin)]: out?.error ?? '' };
  }

  private renderSite(s: SiteSyncStatus) {
    const site = siteName(s);
    const upload = UPLOAD_WORDS[s.upload_mode];
    const startError = this.errors[siteSyncKey(s.origin)];
    return html`<li data-origin=${s.origin} data-stage=${s.stage}>
      <div class="head">
        <span class="site">${site}</span>
        <span class="host">${hostOf(s.origin)}</span>
        <span class="pill ${needsLogin(s) ? 'login' : s.stage}">${stageLabel(s)}</span>
      </div>
      <p class="counts-line">${plural(s.items_downloaded, 'item')} · ${plural(s.pages_scanned, 'page')}${upload
        ? html` · <span class="upload">${upload}</span>`
        : nothing}</p>
      ${when(s.updated_at) ? html`<p class="muted time">Updated ${when(s.updated_at)}</p>` : nothing}
      ${needsLogin(s)
        ? html`<p class="error">Sign in to ${site} in your browser, then Sync again.</p>`
        : s.stage === 'ready' && s.items_downloaded === 0
          ? html`<p class="muted">Nothing was downloaded. The Tessaron extension, signed in to ${site}, or an API token helps.</p>`
          : s.error
          ? html`<p class="error">${s.detail || 'The sync stopped.'}</p><p class="muted why">${s.error}</p>`
          : nothing}
      ${startError ? html`<p class="error" role="alert">${startError}</p>` : nothing}
      <button class="sync-again" ?disabled=${!isFinal(s)} @click=${() => void this.again(s.origin)}>Sync again</button>
    </li>`;
  }

  render() {
    const { statuses, error } = this.snapshot;
    if (!statuses) {
      if (error) return html`<p class="error" role="alert">${error}</p>`;
      return html`<div class="skeleton"></div>`;
    }
    return html`${error ? html`<p class="error" role="alert">${error}</p>` : nothing}
      ${statuses.length === 0
        ? html`<div class="empty"><p class="empty-text">${NO_SYNCED_SITES}</p></div>`
        : html`<ul class="sites">${statuses.map((s) => this.renderSite(s))}</ul>`}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-sync-card': TessSyncCard;
    'tess-site-sync': TessSiteSync;
    'tess-synced-sites': TessSyncedSites;
  }
}
