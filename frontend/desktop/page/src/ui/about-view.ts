// The about-and-diagnostics view: what this installation is, where it connects and how it
// updates, with a copy of every field for support requests.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import { diagnosticsText, infoSections, type RuntimeInfo, type TunnelState } from '../api/runtimeInfo';
import { servicesContext, type Services } from '../api/services';
import { when } from '../format';
import { panelStyles } from './shared-styles';

type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; error: string };

export class TessAbout extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private info: Load<RuntimeInfo> = { state: 'loading' };
  @state() private notice = '';
  @state() private tunnel?: TunnelState;

  static styles = panelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  async load(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.info = { state: 'loading' };
    const [info, tunnel] = await Promise.allSettled([api.GetRuntimeInfo(), api.GetTunnelState()]);
    // A tunnel that cannot be asked reads as off; the rest of the view still shows.
    this.tunnel = tunnel.status === 'fulfilled' ? tunnel.value : undefined;
    this.info = info.status === 'fulfilled'
      ? { state: 'ready', value: info.value }
      : { state: 'failed', error: errorText(info.reason) };
  }

  private async copy(info: RuntimeInfo): Promise<void> {
    try {
      await navigator.clipboard.writeText(diagnosticsText(info));
      this.notice = 'Diagnostics copied.';
    } catch {
      this.notice = 'Could not copy; select the details instead.';
    }
  }

  private async checkUpdates(): Promise<void> {
    try {
      await this.services?.api.CheckForUpdates();
      this.notice = 'Checking for updates…';
      await this.load();
    } catch (err) {
      this.notice = errorText(err);
    }
  }

  render() {
    const i = this.info;
    if (i.state === 'loading') return html`<div class="skeleton"></div><div class="skeleton"></div>`;
    if (i.state === 'failed') {
      return html`<p class="error">${i.error}</p>
        <div class="actions"><button @click=${() => this.load()}>Retry</button></div>`;
    }
    const v = i.value;
    return html`
      ${infoSections(v, when, this.tunnel).map((s) => html`
        <h3>${s.title}</h3>
        <dl>
          ${s.rows.map((r) => html`<dt>${r.label}</dt><dd>${r.code ? html`<code>${r.value}</code>` : r.value}</dd>`)}
        </dl>`)}
      <div class="actions">
        ${v.updates?.can_check ? html`<button @click=${() => this.checkUpdates()}>Check for updates</button>` : nothing}
        <button @click=${() => this.copy(v)}>Copy diagnostics</button>
        <button @click=${() => this.load()}>Refresh</button>
        ${this.notice ? html`<span class="muted" role="status">${this.notice}</span>` : nothing}
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-about': TessAbout;
  }
}
