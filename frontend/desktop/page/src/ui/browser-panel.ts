// The Browser panel of the settings (also reachable from the assistant when a task needs a
// website): whether the browser helper runs and the extension has been seen, the connected
// browsers, the install card until the extension appears, the granted websites with their
// state and a confirmed Stop, and "Open a website" with its site check. It follows the browser
// store, which reads the list when the panel opens and again on every "browser:changed".

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { BrowserSiteCheck, BrowserSnapshot, BrowserSource, BrowserSourcesResult } from '../api/browserStore';
import { servicesContext, type Services } from '../api/services';
import { when } from '../format';
import { browserPanelStyles } from './browser-panel.styles';

export const EMPTY_WEBSITES =
  'No websites connected yet. In your browser, click the Tessaron icon, then Connect current site.';
export const SIGN_IN_SITE = 'Sign in to this site in your browser';
export const CHECK_EVERY_MS = 2000;
export const CHOOSE_HTTPS = 'Choose an HTTPS website.';
// The install card when the build offers no way to add the extension.
export const LOCAL_NO_EXTENSION =
  'Local mode connects no browser: its simulated backend has no browser service for the extension to talk to. Search, Folders, Live dashboards and the Pilot work without it; to connect websites, start Tessaron against the product’s backend.';
export const NO_EXTENSION_ROUTE =
  'This build names no store for the extension. Ask whoever gave you Tessaron for the extension’s page in the Chrome Web Store or Edge Add-ons.';

