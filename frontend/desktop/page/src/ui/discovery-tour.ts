// The tour of a discovery brief: four cards that show, on the user's own work, a reply prepared
// in the inbox, a task becoming recurring, a live spreadsheet summary and a huddle follow-up.
// It shows what the brief's tour holds and nothing else; a missing sample is skipped, and a
// missing reply is explained in a short line. Nothing here sends anything.

import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import type {
  TourHuddleSample,
  TourInboxSample,
  TourPersonalization,
  TourSpreadsheetSample,
  TourTaskSample,
} from '../api/contract.gen';
import { joinParts } from '../format';
import { discoveryTourStyles } from './discovery-tour.styles';

const REASONS: Record<string, string> = {
  no_connected_work_threads: 'No connected work threads yet. Connect mail or chat to see a reply drafted from your own threads.',
  no_high_effort_automatable_candidate: 'None of your threads needed a prepared reply.',
};

export function tourReasonLine(reason: string | undefined): string {
  if (!reason) return '';
  return REASONS[reason] ?? '';
}

// Up to two initials of a name, for the huddle's faces.
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter((w) => w.length > 0);
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0]!.toUpperCase())
    .join('');
}

export function hasTourSample(tour: TourPersonalization | undefined): boolean {
  return !!(tour && (tour.inbox || tour.task || tour.spreadsheet || tour.huddle));
}

export class TessDiscoveryTour extends LitElement {
  @property({ attribute: false }) tour?: TourPersonalization;
  // How long each step of the recurring task takes to tick; tests set it to 0.
  @property({ attribute: false }) stepDelayMs = 700;
  @state() private shorter = false;
  @state() private detail = false;
  @state() private recurring = false;
  @state() private ticked = 0;
  @state() private example = false;
  private tickTimer?: ReturnType<typeof setTimeout>;

  static styles = discoveryTourStyles;

  disconnectedCallback(): void {
    if (this.tickTimer) clearTimeout(this.tickTimer);
    this.tickTimer = undefined;
    super.disconnectedCallback();
  }

  private toggleShorter(): void {
    this.shorter = !this.shorter;
    if (this.shorter) this.detail = false;
  }

  private toggleDetail(): void {
    this.detail = !this.detail;
    if (this.detail) this.shorter = false;
  }

  private makeRecurring(): void {
    this.recurring = true;
    this.ticked = 0;
    this.tick();
  }

  private tick(): void {
    const total = this.tour?.task?.steps.length ?? 0;
    if (this.ticked >= total) return;
    this.tickTimer = setTimeout(() => {
      this.ticked += 1;
      this.tick();
    }, this.stepDelayMs);
  }

  private renderInbox(s: TourInboxSample) {
    const draft = this.shorter ? s.shorter_draft : this.detail ? s.detail_draft : s.default_draft;
    return html`<section class="card" aria-labelledby="tour-inbox-h" data-testid="tour-inbox">
      <h2 id="tour-inbox-h">A reply, prepared</h2>
      <ul class="inbox" aria-label="Inbox">
        <li class="chosen" data-testid="tour-thread">${s.recipient} — ${s.subject}${s.is_retrospective
          ? html`<span class="tag" data-testid="tour-followup-tag">follow-up</span>`
          : nothing}</li>
        ${(s.noise_subjects ?? []).map((n) => html`<li>${n}</li>`)}
      </ul>
      <p class="draft" data-testid="tour-draft">${draft}</p>
      <div class="toggles">
        <button aria-pressed=${this.shorter ? 'true' : 'false'} data-testid="tour-shorter"
          @click=${() => this.toggleShorter()}>Shorter</button>
        ${s.detail_chip
          ? html`<button aria-pressed=${this.detail ? 'true' : 'false'} data-testid="tour-detail"
              @click=${() => this.toggleDetail()}>${s.detail_chip}</button>`
          : nothing}
      </div>
      ${s.effort_summary ? html`<p class="meta" data-testid="tour-effort">${s.effort_summary}</p>` : nothing}
      ${s.source_receipts?.length
        ? html`<div class="chips" aria-label="Sources">${s.source_receipts.map((r) => html`<span class="chip">${r}</span>`)}</div>`
        : nothing}
      <p class="note">Nothing is sent without your approval.</p>
    </section>`;
  }

