// The timeline of a person or a name in the user's work: when it was first and last seen, one
// bar per month it appears in, a marker where its activity dropped off, and the milestones
// (departures, onboardings, rosters, first and last mentions), best first, each opening its
// receipt (the timeline sends "tess-open-receipt" with the milestone's receipt).

import { consume } from '@lit/context';
import { LitElement, html, nothing, svg } from 'lit';
import { property, state } from 'lit/decorators.js';

import type { EntityTimelineResult, TimelineMilestone } from '../api/contract.gen';
import { searchSentence } from '../api/searchErrors';
import { servicesContext, type Services } from '../api/services';
import { count, monthName, shortDate } from '../format';
import { entityTimelineStyles } from './entity-timeline.styles';

export const TIMELINE_HINT = 'Type a person, a company or any name to see when it appears in your work.';

const KIND_LABELS: Record<string, string> = {
  departure: 'Departure',
  onboarding: 'Onboarding',
  roster: 'Roster',
  mention: 'Mention',
  first_seen: 'First seen',
  last_seen: 'Last seen',
};

export function milestoneKindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export interface MonthBar {
  month: string; // "2024-03"
  count: number;
}

// The months in time order, each with its count.
export function monthBars(counts: Record<string, unknown>): MonthBar[] {
  return Object.entries(counts)
    .filter(([, v]) => typeof v === 'number')
    .map(([month, v]) => ({ month, count: v as number }))
    .sort((a, b) => (a.month < b.month ? -1 : a.month > b.month ? 1 : 0));
}

type Phase = 'idle' | 'loading' | 'done' | 'error';

export class TessEntityTimeline extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property() entity = '';
  @state() private text = '';
  @state() private phase: Phase = 'idle';
  @state() private result?: EntityTimelineResult;
  @state() private error = '';
  private seq = 0;
  private traced = '';

  static styles = entityTimelineStyles;

  protected willUpdate(): void {
    if (this.entity && this.entity !== this.traced) {
      this.traced = this.entity;
      this.text = this.entity;
      void this.load(this.entity);
    }
  }

  private async load(entity: string): Promise<void> {
    if (!this.services || entity.trim() === '') return;
    const mine = ++this.seq;
    this.phase = 'loading';
    try {
      const result = await this.services.api.CheckEntityTimeline({ entity: entity.trim() });
      if (mine !== this.seq) return;
      this.result = result;
      this.error = '';
      this.phase = 'done';
    } catch (err) {
      if (mine !== this.seq) return;
      this.error = searchSentence(err);
      this.phase = 'error';
    }
  }

  private submit(e: Event) {
    e.preventDefault();
    const next = this.text.trim();
    // A milestone opened from the timeline before belongs to that name.
    if (next !== this.traced) {
      this.dispatchEvent(new CustomEvent('tess-entity-changed', { detail: next, bubbles: true, composed: true }));
    }
    this.traced = next;
    this.entity = this.traced;
    void this.load(this.traced);
  }

  private openReceipt(m: TimelineMilestone) {
    this.dispatchEvent(
      new CustomEvent('tess-open-receipt', {
        detail: { doc_id: m.doc_id, chunk_id: m.chunk_id, receipt: m.receipt },
        bubbles: true,
        composed: true,
      }),
    );
  }

  private renderChart(r: EntityTimelineResult) {
    const bars = monthBars(r.monthly_counts);
    if (bars.length === 0) return nothing;
    const W = 600;
    const H = 130; // the bars' baseline
    const T = 16; // room above the bars for the drop-off label
    const top = Math.max(...bars.map((b) => b.count));
    const slot = W / bars.length;
    const width = Math.max(4, Math.min(48, slot * 0.7));
    const drop = r.activity_drop_off ? r.activity_drop_off.slice(0, 7) : '';
    const dropIndex = bars.findIndex((b) => b.month === drop);
    // The marker stands just right of its month's bar, so the bar stays readable.
    const dropX = dropIndex * slot + (slot + width) / 2 + 4;
    return html`<svg class="chart" viewBox="0 0 ${W} ${H + 18}" role="img"
      aria-label="Mentions per month">
      ${bars.map((b, i) => {
        const h = Math.max(2, (b.count / top) * (H - T));
        const x = i * slot + (slot - width) / 2;
        return svg`<rect class="bar" data-month=${b.month} x=${x} y=${H - h} width=${width} height=${h}>
            <title>${monthName(b.month)}: ${count(b.count)}</title></rect>
          <text class="axis" x=${i * slot + slot / 2} y=${H + 13} text-anchor="middle">${monthName(b.month)}</text>`;
      })}
      ${dropIndex >= 0
        ? svg`<g class="dropoff-marker"><line class="dropoff" x1=${dropX} x2=${dropX} y1=${T - 2} y2=${H}>
            <title>Activity dropped off ${shortDate(r.activity_drop_off)}</title></line>
            <text class="axis drop-label" x=${dropX} y=${T - 5} text-anchor="middle">dropped off</text></g>`
        : nothing}
    </svg>`;
  }

  private renderResult(r: EntityTimelineResult) {
    if (r.total_mentions === 0) {
      return html`<p class="message empty">Nothing in your work mentions “${r.entity}”.</p>`;
    }
    return html`
      <dl class="summary">
        <div><dt>First seen</dt><dd class="first-seen">${shortDate(r.first_seen) || '—'}</dd></div>
        <div><dt>Last seen</dt><dd class="last-seen">${shortDate(r.last_seen) || '—'}</dd></div>
        <div><dt>Activity dropped off</dt><dd class="drop-off">${shortDate(r.activity_drop_off) || '—'}</dd></div>
        <div><dt>Documents</dt><dd class="total">${count(r.total_mentions)}</dd></div>
      </dl>
      ${this.renderChart(r)}
      ${r.milestones.length === 0
        ? html`<p class="message">No milestones.</p>`
        : html`<ol class="milestones">${r.milestones.map(
            (m) => html`<li class="milestone" data-kind=${m.kind} data-doc=${m.doc_id} tabindex="0"
              @click=${() => this.openReceipt(m)}
              @keydown=${(e: KeyboardEvent) => { if (e.key === 'Enter') this.openReceipt(m); }}>
              <span class="badge ${m.kind}">${milestoneKindLabel(m.kind)}</span>
              <span class="m-title">${m.title || m.receipt.label}</span>
              <span class="m-date">${shortDate(m.occurred_at)}</span>
              ${m.summary ? html`<span class="m-summary">${m.summary}</span>` : nothing}
              <span class="m-receipt">${m.receipt.label}</span>
            </li>`,
          )}</ol>`}
    `;
  }

  render() {
    return html`
      <form @submit=${this.submit}>
        <input type="search" name="entity" aria-label="Person or name" placeholder="A person, a company or a name"
          .value=${this.text} @input=${(e: Event) => { this.text = (e.target as HTMLInputElement).value; }} />
        <button type="submit" ?disabled=${this.text.trim() === ''}>Show timeline</button>
      </form>
      ${this.phase === 'loading' ? html`<div class="progress" role="progressbar" aria-label="Tracing"></div>` : nothing}
      ${this.phase === 'error'
        ? html`<div class="error" role="alert"><span>${this.error}</span>
            <button @click=${() => void this.load(this.traced)}>Retry</button></div>`
        : this.result
          ? this.renderResult(this.result)
          : html`<p class="message hint">${TIMELINE_HINT}</p>`}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-entity-timeline': TessEntityTimeline;
  }
}
