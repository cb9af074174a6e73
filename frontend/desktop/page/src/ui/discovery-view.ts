// The Discovery screen: what a discovery run reads before any run, the stepped progress of the
// run this page started, and the brief it made: the work profile, the proposals grouped by kind
// with their receipts, draft previews and workflows, what was noticed, the workspace and the
// items waiting for approval.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import {
  engineSentence,
  groupProposals,
  PAIN_GOAL_LIMIT,
  type DiscoveryBrief,
  type EngineProgress,
  type EngineSnapshot,
  type WorkProposal,
} from '../api/engineStore';
import { servicesContext, type Services } from '../api/services';
import { count, elapsed, joinParts, when } from '../format';
import { discoveryViewStyles } from './discovery-view.styles';
import { hasTourSample, tourReasonLine } from './discovery-tour';

const STEPS: Array<[stage: string, label: string]> = [
  ['files', 'Files'],
  ['schemas', 'Spreadsheets & notes'],
  ['messages', 'Messages'],
  ['synthesizing', 'Proposals'],
  ['ready', 'Ready'],
];

function stepState(current: string, stage: string): 'done' | 'current' | 'todo' {
  const at = STEPS.findIndex(([s]) => s === current);
  const mine = STEPS.findIndex(([s]) => s === stage);
  if (current === 'ready') return 'done';
  if (mine < at) return 'done';
  return mine === at ? 'current' : 'todo';
}

// A blocking question still open keeps the workflow a draft.
function isDraft(p: WorkProposal): boolean {
  return (p.spec?.open_slots ?? []).some((s) => s.blocking && s.status === 'open');
}

// The engine's cadence words as a person says them; an unknown one is shown as it came.
const CADENCE_WORDS: Record<string, string> = {
  daily: 'Daily',
  weekdays: 'Every weekday',
  weekly: 'Weekly',
  biweekly: 'Every two weeks',
  monthly: 'Monthly',
  bimonthly: 'Every two months',
  quarterly: 'Quarterly',
  yearly: 'Yearly',
  recurring: 'Recurring',
  on_meeting_end: 'After each meeting',
  on_change: 'When the file changes',
  live: 'Live',
  // A workbook in use without a schedule of its own.
  active: 'In active use',
  continuous: 'As messages arrive',
};

export function cadenceWords(cadence: string | undefined): string {
  if (!cadence) return '';
  return CADENCE_WORDS[cadence] ?? cadence.replace(/_/g, ' ');
}