  private renderTask(t: TourTaskSample) {
    return html`<section class="card" aria-labelledby="tour-task-h" data-testid="tour-task">
      <h2 id="tour-task-h">A task, made recurring</h2>
      <p class="request" data-testid="tour-request">${t.one_off_prompt}</p>
      ${this.recurring
        ? html`<h3 data-testid="tour-recurring-title">${t.recurring_title}</h3>
            <p class="meta">${joinParts([t.cadence_label, t.source_label])}</p>
            <ol class="steps" data-testid="tour-steps">
              ${t.steps.map((s, i) => html`<li data-done=${i < this.ticked ? 'true' : 'false'}>${s}</li>`)}
            </ol>
            ${this.ticked >= t.steps.length ? html`<p data-testid="tour-outcome">${t.outcome_line}</p>` : nothing}`
        : html`<div class="toggles"><button data-testid="tour-make-recurring" @click=${() => this.makeRecurring()}>Make it recurring</button></div>`}
    </section>`;
  }

  private renderSpreadsheet(s: TourSpreadsheetSample) {
    const preview = s.preview_kpis ?? [];
    const showing = this.example && preview.length > 0 ? preview : s.kpis;
    const labels = s.chart_labels ?? [];
    const values = s.chart_values ?? [];
    return html`<section class="card" aria-labelledby="tour-sheet-h" data-testid="tour-sheet">
      <h2 id="tour-sheet-h">${s.title}</h2>
      <p class="meta">${s.file_name}</p>
      <div class="tiles">
        ${showing.map((k, i) => html`<div class="tile" data-testid="tour-kpi"
            data-changed=${this.example && k.value !== s.kpis[i]?.value ? 'true' : 'false'}>
            <strong>${k.value}</strong><span class="meta">${k.label}</span></div>`)}
      </div>
      ${this.example ? html`<p class="note" data-testid="tour-example-note">Example update — not your real figures.</p>` : nothing}
      ${labels.length && labels.length === values.length
        ? html`<div class="bars" role="img" aria-label="Chart">
            ${labels.map((l, i) => html`<div class="bar"><span style="height:${values[i]}%"></span>${l}</div>`)}
          </div>`
        : nothing}
      ${s.sample_headers?.length && s.sample_rows?.length
        ? html`<table data-testid="tour-table">
            <thead><tr>${s.sample_headers.map((h) => html`<th>${h}</th>`)}</tr></thead>
            <tbody>${s.sample_rows.map((r) => html`<tr>${r.map((c) => html`<td>${c}</td>`)}</tr>`)}</tbody>
          </table>`
        : nothing}
      ${preview.length
        ? html`<div class="toggles"><button aria-pressed=${this.example ? 'true' : 'false'} data-testid="tour-example"
            @click=${() => (this.example = !this.example)}>Show an example update</button></div>`
        : nothing}
    </section>`;
  }

  private renderHuddle(h: TourHuddleSample) {
    return html`<section class="card" aria-labelledby="tour-huddle-h" data-testid="tour-huddle">
      <h2 id="tour-huddle-h">A huddle follow-up</h2>
      <div class="initials" aria-label=${h.teammates.join(', ')}>
        ${h.teammates.map((t) => html`<span title=${t}>${initials(t)}</span>`)}
      </div>
      <blockquote data-testid="tour-topic">“${h.topic_quote}”</blockquote>
      <p data-testid="tour-followup">${h.followup_action}</p>
    </section>`;
  }

  render() {
    const t = this.tour;
    if (!t) return nothing;
    const reason = !t.inbox ? tourReasonLine(t.abstention_reason) : '';
    return html`<div class="tour" data-testid="tour">
      ${t.inbox ? this.renderInbox(t.inbox) : nothing}
      ${t.task ? this.renderTask(t.task) : nothing}
      ${t.spreadsheet ? this.renderSpreadsheet(t.spreadsheet) : nothing}
      ${t.huddle ? this.renderHuddle(t.huddle) : nothing}
    </div>
    ${reason ? html`<p class="meta" role="status" data-testid="tour-reason">${reason}</p>` : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-discovery-tour': TessDiscoveryTour;
  }
}
