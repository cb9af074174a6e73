// A shared dashboard's invitation link, as the shell shows it: "Opening a shared dashboard…"
// while the invitation is accepted (with a sign-in or a company switch when it needs one), then
// the document; a refusal is shown as its sentence until dismissed.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { AccessSnapshot } from '../api/data';
import { servicesContext, type Services } from '../api/services';

export class TessDashboardAccess extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private access: AccessSnapshot = { opening: false, error: '' };
  private off?: () => void;
  private opened?: unknown;

  static styles = css`
    .banner {
      padding: 8px 12px;
      border-radius: 6px;
      margin-bottom: 12px;
      background: var(--surface-2, #eef);
    }
    .error {
      color: var(--danger, #a22);
    }
  `;

  connectedCallback(): void {
    super.connectedCallback();
    const store = this.services?.dashboardAccess;
    this.off = store?.subscribe((s) => {
      this.access = s;
      const id = s.destination?.document_id;
      if (id && s.destination !== this.opened) {
        this.opened = s.destination;
        location.hash = `#document/${encodeURIComponent(id)}`;
      }
    });
    void store?.checkPending();
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  render() {
    const a = this.access;
    if (a.opening) return html`<p class="banner" role="status">Opening a shared dashboard…</p>`;
    if (a.error) {
      return html`<p class="banner error" role="alert">${a.error}
        <button class="dismiss" @click=${() => this.services?.dashboardAccess.dismiss()}>Dismiss</button></p>`;
    }
    if (a.destination?.message) return html`<p class="banner" role="status">${a.destination.message}</p>`;
    return nothing;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-dashboard-access': TessDashboardAccess;
  }
}