// A version 4 UUID: the idempotency key of one Stop click.
export function newRequestID(): string {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function sourceState(s: BrowserSource): string {
  if (s.local && s.research_ready) return 'Research ready';
  if (s.local) return 'Live here';
  if (s.state === 'connected') return 'Connected';
  return s.state ? s.state.charAt(0).toUpperCase() + s.state.slice(1) : 'Unknown';
}

export function hostOf(origin: string): string {
  return origin.replace(/^[a-z]+:\/\//i, '');
}

export function siteCheckText(c: BrowserSiteCheck): string {
  if (c.state === 'needs_login') return SIGN_IN_SITE;
  if (c.state === 'ready') return c.title ? `Ready: ${c.title}` : 'Ready';
  return 'Connected';
}

export class TessBrowserPanel extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: BrowserSnapshot = { error: '' };
  @state() private extensionFolder = '';
  @state() private confirming = '';
  @state() private origin = '';
  @state() private opened?: BrowserSourcesResult;
  @state() private localError = '';
  @state() private localMode = false;
  private off?: () => void;
  private offMode?: () => void;
  private checkTimer?: ReturnType<typeof setInterval>;
  // The request id of each source's Stop, kept while its confirmation is open or its stop
  // failed, so a retry asks the same stop again.
  private readonly stopIDs = new Map<string, string>();

  static styles = browserPanelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.browser.subscribe((snapshot) => {
      this.snapshot = snapshot;
      if (snapshot.list?.extension_seen) this.stopChecking();
    });
    this.offMode = this.services?.mode.subscribe((mode) => {
      this.localMode = mode.localMock;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    this.offMode?.();
    this.offMode = undefined;
    this.stopChecking();
    super.disconnectedCallback();
  }

  private stopChecking(): void {
    if (this.checkTimer !== undefined) clearInterval(this.checkTimer);
    this.checkTimer = undefined;
  }

  private async install(): Promise<void> {
    const out = await this.services?.browser.install();
    if (!out) return;
    this.extensionFolder = out.extension_folder ?? '';
    if (out.extension_seen) return;
    this.stopChecking();
    this.checkTimer = setInterval(() => void this.services?.browser.check(), CHECK_EVERY_MS);
  }

  private copyFolder(): void {
    void navigator.clipboard?.writeText(this.extensionFolder).catch(() => {});
  }

  private askStop(id: string): void {
    if (!this.stopIDs.has(id)) this.stopIDs.set(id, newRequestID());
    this.confirming = id;
  }

  private async stop(s: BrowserSource): Promise<void> {
    const requestID = this.stopIDs.get(s.id) ?? newRequestID();
    this.stopIDs.set(s.id, requestID);
    const out = await this.services?.browser.stop(s.id, s.revision, requestID);
    if (out) {
      this.stopIDs.delete(s.id);
      this.confirming = '';
    }
  }

  private cancelStop(): void {
    this.confirming = '';
  }

  private async openSite(e: Event): Promise<void> {
    e.preventDefault();
    const origin = this.origin.trim();
    if (!origin) return;
    this.opened = undefined;
    // Only an https address is asked of the program; anything else is refused here in the
    // program's own words.
    if (!/^https:\/\//.test(origin)) {
      this.localError = CHOOSE_HTTPS;
      return;
    }
    this.localError = '';
    this.opened = await this.services?.browser.openSite(origin);
  }

  private renderStatus(list: BrowserSourcesResult) {
    return html`<div class="status">
      <span class="helper">${list.helper_ready ? 'Browser helper running' : 'Browser helper is not running'}</span>
      <span class="seen">${list.extension_seen ? 'Extension connected' : 'Extension not seen yet'}</span>
      ${(list.connected_browsers ?? []).map((b) => html`<span class="chip browser">${b}</span>`)}
      ${list.allow_all ? html`<span class="chip allow-all">Allowed on all websites</span>` : nothing}
    </div>`;
  }

  private renderInstall(list: BrowserSourcesResult) {
    const d = list.distribution;
    if (d.development || d.self_install) {
      return html`<div class="install">
        <h3>Add the Tessaron extension</h3>
        ${this.extensionFolder
          ? html`<div class="folder">
                <code class="extension-folder">${this.extensionFolder}</code>
                <button class="copy" @click=${() => this.copyFolder()}>Copy</button>
              </div>
              <ol class="steps">
                <li>Open <code>chrome://extensions</code> in Chrome or Edge.</li>
                <li>Turn on Developer mode.</li>
                <li>Choose Load unpacked and pick the folder above.</li>
              </ol>
              <p class="meta">Waiting for the extension…</p>`
          : html`<button class="primary install-button" @click=${() => void this.install()}>
              Install the browser helper
            </button>`}
      </div>`;
    }
    if (!d.chrome_store_url && !d.edge_store_url) {
      return html`<div class="install">
        <h3>Add the Tessaron extension</h3>
        <p class="no-route">${this.localMode ? LOCAL_NO_EXTENSION : NO_EXTENSION_ROUTE}</p>
      </div>`;
    }
    return html`<div class="install">
      <h3>Add the Tessaron extension</h3>
      ${d.chrome_store_url ? html`<a class="store chrome" href=${d.chrome_store_url}>Chrome Web Store</a>` : nothing}
      ${d.edge_store_url ? html`<a class="store edge" href=${d.edge_store_url}>Edge Add-ons</a>` : nothing}
    </div>`;
  }

  private renderSource(s: BrowserSource) {
    const confirming = this.confirming === s.id;
    return html`<li data-source=${s.id}>
      <span class="host">${hostOf(s.origin)}</span>
      <span class="browser">${s.browser_name}</span>
      <span class="state">${sourceState(s)}</span>
      <span class="meta last-seen">Last seen: ${when(s.last_seen_at ?? undefined) || 'not yet'}</span>
      ${s.replaced_by ? html`<span class="meta replaced">Replaced by a newer connection</span>` : nothing}
      ${confirming
        ? html`<span class="confirm">Stop Tessaron's access to ${hostOf(s.origin)}?</span>
            <button class="primary confirm-stop" @click=${() => void this.stop(s)}>Stop</button>
            <button class="cancel-stop" @click=${() => this.cancelStop()}>Cancel</button>`
        : s.state === 'connected'
          ? html`<button class="stop" @click=${() => this.askStop(s.id)}>Stop</button>`
          : nothing}
    </li>`;
  }

  private renderOpen() {
    const check = this.opened?.site_check;
    const sync = this.opened?.site_sync;
    return html`<div class="open">
      <h3>Open a website</h3>
      <form @submit=${(e: Event) => void this.openSite(e)}>
        <input
          type="url"
          placeholder="https://"
          aria-label="Website address"
          .value=${this.origin}
          @input=${(e: Event) => (this.origin = (e.target as HTMLInputElement).value)}
        />
        <button class="open-site" type="submit">Open</button>
      </form>
      ${this.localError ? html`<p class="error open-error" role="alert">${this.localError}</p>` : nothing}
      ${check ? html`<p class="site-check">${siteCheckText(check)}</p>` : nothing}
      ${sync?.stage ? html`<p class="meta site-sync">Sync: ${sync.stage}</p>` : nothing}
    </div>`;
  }

  render() {
    const { list, error } = this.snapshot;
    return html`
      <h2>Browser</h2>
      ${error ? html`<p class="error" role="alert">${error}</p>` : nothing}
      ${list
        ? html`${this.renderStatus(list)} ${list.extension_seen ? nothing : this.renderInstall(list)}
            ${(list.sources ?? []).length === 0
              ? html`<div class="empty"><p class="empty-text">${EMPTY_WEBSITES}</p></div>`
              : html`<ul class="sites">
                  ${(list.sources ?? []).map((s) => this.renderSource(s))}
                </ul>`}
            ${this.renderOpen()}`
        : error
          ? nothing
          : html`<div class="skeleton"></div>`}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-browser-panel': TessBrowserPanel;
  }
}
