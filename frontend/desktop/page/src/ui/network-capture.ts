// The Network capture card of Settings: recording is not offered on this platform, and "Verify
// stop" checks that no interception engine or helper is left running (after a crash too),
// showing the outcome of the last check. A check takes at most 5 s; a bar shows it running.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import type { NetworkCaptureState } from '../api/contract.gen';
import { servicesContext, type Services } from '../api/services';
import { panelStyles } from './shared-styles';

export const CAPTURE_UNSUPPORTED = 'Network recording is not available on this platform.';
export const STOP_VERIFIED = 'No interception component is running';
const VERIFY_LIMIT_MS = 5000;

type Check = { state: 'none' } | { state: 'running'; started: number } | { state: 'done'; verified: boolean; text: string };

export class TessNetworkCapture extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private status?: NetworkCaptureState;
  @state() private check: Check = { state: 'none' };
  @state() private elapsed = 0;
  private timer?: ReturnType<typeof setInterval>;

  static styles = panelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    this.stopTimer();
  }

  private async load(): Promise<void> {
    try {
      this.status = await this.services?.api.NetworkCapture({ action: 'status' });
    } catch {
      this.status = undefined;
    }
  }

  private stopTimer(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = undefined;
  }

  async verifyStop(): Promise<void> {
    const api = this.services?.api;
    if (!api || this.check.state === 'running') return;
    const started = Date.now();
    this.check = { state: 'running', started };
    this.elapsed = 0;
    this.timer = setInterval(() => {
      this.elapsed = Math.min(VERIFY_LIMIT_MS, Date.now() - started);
    }, 100);
    try {
      const s = await api.NetworkCapture({ action: 'stop' });
      this.check = s.stop_confirmed
        ? { state: 'done', verified: true, text: STOP_VERIFIED }
        : { state: 'done', verified: false, text: s.last_error || 'Interception shutdown is not verified.' };
    } catch (err) {
      this.check = { state: 'done', verified: false, text: errorText(err) };
    } finally {
      this.stopTimer();
    }
  }

  render() {
    const c = this.check;
    return html`
      ${this.status?.supported ? nothing : html`<p class="muted">${CAPTURE_UNSUPPORTED}</p>`}
      ${c.state === 'done'
        ? html`<p class=${c.verified ? 'verified' : 'error'} role="status">${c.text}</p>`
        : nothing}
      ${c.state === 'running'
        ? html`<progress max=${VERIFY_LIMIT_MS} value=${this.elapsed} aria-label="Verifying the stop"></progress>`
        : nothing}
      <div class="actions">
        <button ?disabled=${c.state === 'running'} @click=${() => this.verifyStop()}>Verify stop</button>
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-network-capture': TessNetworkCapture;
  }
}