export class TessDiscovery extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private engine: EngineSnapshot = { running: false, stalled: false, error: '' };
  // The goal being typed; the engine store keeps it while another screen is shown.
  @state() private goal = '';
  @state() private defaults: string[] = [];
  @state() private granted: string[] = [];
  @state() private foldersError = '';
  @state() private touring = false;
  private off?: () => void;

  static styles = discoveryViewStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.goal = this.services?.engine.draftGoal ?? '';
    this.off = this.services?.engine.subscribe((s) => (this.engine = s));
    void this.readFolders();
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private async readFolders(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      const [defaults, inventory] = await Promise.all([api.LocalFSDefaultRoots(), api.LocalFSGetInventory()]);
      this.granted = inventory?.roots ?? [];
      this.defaults = (defaults ?? []).filter((d) => !this.granted.includes(d));
      this.foldersError = '';
    } catch (err) {
      this.foldersError = engineSentence(err);
    }
  }

  private typeGoal(text: string): void {
    this.goal = text;
    if (this.services) this.services.engine.draftGoal = text;
  }

  private discover(): void {
    void this.services?.engine.start(this.goal);
  }

  private renderForm(first: boolean) {
    const busy = this.engine.running && !this.engine.stalled;
    return html`<section class="card wide" aria-labelledby="goal-h">
      <h2 id="goal-h">${first ? 'Discover your recurring work' : 'Discover again'}</h2>
      ${first ? this.renderReads() : nothing}
      <label for="pain-goal">What work would you like help with?</label>
      <input id="pain-goal" type="text" maxlength=${PAIN_GOAL_LIMIT} .value=${this.goal}
        placeholder="For example: chasing overdue purchase orders"
        @input=${(e: Event) => this.typeGoal((e.target as HTMLInputElement).value)} />
      <div class="actions">
        ${first && !this.engine.running
          ? html`<button class="primary discover" ?disabled=${busy} @click=${() => this.discover()}>Discover my work</button>`
          : html`<button class="primary run-again" ?disabled=${busy} @click=${() => this.discover()}>Run again</button>`}
      </div>
      ${this.engine.error ? html`<p class="error" role="alert" data-testid="engine-error">${this.engine.error}</p>` : nothing}
    </section>`;
  }

  private renderReads() {
    const folders = [...this.granted, ...this.defaults];
    return html`<p>Discovery reads these folders on this computer, with the mail, meetings and chats you have connected. It sends nothing anywhere.</p>
      ${this.foldersError
        ? html`<p class="error" role="alert">${this.foldersError}</p>`
        : folders.length === 0
          ? html`<p class="muted" data-testid="no-folders">No work folders were found. Add one on the Folders screen.</p>`
          : html`<ul class="folders" data-testid="read-folders">
              ${this.granted.map((f) => html`<li>${f} <span class="meta">(granted)</span></li>`)}
              ${this.defaults.map((f) => html`<li>${f} <span class="meta">(default work folder)</span></li>`)}
            </ul>`}`;
  }

  private renderProgress(p: EngineProgress) {
    return html`<section class="card wide" aria-labelledby="run-h" data-testid="run">
      <h2 id="run-h">${p.done ? 'Discovery finished' : 'Discovering your work'}</h2>
      <ol class="steps" aria-label="Steps">
        ${STEPS.map(([stage, label]) => html`<li data-stage=${stage} data-state=${stepState(p.stage, stage)}
            aria-current=${p.stage === stage ? 'step' : 'false'}>${label}</li>`)}
      </ol>
      <p data-testid="run-detail">${p.detail}</p>
      <dl class="counts">
        <div><dt>Files</dt><dd>${count(p.files_scanned)}</dd></div>
        <div><dt>Threads</dt><dd>${count(p.threads_analyzed)}</dd></div>
        <div><dt>Proposals</dt><dd>${count(p.proposals_found)}</dd></div>
        <div><dt>Elapsed</dt><dd>${elapsed(p.elapsed_ms)}</dd></div>
      </dl>
      ${this.engine.stalled
        ? html`<p class="muted" role="status" data-testid="stalled">Nothing has been heard from this run for a minute.</p>`
        : nothing}
      ${!p.done ? html`<div class="actions"><button class="run-again" @click=${() => this.discover()}>Run again</button></div>` : nothing}
    </section>`;
  }

  private renderProfile(b: DiscoveryBrief) {
    const p = b.profile;
    return html`<section class="card wide" aria-labelledby="profile-h" data-testid="profile">
      <h2 id="profile-h">${p.role_label || 'Your work'}</h2>
      <p>${p.summary}</p>
      ${p.top_tools.length ? html`<p class="meta">Tools: ${p.top_tools.join(', ')}</p>` : nothing}
      <dl class="counts">
        <div><dt>Recurring files</dt><dd>${count(p.recurring_files_count)}</dd></div>
        <div><dt>Threads</dt><dd>${count(p.threads_analyzed)}</dd></div>
        <div><dt>Meetings</dt><dd>${count(p.meetings_analyzed ?? 0)}</dd></div>
      </dl>
      ${p.generated_by_llm && p.model ? html`<p class="meta">Written with ${p.model}.</p>` : nothing}
      <p class="meta">Ready ${when(b.ready_at)}.</p>
    </section>`;
  }

  private renderProposal(p: WorkProposal) {
    const spec = p.spec;
    return html`<details class="proposal" data-testid="proposal" data-id=${p.id}>
      <summary>
        <h3>${p.title}${isDraft(p) ? html`<span class="badge" data-testid="draft-badge">Draft</span>` : nothing}</h3>
        <div class="meta" data-testid="cadence">${cadenceWords(p.cadence)}</div>
        <p>${p.summary}</p>
        <p class="meta">${p.why_spotted}</p>
        ${p.metrics?.length
          ? html`<ul class="metrics">${p.metrics.map((m) => html`<li><strong>${m.value}</strong> ${m.label}</li>`)}</ul>`
          : nothing}
      </summary>
      <h3>Receipts</h3>
      <ul class="plain" data-testid="receipts">
        ${p.receipts.map((r) => html`<li><strong>${r.title}</strong> <span class="meta">${r.location}</span>${r.detail ? html` — ${r.detail}` : nothing}</li>`)}
      </ul>
      ${p.draft_preview ? html`<h3>Draft preview</h3><p class="draft" data-testid="draft-preview">${p.draft_preview}</p>` : nothing}
      ${spec
        ? html`<h3>Workflow</h3>
            <p><span class="meta">Trigger:</span> ${spec.known.trigger_summary}</p>
            <ol class="plain">${spec.known.steps.map((s) => html`<li>${s.summary}</li>`)}</ol>
            <p><span class="meta">Approval:</span> ${spec.known.approval_mode}</p>
            ${spec.open_slots.length
              ? html`<h3>Open questions</h3>
                  <ul class="plain">${spec.open_slots.map((s) => html`<li>${s.question}
                    ${s.default_value ? html`<span class="meta slot-detail">Default: ${s.default_value}</span>` : nothing}
                    ${s.options?.length ? html`<span class="meta slot-detail">Options: ${s.options.join(', ')}</span>` : nothing}</li>`)}</ul>`
              : nothing}`
        : nothing}
    </details>`;
  }

  private renderGroup(title: string, list: WorkProposal[], testid: string) {
    if (list.length === 0) return nothing;
    return html`<section class="card wide" aria-label=${title} data-testid=${testid}>
      <h2>${title}</h2>${list.map((p) => this.renderProposal(p))}
    </section>`;
  }

  private renderTour(b: DiscoveryBrief) {
    const tour = b.tour_personalization;
    if (!hasTourSample(tour) && !tourReasonLine(tour?.abstention_reason)) return nothing;
    return html`<section class="card wide" aria-label="Tour" data-testid="tour-section">
      ${this.touring
        ? html`<tess-discovery-tour .tour=${tour}></tess-discovery-tour>`
        : html`<div class="actions"><button class="primary" data-testid="see-tour"
            @click=${() => (this.touring = true)}>See it on your work</button></div>`}
    </section>`;
  }

  private renderBrief(b: DiscoveryBrief) {
    const groups = groupProposals(b.proposals);
    const company = b.company_harness;
    return html`
      ${this.renderProfile(b)}
      ${this.renderTour(b)}
      ${b.proposals.length === 0
        ? html`<div class="empty wide" data-testid="no-proposals">
            <p>Nothing recurring found yet.</p>
            <p class="muted">Add the folder where your trackers and reports live, connect your mail or chat, or say above what work you would like help with, then run discovery again.</p>
          </div>`
        : html`${this.renderGroup('Recurring tasks', groups.recurring, 'recurring')}
            ${this.renderGroup('Live dashboards', groups.dashboards, 'dashboards')}
            ${this.renderGroup('Reply watches', groups.replies, 'replies')}`}
      ${b.signals?.length
        ? html`<section class="card wide" aria-labelledby="noticed-h">
            <h2 id="noticed-h">What we noticed</h2>
            ${b.signals.map((s) => html`<blockquote>“${s.verbatim_quote}”</blockquote>
              <p class="meta">${joinParts([s.provider || s.source_kind, s.title, when(s.timestamp)])}</p>`)}
          </section>`
        : nothing}
      ${company
        ? html`<section class="card" aria-labelledby="workspace-h">
            <h2 id="workspace-h">Your workspace</h2>
            ${company.local_repos?.length ? html`<h3>Repositories</h3><ul class="plain">${company.local_repos.map((r) => html`<li>${r.name}</li>`)}</ul>` : nothing}
            ${company.team_roles?.length ? html`<h3>Teammates</h3><ul class="plain">${company.team_roles.map((t) => html`<li>${t.person} <span class="meta">${t.role_guess}</span></li>`)}</ul>` : nothing}
            ${company.active_tools?.length ? html`<h3>Tools</h3><p>${company.active_tools.join(', ')}</p>` : nothing}
          </section>`
        : nothing}
      ${b.inbox_approval_items?.length
        ? html`<section class="card" aria-labelledby="approval-h">
            <h2 id="approval-h">Waiting for your approval</h2>
            <ul class="plain">${b.inbox_approval_items.map((i) => html`<li><strong>${i.title}</strong>
              <p class="draft">${i.scope_or_draft}</p></li>`)}</ul>
          </section>`
        : nothing}
    `;
  }

  render() {
    const e = this.engine;
    const brief = e.brief;
    const first = !e.running && !e.progress && (!brief || brief.run_id === '');
    return html`<div class="grid">
      ${this.renderForm(first)}
      ${e.progress && (e.running || e.progress.done) ? this.renderProgress(e.progress) : nothing}
      ${brief && brief.run_id !== '' && !e.running ? this.renderBrief(brief) : nothing}
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-discovery': TessDiscovery;
  }
}
