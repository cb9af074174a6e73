// The live terminal of one run step: the step's screen drawn as a terminal (its colours, bold,
// inverse, underline and the cursor) with a status line (state, exit code, incomplete output),
// or the reason in words while the step shows nothing. While the session runs the panel asks
// again from the last cursor, each call waiting up to a second for new output; before the step
// has a session here it looks again every few seconds.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import {
  isTerminalError,
  reasonSentence,
  screenRow,
  type TerminalActivity,
  type TerminalScreen,
} from '../api/terminal';
import { runTerminalPanelStyles } from './run-terminal-panel.styles';

export const WAIT_MS = 1000;
export const LOOK_AGAIN_MS = 3000;

function running(a: TerminalActivity): boolean {
  const s = a.session?.state;
  return s === 'running' || s === 'starting';
}

export function statusLine(a: TerminalActivity): string {
  const s = a.session;
  if (!s) return '';
  const parts = [s.state.charAt(0).toUpperCase() + s.state.slice(1)];
  if (s.exit_code !== null && s.exit_code !== undefined) parts.push(`exit code ${s.exit_code}`);
  if (s.output_incomplete) parts.push('output incomplete');
  return parts.join(' · ');
}

export class TessRunTerminalPanel extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: 'run-id' }) runId = '';
  @property({ attribute: 'step-id' }) stepId = '';
  @state() private activity?: TerminalActivity;
  @state() private screen?: TerminalScreen;
  @state() private error = '';
  private cursor = 0;
  private generation = 0;
  private timer?: ReturnType<typeof setTimeout>;

  static styles = runTerminalPanelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.restart();
  }

  disconnectedCallback(): void {
    this.stop();
    super.disconnectedCallback();
  }

  protected updated(changed: Map<string, unknown>): void {
    if ((changed.has('runId') && changed.get('runId') !== undefined) ||
        (changed.has('stepId') && changed.get('stepId') !== undefined)) {
      this.restart();
    }
  }

  private stop(): void {
    this.generation++;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private restart(): void {
    this.stop();
    this.cursor = 0;
    this.activity = undefined;
    this.screen = undefined;
    this.error = '';
    if (this.runId && this.stepId) void this.poll(this.generation);
  }

  private async poll(generation: number): Promise<void> {
    const api = this.services?.api;
    if (!api || generation !== this.generation) return;
    let answer: unknown;
    try {
      answer = await api.TerminalTaskActivity({
        run_id: this.runId,
        step_id: this.stepId,
        cursor: this.cursor,
        wait_ms: WAIT_MS,
      });
    } catch (err) {
      if (generation !== this.generation) return;
      this.error = err instanceof Error ? err.message : String(err);
      return;
    }
    if (generation !== this.generation) return;
    if (isTerminalError(answer)) {
      this.error = answer.error.message;
      return;
    }
    if (!answer || typeof answer !== 'object') return;
    const a = answer as TerminalActivity;
    this.error = '';
    this.activity = a;
    if (a.screen) this.screen = a.screen;
    if (a.available && a.next_cursor !== undefined) this.cursor = a.next_cursor;
    if (a.session && running(a) && a.available) {
      void this.poll(generation);
    } else if (!a.session) {
      this.timer = setTimeout(() => void this.poll(generation), LOOK_AGAIN_MS);
    }
  }

  private renderScreen(screen: TerminalScreen) {
    const rows = [];
    for (let r = 0; r < screen.rows; r++) {
      rows.push(
        html`<div class="row">${screenRow(screen, r).map((p) => {
          const classes = [p.bold ? 'bold' : '', p.dim ? 'dim' : '', p.underline ? 'underline' : '',
            p.inverse ? 'inverse' : '', p.cursor ? 'cursor' : ''].filter(Boolean).join(' ');
          const fg = p.inverse ? p.background || 'var(--terminal-bg)' : p.foreground;
          const bg = p.inverse ? p.foreground || 'var(--terminal-fg)' : p.background;
          const style = `${fg ? `color:${fg};` : ''}${bg ? `background:${bg};` : ''}`;
          return classes || style ? html`<span class=${classes} style=${style}>${p.text}</span>` : p.text;
        })}</div>`,
      );
    }
    return html`<div class="screen" role="img" aria-label="Terminal screen">${rows}</div>`;
  }

  render() {
    const a = this.activity;
    const reason = a?.reason ? reasonSentence(a.reason) : '';
    return html`
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.screen ? this.renderScreen(this.screen) : nothing}
      ${reason ? html`<p class="reason">${reason}</p>` : nothing}
      ${a?.session ? html`<p class="status">${statusLine(a)}</p>` : nothing}
      ${!a && !this.error ? html`<div class="skeleton"></div>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-run-terminal-panel': TessRunTerminalPanel;
  }
}
