// The first screen: who is signed in and what this installation is.

import { LitElement, css, html } from 'lit';
import { state } from 'lit/decorators.js';

import { accountKey, type AuthState } from '../api/auth';
import { errorText, type Transport } from '../api/bridge';
import type { CallLayer } from '../api/callLayer';
import { preload } from '../api/preload';

type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; error: string };

// Defined by main.ts once the call layer exists.
export class TessApp extends LitElement {
  static layer: CallLayer;
  static transport: Transport;

  @state() private auth: Load<AuthState> = { state: 'loading' };
  private offAuth?: () => void;

  static styles = css`
    :host {
      display: grid;
      grid-template-columns: 232px 1fr;
      height: 100vh;
      color: var(--text);
    }
    nav {
      background: var(--surface-muted);
      border-right: 1px solid var(--border);
      padding: 20px 14px;
      display: flex;
      flex-direction: column;
      gap: 4px;
    }
    .brand {
      display: flex;
      align-items: center;
      gap: 10px;
      font-weight: 650;
      font-size: 15px;
      letter-spacing: -0.01em;
      padding: 4px 10px 20px;
    }
    .mark {
      width: 26px;
      height: 26px;
      border-radius: 8px;
      background: var(--accent);
      color: #fff;
      display: grid;
      place-items: center;
      font-size: 13px;
      font-weight: 700;
    }
    .nav-item {
      padding: 8px 10px;
      border-radius: 8px;
      color: var(--text-muted);
      font-weight: 500;
    }
    .nav-item[aria-current='page'] {
      background: var(--surface);
      color: var(--text);
      box-shadow: var(--shadow);
    }
    .nav-foot {
      margin-top: auto;
      padding: 10px;
      color: var(--text-muted);
      font-size: 12px;
    }
    main {
      overflow: auto;
      padding: 40px 48px;
    }
    header h1 {
      margin: 0 0 4px;
      font-size: 24px;
      font-weight: 650;
      letter-spacing: -0.02em;
    }
    header p {
      margin: 0 0 28px;
      color: var(--text-muted);
    }
    .grid {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(360px, 1fr));
      gap: 20px;
      max-width: 1080px;
    }
    .card {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: var(--radius);
      box-shadow: var(--shadow);
      padding: 22px 24px;
    }
    .card h2 {
      margin: 0 0 16px;
      font-size: 13px;
      font-weight: 600;
      text-transform: uppercase;
      letter-spacing: 0.06em;
      color: var(--text-muted);
      display: flex;
      justify-content: space-between;
      align-items: center;
    }
    .error {
      color: var(--danger);
    }
    .skeleton {
      height: 12px;
      border-radius: 6px;
      background: linear-gradient(90deg, var(--surface-muted), #ecebe8, var(--surface-muted));
      margin: 10px 0;
    }
  `;

  connectedCallback(): void {
    super.connectedCallback();
    this.offAuth = TessApp.transport.on('auth:changed', (payload) => this.applyAuth(payload as AuthState));
    void this.refresh();
  }

  disconnectedCallback(): void {
    this.offAuth?.();
    super.disconnectedCallback();
  }

  private applyAuth(auth: AuthState): void {
    TessApp.layer.setAccount(accountKey(auth));
    this.auth = { state: 'ready', value: auth };
  }

  private async refresh(): Promise<void> {
    const layer = TessApp.layer;
    try {
      const auth = await layer.call<AuthState>('GetAuthState');
      this.applyAuth(auth);
      void preload(layer, auth);
    } catch (err) {
      this.auth = { state: 'failed', error: errorText(err) };
    }
  }

  // The account card: the panel reads the state itself and keeps it current.
  private renderAccount() {
    const a = this.auth;
    if (a.state === 'loading') return html`<div class="skeleton"></div><div class="skeleton"></div>`;
    if (a.state === 'failed') return html`<p class="error">${a.error}</p>`;
    return html`<tess-account .layer=${TessApp.layer} .transport=${TessApp.transport}></tess-account>`;
  }

  render() {
    return html`
      <nav aria-label="Main">
        <div class="brand"><span class="mark">T</span>Tessaron</div>
        <div class="nav-item" aria-current="page">Home</div>
        <div class="nav-foot">Your files stay on this device.</div>
      </nav>
      <main>
        <header>
          <h1>Welcome to Tessaron</h1>
          <p>Your work assistant for the files, mail and meetings you choose to share with it.</p>
        </header>
        <div class="grid">
          <section class="card" aria-labelledby="account-h">
            <h2 id="account-h">Account</h2>
            ${this.renderAccount()}
          </section>
          <section class="card" aria-labelledby="about-h">
            <h2 id="about-h">About and diagnostics</h2>
            <tess-about .layer=${TessApp.layer}></tess-about>
          </section>
          <section class="card" aria-labelledby="feedback-h">
            <h2 id="feedback-h">Send feedback</h2>
            <tess-feedback .layer=${TessApp.layer} page="Home"></tess-feedback>
          </section>
        </div>
      </main>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-app': TessApp;
  }
}
