// The window's shell: the navigation, the home screen (who is signed in and what this
// installation is, with setup above it until it is finished), the search of past work, the
// local folders, the live dashboards and the settings (the connected sources, the synced work
// sites, the way back into setup, the browser panel and the terminal), the pilot's quality, and the Views library with one view
// open. The view follows the address's fragment ("#search", "#folders", "#dashboards",
// "#discovery", "#quality", "#settings", "#pilot", "#agents", "#work", "#library", "#document/<id>"),
// the home screen otherwise. A dashboard the pilot asks to open brings up the Live dashboards
// screen; a task invitation brings up the Work screen, where it is offered.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type PropertyValues } from 'lit';
import { state } from 'lit/decorators.js';

import type { AuthSnapshot } from '../api/authStore';
import { LOCAL_MODE_BADGE, type ModeSnapshot } from '../api/modeStore';
import { servicesContext, type Services } from '../api/services';
import { appShellStyles } from './app-shell.styles';

type View = 'home' | 'search' | 'folders' | 'dashboards' | 'discovery' | 'quality' | 'settings' | 'pilot' | 'agents' | 'work' | 'library' | 'document'
  | 'data' | 'memory' | 'meetings' | 'saved';

const views: readonly View[] = ['home', 'search', 'folders', 'dashboards', 'discovery', 'quality', 'settings', 'pilot', 'agents', 'work', 'library',
  'data', 'memory', 'meetings', 'saved'];

const documentPrefix = '#document/';

