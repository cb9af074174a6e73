// The terminal transcripts of one run: the sessions its steps used, with their step labels, the
// number and size of their stored parts and whether the transcript is complete; the chosen one
// in a monospace viewer (its last 2 MiB, said so when cut) and Save… to keep it whole as a text
// file.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import {
  formatBytes,
  isTerminalError,
  type TerminalRunTranscripts,
  type TerminalTranscriptSession,
  type TerminalTranscriptText,
} from '../api/terminal';
import { runTranscriptsStyles } from './run-transcripts.styles';

export const SHOWING_LAST = 'Showing the last 2 MiB';
export const NO_SESSIONS = 'This run used no terminal session with a transcript.';

function failure(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class TessRunTranscripts extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: 'run-id' }) runId = '';
  @state() private listing?: TerminalRunTranscripts;
  @state() private chosen = '';
  @state() private shown?: TerminalTranscriptText;
  @state() private error = '';
  @state() private saveNote = '';
  private generation = 0;

  static styles = runTranscriptsStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  // Reads the run's sessions again (parts arrive while a session runs).
  refresh(): Promise<void> {
    return this.load();
  }

  protected updated(changed: Map<string, unknown>): void {
    if (changed.has('runId') && changed.get('runId') !== undefined) void this.load();
  }

  private async load(): Promise<void> {
    const api = this.services?.api;
    const generation = ++this.generation;
    this.listing = undefined;
    this.shown = undefined;
    this.chosen = '';
    this.error = '';
    if (!api || !this.runId) return;
    try {
      const out = await api.TerminalRunTranscripts({ run_id: this.runId });
      if (generation !== this.generation) return;
      if (isTerminalError(out)) {
        this.error = out.error.message;
        return;
      }
      this.listing = out;
    } catch (err) {
      if (generation === this.generation) this.error = failure(err);
    }
  }

  private async open(s: TerminalTranscriptSession): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const generation = this.generation;
    this.chosen = s.session_id;
    this.shown = undefined;
    this.saveNote = '';
    try {
      const out = await api.TerminalTranscriptText({ run_id: this.runId, session_id: s.session_id });
      if (generation !== this.generation || this.chosen !== s.session_id) return;
      if (isTerminalError(out)) {
        this.error = out.error.message;
        return;
      }
      this.error = '';
      this.shown = out;
    } catch (err) {
      this.error = failure(err);
    }
  }

  private async save(): Promise<void> {
    const api = this.services?.api;
    if (!api || !this.chosen) return;
    this.saveNote = '';
    try {
      const saved = await api.TerminalSaveTranscript({ run_id: this.runId, session_id: this.chosen });
      this.saveNote = saved ? 'Saved.' : '';
    } catch (err) {
      this.saveNote = failure(err);
    }
  }

  private renderSession(s: TerminalTranscriptSession) {
    return html`<li data-session=${s.session_id} aria-current=${this.chosen === s.session_id ? 'true' : 'false'}>
      <button class="session" @click=${() => void this.open(s)}>
        <span class="steps">${s.steps.join(', ')}</span>
        <span class="meta parts">${s.parts} ${s.parts === 1 ? 'part' : 'parts'}, ${formatBytes(s.bytes)}</span>
        <span class="badge ${s.complete ? 'complete' : 'incomplete'}">${s.complete ? 'Complete' : 'Incomplete'}</span>
      </button>
    </li>`;
  }

  render() {
    const l = this.listing;
    return html`
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${l
        ? l.sessions.length === 0
          ? html`<p class="empty-text">${NO_SESSIONS}</p>`
          : html`<ul class="sessions">${l.sessions.map((s) => this.renderSession(s))}</ul>`
        : this.error
          ? nothing
          : html`<div class="skeleton"></div>`}
      ${this.shown
        ? html`<div class="viewer">
            <div class="viewer-bar">
              ${this.shown.truncated ? html`<span class="meta cut">${SHOWING_LAST}</span>` : nothing}
              <button class="save" @click=${() => void this.save()}>Save…</button>
              ${this.saveNote ? html`<span class="meta save-note">${this.saveNote}</span>` : nothing}
            </div>
            <pre class="transcript">${this.shown.text}</pre>
          </div>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-run-transcripts': TessRunTranscripts;
  }
}
