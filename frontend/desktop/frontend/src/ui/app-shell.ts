// The window's shell: the navigation, the home screen (who is signed in and what this
// installation is), the search of past work, the local folders, the live dashboards and the
// settings (the connected sources). The view follows the address's fragment ("#search",
// "#folders", "#dashboards", "#settings"), the home screen otherwise.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { AuthSnapshot } from '../api/authStore';
import { LOCAL_MODE_BADGE, type ModeSnapshot } from '../api/modeStore';
import { servicesContext, type Services } from '../api/services';

type View = 'home' | 'search' | 'folders' | 'dashboards' | 'settings';

const views: readonly View[] = ['home', 'search', 'folders', 'dashboards', 'settings'];

function viewOf(hash: string): View {
  const v = hash.replace(/^#/, '') as View;
  return views.includes(v) ? v : 'home';
}

export class TessApp extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: AuthSnapshot = { error: '' };
  @state() private view: View = viewOf(location.hash);
  @state() private mode: ModeSnapshot = { known: false, localMock: false };
  private offAuth?: () => void;
  private offMode?: () => void;
  private readonly onHash = () => {
    const was = this.view;
    this.view = viewOf(location.hash);
    // Opening the Search screen from the navigation puts the cursor in its box, as Ctrl+K does.
    if (this.view === 'search' && was !== 'search') this.focusSearch();
  };
  private focusSearch(): void {
    void this.updateComplete.then(() => this.renderRoot.querySelector('tess-search-desk')?.focusBox());
  }
  // Ctrl+K (or Cmd+K) opens the Search screen with the cursor in its box.
  private readonly onKey = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'k') {
      e.preventDefault();
      if (location.hash !== '#search') location.hash = '#search';
      this.view = 'search';
      this.focusSearch();
    }
  };

  static styles = css`
    :host {
      display: grid;
      grid-template-columns: 264px 1fr;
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
    .mode-badge {
      display: flex;
      align-items: center;
      gap: 6px;
      margin: -8px 0 16px;
      padding: 5px 8px;
      border-radius: 8px;
      background: var(--warn-soft);
      color: var(--warn);
      border: 1px solid rgba(138, 90, 18, 0.18);
      font-size: 11px;
      font-weight: 600;
      line-height: 1.3;
    }
    .mode-badge .dot {
      width: 7px;
      height: 7px;
      border-radius: 50%;
      background: currentColor;
      flex: none;
    }
    .nav-item {
      padding: 8px 10px;
      border-radius: 8px;
      color: var(--text-muted);
      font-weight: 500;
      text-decoration: none;
    }
    .nav-item:hover:not([aria-current='page']) {
      background: rgba(28, 27, 25, 0.04);
      color: var(--text);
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
      min-width: 0;
    }
    @media (max-width: 1000px) {
      :host {
        grid-template-columns: 208px minmax(0, 1fr);
      }
      main {
        padding: 28px 24px;
      }
      .grid {
        grid-template-columns: minmax(0, 1fr);
      }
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
    .grid.single {
      grid-template-columns: minmax(360px, 820px);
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
    window.addEventListener('hashchange', this.onHash);
    window.addEventListener('keydown', this.onKey);
    this.offAuth = this.services?.auth.subscribe((snapshot) => {
      this.snapshot = snapshot;
    });
    this.offMode = this.services?.mode.subscribe((mode) => {
      this.mode = mode;
    });
  }

  disconnectedCallback(): void {
    window.removeEventListener('hashchange', this.onHash);
    window.removeEventListener('keydown', this.onKey);
    this.offAuth?.();
    this.offAuth = undefined;
    this.offMode?.();
    this.offMode = undefined;
    super.disconnectedCallback();
  }

  // The account card waits for the first answer; the panel then follows the store itself.
  private renderAccount() {
    const { auth, error } = this.snapshot;
    if (auth) return html`<tess-account></tess-account>`;
    if (error) return html`<p class="error" role="alert">${error}</p>`;
    return html`<div class="skeleton"></div><div class="skeleton"></div>`;
  }

  private navItem(view: View, label: string) {
    return html`<a class="nav-item" href="#${view}" aria-current=${this.view === view ? 'page' : 'false'}
      >${label}</a
    >`;
  }

  private renderSettings() {
    return html`
      <header>
        <h1>Settings</h1>
        <p>How Tessaron keeps its index of your work up to date.</p>
      </header>
      <div class="grid single">
        <section class="card" aria-labelledby="sources-h">
          <h2 id="sources-h">Connected sources</h2>
          <tess-connected-sources></tess-connected-sources>
        </section>
      </div>
    `;
  }

  private renderSearch() {
    return html`
      <header>
        <h1>Search</h1>
        <p>Your files, mail, meetings and chats, found as you type. Ctrl+K brings you here.</p>
      </header>
      <tess-search-desk></tess-search-desk>
    `;
  }


  private renderFolders() {
    return html`
      <header>
        <h1>Folders</h1>
        <p>The folders on this computer that Tessaron may read. Nothing in them leaves this device.</p>
      </header>
      <tess-folders></tess-folders>
    `;
  }

  private renderDashboards() {
    return html`
      <header>
        <h1>Live dashboards</h1>
        <p>Pinned spreadsheets, read again every time they are saved.</p>
      </header>
      <tess-dashboards></tess-dashboards>
    `;
  }

  private renderView() {
    switch (this.view) {
      case 'settings':
        return this.renderSettings();
      case 'search':
        return this.renderSearch();
      case 'folders':
        return this.renderFolders();
      case 'dashboards':
        return this.renderDashboards();
      default:
        return this.renderHome();
    }
  }

  private renderHome() {
    return html`
        <header>
          <h1>Welcome to Tessaron</h1>
          <p>Your work assistant for the files, mail and meetings you choose to share with it.</p>
        </header>
        <div class="grid">
          <section class="card" aria-labelledby="account-h">
            <h2 id="account-h">Account</h2>
            ${this.renderAccount()}
          </section>
          ${this.snapshot.auth?.signed_in
            ? html`<section class="card" aria-labelledby="work-h">
                <h2 id="work-h">Your work in Tessaron</h2>
                <tess-home-guide></tess-home-guide>
              </section>`
            : nothing}
          <section class="card" aria-labelledby="about-h">
            <h2 id="about-h">About and diagnostics</h2>
            <tess-about></tess-about>
          </section>
          ${this.mode.localMock
            ? nothing
            : html`<section class="card" aria-labelledby="feedback-h">
                <h2 id="feedback-h">Send feedback</h2>
                <tess-feedback page="Home"></tess-feedback>
              </section>`}
        </div>
    `;
  }

  render() {
    return html`
      <nav aria-label="Main">
        <div class="brand"><span class="mark">T</span>Tessaron</div>
        ${this.mode.localMock
          ? html`<div class="mode-badge" role="status" title="Nothing leaves this computer: sign-in, the company and its data are simulated.">
              <span class="dot" aria-hidden="true"></span>${LOCAL_MODE_BADGE}</div>`
          : nothing}
        ${this.navItem('home', 'Home')} ${this.navItem('search', 'Search')}
        ${this.navItem('folders', 'Folders')} ${this.navItem('dashboards', 'Live dashboards')}
        ${this.navItem('settings', 'Settings')}
        <div class="nav-foot">${this.mode.localMock
          ? 'Local mode: nothing here reaches a backend.'
          : 'Your files stay on this device.'}</div>
      </nav>
      <main>${this.renderView()}</main>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-app': TessApp;
  }
}
