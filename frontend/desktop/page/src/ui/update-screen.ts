// The required-update screen, which covers the window while the backend refuses this build, and
// the notice of an install that did not go ahead.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';
import type { UpdatesSnapshot } from '../api/updatesStore';
import { panelStyles } from './shared-styles';

// The download address at the end of the "no longer supported" sentence, when there is one.
export function downloadLink(detail: string): string {
  const m = /(https:\/\/\S+?)\.?$/.exec(detail);
  return m ? m[1] : '';
}

export class TessUpdateScreen extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snap: UpdatesSnapshot = { notice: '' };
  @state() private trying = false;
  @state() private failure = '';
  private off?: () => void;

  static styles = [
    panelStyles,
    css`
      .cover { position: fixed; inset: 0; z-index: 1000; background: var(--bg, #fff); display: flex;
        align-items: center; justify-content: center; }
      .box { max-width: 36rem; padding: 2rem; }
      .notice { display: flex; gap: 12px; align-items: center; padding: 0.5rem 1rem; margin: 0 0 1rem;
        border: 1px solid var(--border); border-radius: 8px; background: var(--surface); }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.updates.subscribe((s) => {
      this.snap = s;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private async retry(): Promise<void> {
    this.trying = true;
    this.failure = '';
    try {
      await this.services?.updates.retry();
    } catch (err) {
      this.failure = errorText(err);
    } finally {
      this.trying = false;
    }
  }

  render() {
    const r = this.snap.required;
    const notice = this.snap.notice
      ? html`<div class="notice" role="status">${this.snap.notice}
          <button type="button" @click=${() => this.services?.updates.dismissNotice()}>Dismiss</button></div>`
      : nothing;
    if (!r) return notice;
    const link = r.can_update ? '' : downloadLink(r.detail);
    return html`${notice}
      <div class="cover" role="alertdialog" aria-labelledby="update-title">
        <div class="box">
          <h2 id="update-title">This version of Tessaron needs an update</h2>
          <p>Required: build ${r.minimum_build} or later. Running: ${r.version} (build ${r.current_build}).</p>
          ${r.detail ? html`<p class="detail">${r.detail}</p>` : nothing}
          ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
          <div class="actions">
            <button type="button" class="primary" ?disabled=${this.trying} @click=${() => this.retry()}>Try again</button>
            ${link ? html`<a class="button-link" href=${link} target="_blank" rel="noopener">Download the latest version</a>` : nothing}
          </div>
        </div>
      </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-update-screen': TessUpdateScreen;
  }
}
