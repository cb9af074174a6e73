// The account panel: who is signed in, signing in (with a work e-mail where the build offers
// it) and out, switching to another company, and the company's people. Signing out asks first,
// since it erases what the program keeps of the person on this computer. In local mode the
// program signs in on its simulated backend at once: no browser, any work address, one company.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { accountKey, type AuthState } from '../api/auth';
import type { AuthSnapshot, AuthStore } from '../api/authStore';
import { errorText } from '../api/bridge';
import { accountView, LOCAL_MEMBER_NOTE, loadDirectory, SIMULATED_MEMBER, type Directory } from '../api/identity';
import type { ModeSnapshot } from '../api/modeStore';
import { servicesContext, type Services } from '../api/services';
import { plural } from '../format';
import { personIcon } from './icons';
import { accountPanelStyles } from './account-panel.styles';

type Busy = '' | 'sign-in' | 'sign-out' | 'switch';
// Where a failure is shown: beside the address field for a sign-in with it, else by the buttons.
type Origin = 'email' | 'actions';

export class TessAccount extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: AuthSnapshot = { error: '' };
  @state() private busy: Busy = '';
  @state() private notice = '';
  @state() private failure = '';
  @state() private failureAt: Origin = 'actions';
  @state() private mode: ModeSnapshot = { known: false, localMock: false };
  @state() private email = '';
  @state() private directory?: Directory;
  @state() private directoryError = '';
  @state() private confirmingSignOut = false;
  private offAuth?: () => void;
  private offMode?: () => void;
  private account?: string;

  static styles = accountPanelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.offAuth = this.services?.auth.subscribe((snapshot) => this.follow(snapshot));
    this.offMode = this.services?.mode.subscribe((mode) => {
      this.mode = mode;
    });
  }

  disconnectedCallback(): void {
    this.offAuth?.();
    this.offAuth = undefined;
    this.offMode?.();
    this.offMode = undefined;
    super.disconnectedCallback();
  }

  // The directory belongs to the account it was read for.
  private follow(snapshot: AuthSnapshot): void {
    const key = snapshot.auth ? accountKey(snapshot.auth) : undefined;
    if (key !== this.account) {
      this.account = key;
      this.directory = undefined;
      this.directoryError = '';
      this.confirmingSignOut = false;
    }
    this.snapshot = snapshot;
  }

  private async act(
    kind: Busy,
    run: (auth: AuthStore) => Promise<AuthState>,
    waiting: string,
    origin: Origin = 'actions',
  ): Promise<void> {
    const auth = this.services?.auth;
    if (!auth || this.busy) return;
    this.busy = kind;
    this.notice = waiting;
    this.failure = '';
    this.failureAt = origin;
    try {
      await run(auth);
      this.email = '';
    } catch (err) {
      // The store has read the state again: the panel shows the session still in force, and a
      // refused address stays in its field to be mended.
      this.failure = errorText(err);
    } finally {
      this.busy = '';
      this.notice = '';
    }
  }

  private askSignOut(): void {
    this.confirmingSignOut = true;
    this.failure = '';
    // The safe choice takes the focus, so a stray Enter keeps everything.
    void this.updateComplete.then(() => this.shadowRoot?.querySelector<HTMLButtonElement>('.confirm button')?.focus());
  }

  private answerSignOut(erase: boolean): void {
    this.confirmingSignOut = false;
    if (erase) void this.act('sign-out', (a) => a.signOut(), 'Signing out and erasing…');
  }

  private renderSignOutConfirm() {
    return html`
      <div class="confirm" role="alertdialog" aria-labelledby="signout-title" aria-describedby="signout-what"
        @keydown=${(e: KeyboardEvent) => { if (e.key === 'Escape') this.answerSignOut(false); }}>
        <h3 id="signout-title">Sign out and erase this computer's copy?</h3>
        <div id="signout-what">
          <p>Signing out removes from this computer:</p>
          <ul>
            <li>the search index of your folders and mail, overwritten and then deleted</li>
            <li>your folder choices and the saved list of their files</li>
            <li>your pinned live dashboards</li>
            <li>the sync status of your connected sources</li>
            <li>the pilot's quality records of your questions and of the workflows it found</li>
          </ul>
          <p>Your own files stay where they are.</p>
        </div>
        <div class="actions">
          <button @click=${() => this.answerSignOut(false)}>Cancel</button>
          <button class="danger" @click=${() => this.answerSignOut(true)}>Sign out and erase</button>
        </div>
      </div>
    `;
  }

  private async showDirectory(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const account = this.account;
    this.directoryError = '';
    try {
      const directory = await loadDirectory(api);
      if (this.account === account) this.directory = directory;
    } catch (err) {
      if (this.account === account) this.directoryError = errorText(err);
    }
  }

  private renderDirectory() {
    if (this.directoryError) return html`<p class="error" role="alert">${this.directoryError}</p>`;
    const d = this.directory;
    if (!d) {
      return html`<div class="actions"><button @click=${() => this.showDirectory()}>Show people</button></div>`;
    }
    return html`
      <h3>${d.organization_name || 'Your company'} · ${plural(d.members.length, 'person', 'people')}</h3>
      <ul class="people">
        ${d.members.map((m) => html`<li><span>${this.mode.localMock ? SIMULATED_MEMBER : m.name || m.email || m.subject_id}</span>
          <span class="muted">${m.organization_role}</span></li>`)}
      </ul>
      ${d.teams.length ? html`<h3>Teams</h3><ul class="people">
        ${d.teams.map((t) => html`<li><span>${t.name}</span><span class="muted">${t.member_subject_ids.length}</span></li>`)}
      </ul>` : nothing}
    `;
  }

  render() {
    const s = this.snapshot.auth;
    if (!s) {
      return this.snapshot.error
        ? html`<p class="error" role="alert">${this.snapshot.error}</p>`
        : html`<p class="muted">Reading your sign-in…</p>`;
    }
    const local = this.mode.localMock;
    const v = accountView(s, local);
    const busy = this.busy !== '';
    // The simulation signs in at once; the product's sign-in finishes in the browser.
    const signingIn = local ? 'Signing in…' : 'Finish signing in in your browser.';
    const emailFailure = this.failureAt === 'email' ? this.failure : '';
    const actionsFailure = this.failureAt === 'actions' ? this.failure : '';
    return html`
      <div class="identity">
        <div class="avatar ${v.initials ? '' : 'nobody'}" aria-hidden="true">${v.initials || personIcon}</div>
        <div class="who"><strong>${v.title}</strong><span>${v.subtitle}</span></div>
      </div>
      ${s.detail ? html`<p class="detail">${s.detail}</p>` : nothing}
      ${local ? html`<p class="local-member muted" role="note">${LOCAL_MEMBER_NOTE}</p>` : nothing}
      <dl>
        <dt>Status</dt><dd><span class="pill ${v.canSignOut ? 'ok' : 'warn'}">${v.status}</span></dd>
        ${v.canSignOut ? html`
          <dt>Company</dt><dd>${s.organization_name || '—'}</dd>
          <dt>Role</dt><dd>${s.organization_role || '—'}</dd>
          ${s.eligible_company ? html`<dt>Enrolment</dt><dd>${s.eligible_company} can be enrolled</dd>` : nothing}` : nothing}
      </dl>
      ${v.canSignInWithEmail ? html`
        <form class="email" novalidate @submit=${(e: Event) => {
          e.preventDefault();
          void this.act('sign-in', (a) => a.signIn(this.email), signingIn, 'email');
        }}>
          <div class="field">
            <input type="email" aria-label="Work e-mail" placeholder="you@company.com" .value=${this.email}
              aria-invalid=${emailFailure ? 'true' : 'false'} aria-describedby="email-note"
              ?disabled=${busy} @input=${(e: Event) => { this.email = (e.target as HTMLInputElement).value; }} />
            ${emailFailure
              ? html`<span id="email-note" class="error" role="alert">${emailFailure}</span>`
              : local ? html`<span id="email-note" class="hint muted">Any work address signs in the one simulated member.</span>` : nothing}
          </div>
          <button type="submit" class=${local ? 'primary' : ''} ?disabled=${busy || this.email.trim() === ''}>
            ${local ? 'Sign in' : 'Continue with e-mail'}</button>
        </form>` : nothing}
      <div class="actions">
        ${v.canSignIn ? html`<button class=${local ? '' : 'primary'} ?disabled=${busy}
          @click=${() => this.act('sign-in', (a) => a.signIn(), signingIn)}>${local ? 'Use the demo account' : 'Sign in'}</button>` : nothing}
        ${v.canSwitch && !local ? html`<button ?disabled=${busy}
          @click=${() => this.act('switch', (a) => a.switchOrganization(), 'Choose the company in your browser.')}>Switch company</button>` : nothing}
        ${v.canSignOut ? html`<button ?disabled=${busy || this.confirmingSignOut}
          aria-expanded=${this.confirmingSignOut ? 'true' : 'false'}
          @click=${() => this.askSignOut()}>Sign out</button>` : nothing}
        ${this.notice ? html`<span class="muted" role="status">${this.notice}</span>` : nothing}
        ${actionsFailure ? html`<span class="error" role="alert">${actionsFailure}</span>` : nothing}
      </div>
      ${this.confirmingSignOut && v.canSignOut ? this.renderSignOutConfirm() : nothing}
      ${v.canSeeDirectory ? this.renderDirectory() : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-account': TessAccount;
  }
}
