// The Pilot quality screen: how the pilot's recorded turns and the workflow activity around them
// score, what recurs in them (workflows, tool playbooks, failure signatures), and the behaviour
// policy the pilot runs under, with an editor to apply another and an export of the report.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import {
  chatDojoSentence,
  nothingRecorded,
  percent,
  policyRows,
  scoreParts,
  type ChatDojoPolicy,
  type DistilledReport,
  type DraftEditSummary,
} from '../api/chatDojo';
import { servicesContext, type Services } from '../api/services';
import { count, elapsed, when } from '../format';
import { pilotQualityViewStyles } from './pilot-quality-view.styles';

type Load =
  | { state: 'loading' }
  | { state: 'failed'; error: string }
  | { state: 'ready'; report: DistilledReport; policy: ChatDojoPolicy; traceDir: string };

function policyText(p: ChatDojoPolicy): string {
  return JSON.stringify(p, null, 2);
}

export class TessPilotQuality extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private load: Load = { state: 'loading' };
  @state() private editor = '';
  @state() private policyError = '';
  @state() private policyNotice = '';
  @state() private applying = false;
  @state() private folder = '';
  @state() private exported = '';
  @state() private exportError = '';
  @state() private exporting = false;

  static styles = pilotQualityViewStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.refresh();
  }

  async refresh(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      const [report, policy, traceDir] = await Promise.all([
        api.ChatDojoDistillReport(),
        api.ChatDojoGetPolicy(),
        api.ChatDojoTraceDir(),
      ]);
      if (!report?.scorecard || !policy) throw new Error('');
      // The editor keeps what the user is writing; it follows the policy only when untouched.
      const before = this.load.state === 'ready' ? policyText(this.load.policy) : '';
      if (this.editor === '' || this.editor === before) this.editor = policyText(policy);
      this.load = { state: 'ready', report, policy, traceDir };
    } catch (err) {
      this.load = { state: 'failed', error: chatDojoSentence(err) };
    }
  }

  private async apply(text: string): Promise<void> {
    const api = this.services?.api;
    if (!api || this.load.state !== 'ready') return;
    this.applying = true;
    this.policyError = '';
    this.policyNotice = '';
    try {
      const policy = await api.ChatDojoApplyPolicy(text);
      this.editor = policyText(policy);
      this.load = { ...this.load, policy };
      this.policyNotice = text.trim() === '' ? 'The default policy is in force again.' : 'Policy applied.';
      await this.refresh();
    } catch (err) {
      // The program kept the policy in force; the editor keeps the text so it can be mended.
      this.policyError = chatDojoSentence(err);
    } finally {
      this.applying = false;
    }
  }

  private async exportReport(): Promise<void> {
    const api = this.services?.api;
    if (!api || this.load.state !== 'ready') return;
    this.exporting = true;
    this.exported = '';
    this.exportError = '';
    try {
      this.exported = await api.ChatDojoExportSnapshot(this.load.traceDir ? '' : this.folder);
    } catch (err) {
      this.exportError = chatDojoSentence(err);
    } finally {
      this.exporting = false;
    }
  }

  private renderScore(r: DistilledReport) {
    const s = r.scorecard;
    return html`
      <section class="card score" aria-labelledby="score-h">
        <h2 id="score-h">Composite score</h2>
        <div class="score-line">
          <span class="big" data-testid="composite-score">${s.composite_score}</span><span class="of">of 100</span>
        </div>
        <ul class="parts">
          ${scoreParts(s).map((p) => html`<li>
              <span class="part-label">${p.label}</span>
              <span class="bar" aria-hidden="true"><span style="width:${Math.round(p.value * 100)}%"></span></span>
              <span class="part-points">${p.points} / ${p.weight}</span>
            </li>`)}
        </ul>
        <p class="muted">Computed ${when(s.generated_at)} under ${s.policy_id}@${s.policy_version}.</p>
      </section>
      <section class="card" aria-labelledby="turns-h">
        <h2 id="turns-h">Turns and events</h2>
        <dl class="counts">
          <div><dt>Turns</dt><dd data-testid="total-turns">${count(s.total_turns)}</dd></div>
          <div><dt>Events</dt><dd>${count(s.total_stream_events)}</dd></div>
          <div><dt>First-pass resolution</dt><dd>${percent(s.first_pass_resolution_rate)}</dd></div>
          <div><dt>Grounded</dt><dd>${percent(s.grounded_honesty_rate)}</dd></div>
          <div><dt>Approval</dt><dd>${s.approval_samples ? percent(s.approval_rate) : '—'}</dd></div>
          <div><dt>Median latency</dt><dd>${elapsed(s.median_latency_ms)}</dd></div>
          <div><dt>Median first signal</dt><dd>${s.median_first_signal_ms ? elapsed(s.median_first_signal_ms) : '—'}</dd></div>
          <div><dt>Rewound</dt><dd>${count(s.rewound_turns)}</dd></div>
          <div><dt>Rated up</dt><dd>${count(s.rated_up_turns)}</dd></div>
          <div><dt>Rated down</dt><dd>${count(s.rated_down_turns)}</dd></div>
        </dl>
      </section>
      ${s.draft_edit_summary ? this.renderDrafts(s.draft_edit_summary) : nothing}
    `;
  }

  private renderDrafts(d: DraftEditSummary) {
    return html`<section class="card" aria-labelledby="drafts-h">
      <h2 id="drafts-h">Draft decisions</h2>
      <dl class="counts">
        <div><dt>Decisions</dt><dd>${count(d.total_decisions)}</dd></div>
        <div><dt>Sent</dt><dd>${count(d.sent_total)}</dd></div>
        <div><dt>Sent untouched</dt><dd>${percent(d.zero_edit_send_rate)}</dd></div>
        <div><dt>Light edits or none</dt><dd>${percent(d.low_edit_send_rate)}</dd></div>
        <div><dt>Heavy rewrites</dt><dd>${percent(d.heavy_rewrite_rate)}</dd></div>
        <div><dt>Cut by over 30%</dt><dd>${percent(d.cut_over_30_pct_rate)}</dd></div>
        <div><dt>Placeholders resolved</dt><dd>${count(d.placeholder_resolved_count)}</dd></div>
        <div><dt>Rejected</dt><dd>${count(d.rejected_count)}</dd></div>
        <div><dt>Skipped</dt><dd>${count(d.skipped_count)}</dd></div>
      </dl>
    </section>`;
  }

  private renderTables(r: DistilledReport) {
    const none = html`<p class="muted">None yet.</p>`;
    return html`
      <section class="card wide" aria-labelledby="workflows-h">
        <h2 id="workflows-h">Common workflows</h2>
        ${r.common_workflows.length === 0 ? none : html`<table class="workflows">
          <thead><tr><th>Trigger</th><th>Approval</th><th>Steps</th><th>Sources</th><th class="n">Seen</th><th class="n">Approved</th></tr></thead>
          <tbody>${r.common_workflows.map((w) => html`<tr>
            <td>${w.trigger_kind}</td><td>${w.approval_mode}</td><td><code>${w.step_verbs.join(' → ')}</code></td>
            <td>${w.source_kinds.join(', ') || '—'}</td><td class="n">${count(w.observed_count)}</td>
            <td class="n">${w.approved_count + w.rejected_count ? percent(w.approval_rate) : '—'}</td></tr>`)}</tbody>
        </table>`}
      </section>
      <section class="card wide" aria-labelledby="playbooks-h">
        <h2 id="playbooks-h">Action playbooks</h2>
        ${r.action_playbooks.length === 0 ? none : html`<table class="playbooks">
          <thead><tr><th>Tool calls</th><th>Artifacts</th><th class="n">Turns</th><th class="n">First pass</th><th class="n">Median latency</th></tr></thead>
          <tbody>${r.action_playbooks.map((p) => html`<tr>
            <td><code>${p.sequence.join(' → ')}</code></td><td>${p.artifact_kinds?.join(', ') || '—'}</td>
            <td class="n">${count(p.count)}</td><td class="n">${percent(p.first_pass_success_rate)}</td>
            <td class="n">${elapsed(p.median_latency_ms)}</td></tr>`)}</tbody>
        </table>`}
      </section>
      <section class="card wide" aria-labelledby="failures-h">
        <h2 id="failures-h">Failure signatures</h2>
        ${r.failure_signatures.length === 0 ? none : html`<table class="failures">
          <thead><tr><th>Failure</th><th>Led there</th><th class="n">Count</th></tr></thead>
          <tbody>${r.failure_signatures.map((f) => html`<tr>
            <td><code>${f.kind}</code></td><td>${f.tool_sequence ? html`<code>${f.tool_sequence.join(' → ')}</code>` : '—'}</td>
            <td class="n">${count(f.count)}</td></tr>`)}</tbody>
        </table>`}
      </section>
    `;
  }

  private renderPolicy(policy: ChatDojoPolicy) {
    return html`<section class="card wide" aria-labelledby="policy-h">
      <h2 id="policy-h">Behaviour policy</h2>
      <dl class="policy">
        ${policyRows(policy).map((row) => html`<dt>${row.label}</dt><dd data-row=${row.label}>${row.value}</dd>`)}
      </dl>
      <label class="editor-label" for="policy-json">Policy as JSON</label>
      <textarea id="policy-json" spellcheck="false" .value=${this.editor}
        @input=${(e: Event) => (this.editor = (e.target as HTMLTextAreaElement).value)}></textarea>
      ${this.policyError ? html`<p class="error" role="alert" data-testid="policy-error">${this.policyError}</p>` : nothing}
      <div class="actions">
        <button class="primary apply" ?disabled=${this.applying} @click=${() => this.apply(this.editor)}>Apply</button>
        <button class="restore" ?disabled=${this.applying} @click=${() => this.apply('')}>Restore default</button>
        ${this.policyNotice ? html`<span class="muted" role="status">${this.policyNotice}</span>` : nothing}
      </div>
    </section>`;
  }

  private renderExport(traceDir: string) {
    return html`<section class="card wide" aria-labelledby="export-h">
      <h2 id="export-h">Distilled report</h2>
      ${traceDir
        ? html`<p class="muted">Written as distilled_report.json into the trace folder <code>${traceDir}</code>.</p>`
        : html`<p class="muted">Tracing is off. Name a folder for distilled_report.json.</p>
            <label class="editor-label" for="export-folder">Folder</label>
            <input id="export-folder" type="text" .value=${this.folder} placeholder="/home/you/Reports"
              @input=${(e: Event) => (this.folder = (e.target as HTMLInputElement).value)} />`}
      <div class="actions">
        <button class="export" ?disabled=${this.exporting} @click=${() => this.exportReport()}>Export report</button>
        ${this.exported ? html`<span role="status" data-testid="export-path">Written to <code>${this.exported}</code></span>` : nothing}
      </div>
      ${this.exportError ? html`<p class="error" role="alert">${this.exportError}</p>` : nothing}
    </section>`;
  }

  render() {
    const l = this.load;
    if (l.state === 'loading') return html`<div class="skeleton"></div><div class="skeleton"></div>`;
    if (l.state === 'failed') {
      return html`<p class="error" role="alert">${l.error}</p>
        <div class="actions"><button @click=${() => this.refresh()}>Retry</button></div>`;
    }
    const empty = nothingRecorded(l.report.scorecard);
    return html`
      <div class="toolbar"><button class="refresh" @click=${() => this.refresh()}>Refresh</button></div>
      <div class="grid">
        ${empty
          ? html`<div class="empty wide" data-testid="empty">
              <p>Nothing recorded yet. Ask the pilot something and come back.</p>
            </div>`
          : html`${this.renderScore(l.report)}${this.renderTables(l.report)}`}
        ${this.renderPolicy(l.policy)} ${this.renderExport(l.traceDir)}
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-pilot-quality': TessPilotQuality;
  }
}
