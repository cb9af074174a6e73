// Settings › Terminal: whether this computer is connected as a terminal source for the
// company's agents, connecting it through a consent dialog, disconnecting it behind a
// confirmation (with Retry while the backend has not confirmed the revocation), the account's
// sources, a registration of an earlier consent still to revoke, and an unconfirmed clean-up of
// local sessions. Until the run screens host them, a run is opened here by its identifier to
// show its transcripts and a step's live terminal.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import {
  CLEANUP_WARNING,
  isTerminalError,
  terminalErrorMessage,
  type ListedTerminalSource,
  type TerminalLocalStatus,
  type TerminalRevocation,
} from '../api/terminal';
import { terminalScreenStyles } from './terminal-screen.styles';

export const WHAT_CONNECTING_MEANS =
  'Connecting lets your company’s agents run commands in terminal sessions on this computer, as you, when a task needs them. Nothing runs here until you connect, and you can disconnect at any time.';
export const CONNECT_LABEL = 'Connect this computer…';
export const STAY_CONNECTED = 'Stay connected after Tessaron restarts (scheduled work)';
export const LET_WATCH = 'Let agents watch sessions: screens, files and transcripts';
export const ALLOW_COMMANDS = 'I allow my company’s agents to run commands on this computer';

function failure(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class TessTerminalScreen extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private status?: TerminalLocalStatus;
  @state() private sources: ListedTerminalSource[] = [];
  @state() private error = '';
  @state() private listError = '';
  @state() private dialog = false;
  @state() private label = '';
  @state() private allowScheduled = false;
  @state() private allowObservation = false;
  @state() private allowCommands = false;
  @state() private busy = false;
  @state() private confirmingDisconnect = false;
  @state() private unconfirmed?: TerminalRevocation;
  @state() private runInput = '';
  @state() private stepInput = '';
  @state() private openRun = '';
  @state() private openStep = '';

  static styles = terminalScreenStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.refresh();
  }

  async refresh(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      const status = await api.TerminalLocalStatus();
      if (isTerminalError(status)) {
        this.error = status.error.message;
        this.status = undefined;
      } else {
        this.error = '';
        this.status = status;
      }
    } catch (err) {
      this.error = failure(err);
    }
    try {
      const list = (await api.TerminalSource({ action: 'list' })) as { sources?: ListedTerminalSource[] };
      this.listError = terminalErrorMessage(list);
      this.sources = this.listError ? [] : (list.sources ?? []);
    } catch (err) {
      this.listError = failure(err);
    }
  }

  private openDialog(): void {
    this.label = this.status?.host_name ?? '';
    this.allowScheduled = false;
    this.allowObservation = false;
    this.allowCommands = false;
    this.dialog = true;
  }

  private async connect(e: Event): Promise<void> {
    e.preventDefault();
    const api = this.services?.api;
    if (!api || !this.allowCommands) return;
    this.busy = true;
    try {
      const out = await api.TerminalSource({
        action: 'connect',
        confirm_local_execution: true,
        allow_scheduled: this.allowScheduled,
        allow_observation: this.allowObservation,
        label: this.label.trim(),
      });
      const message = terminalErrorMessage(out);
      if (message) {
        this.error = message;
      } else {
        this.dialog = false;
        this.error = '';
      }
    } catch (err) {
      this.error = failure(err);
    } finally {
      this.busy = false;
    }
    await this.refresh();
  }

  private async revoke(sourceID: string): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.busy = true;
    try {
      const request: { action: string; source_id?: string } = { action: 'revoke' };
      if (sourceID) request.source_id = sourceID;
      const out = await api.TerminalSource(request);
      const message = terminalErrorMessage(out);
      if (message) {
        this.error = message;
      } else {
        const revocation = out as TerminalRevocation;
        this.unconfirmed = revocation.backend_revocation === 'confirmed' ? undefined : { ...revocation, source_id: revocation.source_id || sourceID };
        this.error = '';
      }
      this.confirmingDisconnect = false;
    } catch (err) {
      this.error = failure(err);
    } finally {
      this.busy = false;
    }
    await this.refresh();
  }

  private openRunByID(e: Event): void {
    e.preventDefault();
    const run = this.runInput.trim();
    // Opening the run shown again reads its transcripts afresh.
    if (run && run === this.openRun) void this.renderRoot.querySelector('tess-run-transcripts')?.refresh();
    this.openRun = run;
    this.openStep = this.stepInput.trim();
  }

  private renderNotConnected(s: TerminalLocalStatus) {
    return html`<div class="not-connected">
      <p class="explain">${WHAT_CONNECTING_MEANS}</p>
      ${s.pending_revoke_source_id
        ? html`<div class="pending">
            <p>
              This computer is still registered at your company from an earlier consent
              (<code>${s.pending_revoke_source_id}</code>).
            </p>
            <button class="revoke-pending" ?disabled=${this.busy}
              @click=${() => void this.revoke(s.pending_revoke_source_id ?? '')}>Revoke now</button>
          </div>`
        : nothing}
      ${this.dialog ? this.renderDialog() : html`<button class="primary connect-open" @click=${() => this.openDialog()}>${CONNECT_LABEL}</button>`}
    </div>`;
  }

  private renderDialog() {
    return html`<form class="dialog" role="dialog" aria-label="Connect this computer" @submit=${(e: Event) => void this.connect(e)}>
      <label class="field">Label
        <input class="label-input" .value=${this.label}
          @input=${(e: Event) => (this.label = (e.target as HTMLInputElement).value)} />
      </label>
      <label class="check"><input type="checkbox" class="allow-scheduled" .checked=${this.allowScheduled}
        @change=${(e: Event) => (this.allowScheduled = (e.target as HTMLInputElement).checked)} /> ${STAY_CONNECTED}</label>
      <label class="check"><input type="checkbox" class="allow-observation" .checked=${this.allowObservation}
        @change=${(e: Event) => (this.allowObservation = (e.target as HTMLInputElement).checked)} /> ${LET_WATCH}</label>
      <label class="check required"><input type="checkbox" class="allow-commands" required .checked=${this.allowCommands}
        @change=${(e: Event) => (this.allowCommands = (e.target as HTMLInputElement).checked)} /> ${ALLOW_COMMANDS}</label>
      <div class="actions">
        <button class="primary connect" type="submit" ?disabled=${!this.allowCommands || this.busy}>Connect</button>
        <button class="cancel" type="button" @click=${() => (this.dialog = false)}>Cancel</button>
      </div>
    </form>`;
  }

  private renderConnected(s: TerminalLocalStatus) {
    const src = s.source ?? {};
    const permissions = [
      'Runs commands',
      src.allow_scheduled ? 'Stays connected for scheduled work' : '',
      src.allow_observation ? 'Agents may watch sessions' : '',
    ].filter(Boolean);
    return html`<div class="connected">
      <p class="state-line"><span class="badge on">Connected</span> <span class="source-label">${src.label || 'This computer'}</span></p>
      <p class="meta permissions">${permissions.join(' · ')}</p>
      <p class="meta os-user">Runs as ${s.os_username || 'the current user'}</p>
      ${this.confirmingDisconnect
        ? html`<p class="confirm">Disconnect this computer? Agents will no longer run commands here.</p>
            <button class="primary confirm-disconnect" ?disabled=${this.busy} @click=${() => void this.revoke(src.id ?? '')}>Disconnect</button>
            <button class="cancel-disconnect" @click=${() => (this.confirmingDisconnect = false)}>Cancel</button>`
        : html`<button class="disconnect" @click=${() => (this.confirmingDisconnect = true)}>Disconnect</button>`}
    </div>`;
  }

  private renderSources() {
    if (this.listError) return html`<p class="meta list-error">${this.listError}</p>`;
    if (this.sources.length === 0) return nothing;
    return html`<h3>Your company’s sources</h3>
      <ul class="sources">
        ${this.sources.map((s) => html`<li data-source=${s.id ?? ''}>
          <span class="name">${s.label || s.id}</span> <span class="state">${s.state ?? 'unknown'}</span>
        </li>`)}
      </ul>`;
  }

  private renderRun() {
    return html`<div class="run">
      <h3>Open a run</h3>
      <form @submit=${(e: Event) => this.openRunByID(e)}>
        <input class="run-input" placeholder="Run identifier" aria-label="Run identifier" .value=${this.runInput}
          @input=${(e: Event) => (this.runInput = (e.target as HTMLInputElement).value)} />
        <input class="step-input" placeholder="Step (optional)" aria-label="Step" .value=${this.stepInput}
          @input=${(e: Event) => (this.stepInput = (e.target as HTMLInputElement).value)} />
        <button class="open-run" type="submit">Open</button>
      </form>
      ${this.openRun && this.openStep
        ? html`<tess-run-terminal-panel run-id=${this.openRun} step-id=${this.openStep}></tess-run-terminal-panel>`
        : nothing}
      ${this.openRun ? html`<tess-run-transcripts run-id=${this.openRun}></tess-run-transcripts>` : nothing}
    </div>`;
  }

  render() {
    const s = this.status;
    return html`
      <h2>Terminal</h2>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${s?.local_cleanup_unknown ? html`<p class="warning cleanup" role="alert">${CLEANUP_WARNING}</p>` : nothing}
      ${this.unconfirmed
        ? html`<div class="unconfirmed">
            <p>Your company has not confirmed that this computer’s access was revoked.</p>
            <button class="retry" ?disabled=${this.busy} @click=${() => void this.revoke(this.unconfirmed?.source_id ?? '')}>Retry</button>
          </div>`
        : nothing}
      ${s ? (s.connected ? this.renderConnected(s) : this.renderNotConnected(s)) : this.error ? nothing : html`<div class="skeleton"></div>`}
      ${this.renderSources()}
      ${this.renderRun()}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-terminal-screen': TessTerminalScreen;
  }
}