function viewOf(hash: string): View {
  if (hash.startsWith(documentPrefix) && hash.length > documentPrefix.length) return 'document';
  const v = hash.replace(/^#/, '') as View;
  return views.includes(v) ? v : 'home';
}

// The id of the view open in "#document/<id>".
function documentOf(hash: string): string {
  return hash.startsWith(documentPrefix) ? decodeURIComponent(hash.slice(documentPrefix.length)) : '';
}

export class TessApp extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: AuthSnapshot = { error: '' };
  @state() private view: View = viewOf(location.hash);
  @state() private docId = documentOf(location.hash);
  @state() private mode: ModeSnapshot = { known: false, localMock: false };
  private offAuth?: () => void;
  private offMode?: () => void;
  private offOpen?: () => void;
  private offInvitation?: () => void;
  private invitationShown = '';
  private readonly onHash = () => {
    const was = this.view;
    this.view = viewOf(location.hash);
    this.docId = documentOf(location.hash);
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

  static styles = appShellStyles;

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
    // The store has already made the opened dashboard the one shown.
    this.offOpen = this.services?.localFiles.onOpenDashboard(() => {
      if (location.hash !== '#dashboards') location.hash = '#dashboards';
      this.view = 'dashboards';
    });
    this.offInvitation = this.services?.invitations.subscribe((s) => {
      if (!s.id || s.id === this.invitationShown) return;
      this.invitationShown = s.id;
      if (location.hash !== '#work') location.hash = '#work';
      this.view = 'work';
    });
  }

  // Another screen opens at its top, not at the place the last one was scrolled to.
  protected updated(changed: PropertyValues): void {
    if (changed.has('view') && changed.get('view') !== undefined) {
      const main = this.renderRoot.querySelector('main');
      if (main) main.scrollTop = 0;
    }
  }

  disconnectedCallback(): void {
    window.removeEventListener('hashchange', this.onHash);
    window.removeEventListener('keydown', this.onKey);
    this.offAuth?.();
    this.offAuth = undefined;
    this.offMode?.();
    this.offMode = undefined;
    this.offOpen?.();
    this.offOpen = undefined;
    this.offInvitation?.();
    this.offInvitation = undefined;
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
    const current = this.view === view || (view === 'library' && this.view === 'document');
    return html`<a class="nav-item" href="#${view}" aria-current=${current ? 'page' : 'false'}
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
        <section class="card" aria-labelledby="sites-h">
          <h2 id="sites-h">Synced work sites</h2>
          <tess-synced-sites></tess-synced-sites>
        </section>
        <section class="card" aria-labelledby="radar-h">
          <h2 id="radar-h">Tool radar</h2>
          <tess-tool-radar></tess-tool-radar>
        </section>
        ${this.snapshot.auth?.signed_in
          ? html`<section class="card" aria-labelledby="setup-h">
              <h2 id="setup-h">Setup</h2>
              <tess-onboarding-resume></tess-onboarding-resume>
            </section>`
          : nothing}
        ${this.mode.localMock
          ? html`<section class="card" aria-labelledby="model-h">
              <h2 id="model-h">Pilot model</h2>
              <tess-pilot-model></tess-pilot-model>
            </section>`
          : nothing}
        ${this.snapshot.auth?.signed_in
          ? html`<section class="card" aria-labelledby="notifications-h">
              <h2 id="notifications-h">Notifications</h2>
              <tess-notification-settings></tess-notification-settings>
            </section>`
          : nothing}
        <section class="card" aria-label="Browser">
          <tess-browser-panel></tess-browser-panel>
        </section>
        <section class="card" aria-labelledby="capture-h">
          <h2 id="capture-h">Network capture</h2>
          <tess-network-capture></tess-network-capture>
        </section>
        <section class="card" aria-label="Terminal">
          <tess-terminal-screen></tess-terminal-screen>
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
        <p>Pinned spreadsheets, read again every time they are saved, and the dashboards the pilot made for you.</p>
      </header>
      <tess-dashboards></tess-dashboards>
    `;
  }

  private renderDiscovery() {
    return html`
      <header>
        <h1>Discovery</h1>
        <p>The recurring work Tessaron finds in your folders and messages, read on this computer.</p>
      </header>
      <tess-discovery></tess-discovery>
    `;
  }

  private renderQuality() {
    return html`
      <header>
        <h1>Pilot quality</h1>
        <p>How the pilot's answers and the work around them have gone, and the policy it follows.</p>
      </header>
      <tess-pilot-quality></tess-pilot-quality>
    `;
  }

  private renderWork() {
    return html`
      <header>
        <h1>Work</h1>
        <p>Your company's workflows, their runs, and the tasks that wait for you.</p>
      </header>
      <tess-work></tess-work>
    `;
  }

  private renderLibrary() {
    return html`
      <header>
        <h1>Views</h1>
        <p>Dashboards, workbooks and work views of your company, with their folders and the Trash.</p>
      </header>
      <tess-library></tess-library>
    `;
  }

  private renderTheme(title: string, intro: string, body: unknown) {
    return html`
      <header>
        <h1>${title}</h1>
        <p>${intro}</p>
      </header>
      ${body}
    `;
  }

  private renderView() {
    switch (this.view) {
      case 'library':
        return this.renderLibrary();
      case 'document':
        return html`<tess-document doc-id=${this.docId}></tess-document>`;
      case 'quality':
        return this.renderQuality();
      case 'discovery':
        return this.renderDiscovery();
      case 'settings':
        return this.renderSettings();
      case 'search':
        return this.renderSearch();
      case 'folders':
        return this.renderFolders();
      case 'dashboards':
        return this.renderDashboards();
      case 'pilot':
        return html`<tess-pilot></tess-pilot>`;
      case 'agents':
        return html`<tess-agents></tess-agents>`;
      case 'work':
        return this.renderWork();
      case 'data':
        return this.renderTheme('Data', 'The sources your company connects, the files it imports and the datasets they fill.', html`<tess-data></tess-data>`);
      case 'memory':
        return this.renderTheme('Memory', 'What Tessaron knows about your company and teams, with the changes awaiting approval.', html`<tess-memory></tess-memory>`);
      case 'meetings':
        return this.renderTheme('Meetings', 'Your recent recorded meetings and their action items.', html`<tess-meetings></tess-meetings>`);
      case 'saved':
        return this.renderTheme('Dashboards', 'Saved dashboard views drawn from your datasets, and a chat that composes new ones.', html`<tess-saved-dashboards></tess-saved-dashboards>`);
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
        ${this.snapshot.auth?.signed_in ? html`<tess-onboarding></tess-onboarding>` : nothing}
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
        ${this.snapshot.auth?.signed_in ? html`<tess-notification-centre></tess-notification-centre>` : nothing}
        ${this.navItem('home', 'Home')} ${this.navItem('pilot', 'Pilot')} ${this.navItem('search', 'Search')}
        ${this.navItem('library', 'Views')}
        ${this.navItem('folders', 'Folders')} ${this.navItem('dashboards', 'Live dashboards')}
        ${this.navItem('discovery', 'Discovery')}
        ${this.navItem('quality', 'Pilot quality')}
        ${this.navItem('work', 'Work')}
        ${this.navItem('agents', 'Agents')}
        ${this.navItem('data', 'Data')} ${this.navItem('memory', 'Memory')} ${this.navItem('meetings', 'Meetings')}
        ${this.navItem('saved', 'Dashboards')}
        ${this.navItem('settings', 'Settings')}
        <div class="nav-foot">${this.mode.localMock
          ? 'Local mode: nothing here reaches a backend.'
          : 'Your files stay on this device.'}</div>
      </nav>
      <main><tess-update-screen></tess-update-screen><tess-executed-notice></tess-executed-notice><tess-dashboard-access></tess-dashboard-access>${this.renderView()}</main>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-app': TessApp;
  }
}
