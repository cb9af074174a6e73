// The Connected sources panel of the settings: per connected service its provider, how fresh
// it is (a status pill and the last live sync), how far its history has been read (a progress
// bar over the backfill depth), what it has delivered, and when and why it retries. It follows
// the ingest store, which reads GetIngestFreshness and then each "localingest:freshness".

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { IngestSnapshot, SourceFreshness } from '../api/ingestStore';
import { servicesContext, type Services } from '../api/services';
import { count, plural, when } from '../format';
import { connectedSourcesStyles } from './connected-sources.styles';

export const EMPTY_SOURCES =
  'No connected sources. Files in your granted folders and harvested mail, meetings and chats are indexed directly.';

const statusLabels: Record<string, string> = {
  synced: 'Synced',
  backfilling: 'Backfilling',
  paused: 'Paused',
  rate_limited: 'Rate limited',
  error: 'Error',
};

const providerNames: Record<string, string> = {
  gmail: 'Gmail',
  outlook: 'Outlook',
  gdrive: 'Google Drive',
  onedrive: 'OneDrive',
  slack: 'Slack',
  teams: 'Microsoft Teams',
  zoom: 'Zoom',
};

export function providerLabel(provider: string): string {
  const known = providerNames[provider.trim().toLowerCase()];
  if (known) return known;
  const p = provider.trim();
  return p ? p.charAt(0).toUpperCase() + p.slice(1) : 'Unknown provider';
}

export function statusLabel(status: string): string {
  return statusLabels[status] ?? status;
}

// The percentage the bar states: whole numbers, except the 99.9 a backfill shows just short of
// complete (only a finished history shows 100).
export function shownProgress(pct: number): number {
  if (pct >= 100) return 100;
  if (pct > 99) return Math.floor(pct * 10) / 10;
  return Math.max(0, Math.floor(pct));
}

export function progressText(pct: number): string {
  return `${shownProgress(pct)}%`;
}

export class TessConnectedSources extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: IngestSnapshot = { error: '' };
  private off?: () => void;

  static styles = connectedSourcesStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.ingest.subscribe((snapshot) => {
      this.snapshot = snapshot;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private renderSource(s: SourceFreshness) {
    const pct = Math.max(0, Math.min(100, s.backfill_progress_pct));
    const counts: Array<[string, number]> = [
      ['Documents', s.total_docs],
      ['Attachments', s.total_attachments],
      ['Edits', s.superseded_count],
      ['Deletions', s.tombstone_count],
      ['Filtered', s.filtered_count],
    ];
    return html`
      <li data-source=${s.source_id}>
        <div class="head">
          <span class="provider">${providerLabel(s.provider)}</span>
          <span class="source-id">${s.source_id}</span>
          <span class="pill ${s.status}">${statusLabel(s.status)}</span>
        </div>
        <div class="progress">
          <div
            class="bar"
            role="progressbar"
            aria-label="History read for ${s.source_id}"
            aria-valuemin="0"
            aria-valuemax="100"
            aria-valuenow=${shownProgress(pct)}
          >
            <div class="fill" style="width: ${pct}%"></div>
          </div>
          <span class="label">${progressText(pct)} of ${plural(s.backfill_depth_years, 'year')}</span>
        </div>
        <dl class="counts">
          ${counts.map(([label, n]) => html`<div><dt>${label}</dt><dd>${count(n)}</dd></div>`)}
        </dl>
        <div class="meta">
          <span class="last-sync">Last live sync: ${when(s.last_live_sync_at) || 'not yet'}</span>
          ${when(s.next_retry_at) ? html`<span class="next-retry">Next retry: ${when(s.next_retry_at)}</span>` : nothing}
        </div>
        ${s.last_error ? html`<p class="last-error" role="note">${s.last_error}</p>` : nothing}
      </li>
    `;
  }

  private renderSummary(sources: readonly SourceFreshness[]) {
    const f = this.snapshot.freshness!;
    const parts = [plural(sources.length, 'source')];
    if (f.backfilling) parts.push(`${f.backfilling} backfilling`);
    if (f.rate_limited) parts.push(`${f.rate_limited} rate limited`);
    if (f.errored) parts.push(`${f.errored} with errors`);
    if (f.paused) parts.push(`${f.paused} paused`);
    return html`<p class="summary">${parts.join(' · ')}</p>`;
  }

  render() {
    const { freshness, error } = this.snapshot;
    if (!freshness) {
      if (error) return html`<p class="error" role="alert">${error}</p>`;
      return html`<div class="skeleton"></div><div class="skeleton"></div>`;
    }
    const sources = freshness.sources ?? [];
    return html`
      ${error ? html`<p class="error" role="alert">${error}</p>` : nothing}
      ${sources.length === 0
        ? html`<div class="empty">
            <span class="icon" aria-hidden="true">
              <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"
                stroke-linecap="round" stroke-linejoin="round">
                <path d="M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71" />
                <path d="M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71" />
              </svg>
            </span>
            <p class="empty-text">${EMPTY_SOURCES}</p>
          </div>`
        : html`${this.renderSummary(sources)}
            <ul>
              ${sources.map((s) => this.renderSource(s))}
            </ul>`}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-connected-sources': TessConnectedSources;
  }
}
