// The Live dashboards screen: the pinned spreadsheets and the dashboards the pilot made in chat
// beside the chosen one's dashboard (KPI cards, charts, the table preview with the changed cells
// marked, a list of what changed and, for the pilot's, its takeaways). Every save of a watched
// file replaces the dashboard in place; a failed read shows a banner above the last good version.
// A pilot dashboard says where its figures come from and whether they follow their sources.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { PilotDashboardCallout, PilotDashboardSourceBinding } from '../api/contract.gen';
import { followsSaves, type LocalFilesState, type PilotDashboard } from '../api/localfsStore';
import type { ChartSeries, DashboardSnapshot, KPICard } from '../api/localfsTypes';
import { servicesContext, type Services } from '../api/services';
import { baseName, clockTime, count, joinParts, plural, when } from '../format';
import { chartKind, chartKindByCount, chartSvg, type ChartKind } from './charts';
import { sheetIcon, sourceKindIcon } from './icons';
import { dashboardsViewStyles } from './dashboards-view.styles';

export const NO_PINS = 'No live dashboards yet. Pin a spreadsheet in Folders, from a search or a suggestion, and it shows here and follows every save.';
export const NOTHING_YET = 'Nothing to show yet. Ask the pilot to add figures.';

export type Badge = 'Live' | 'Refreshes on change' | 'Snapshot';

// How a pilot dashboard keeps up with its sources.
export function badgeOf(d: PilotDashboard, pinned: readonly string[]): Badge {
  if (followsSaves(d, pinned)) return 'Live';
  if (d.refresh_mode === 'llm_extract_on_change') return 'Refreshes on change';
  return 'Snapshot';
}

const badgeHints: Record<Badge, string> = {
  Live: 'Follows every save of its file.',
  'Refreshes on change': 'The pilot reads its sources again when they change.',
  Snapshot: 'Made from what the pilot had at the time; it does not change by itself.',
};

const badgeClass: Record<Badge, string> = { Live: 'live', 'Refreshes on change': 'on-change', Snapshot: 'snapshot' };

// A source binding's refresh mode in words; '' when it names none.
export function refreshWords(mode: string | undefined): string {
  if (mode === 'deterministic_local') return 'updates on every save';
  if (mode === 'llm_extract_on_change') return 'read again by the pilot when it changes';
  return '';
}

// "Sheet1!B2 · forecast.csv": where a card's figure was read.
export function kpiSource(k: KPICard): string {
  return joinParts([k.cell_ref, k.source_file]);
}

const tones = new Set(['positive', 'warning', 'danger', 'teal', 'neutral']);

export function toneOf(tone: string): string {
  return tones.has(tone) ? tone : 'neutral';
}

// A pilot dashboard with no figure and no takeaway.
export function isEmptyDashboard(d: PilotDashboard): boolean {
  const snap = d.snapshot;
  return (snap.kpis ?? []).length === 0 && (snap.series ?? []).length === 0 &&
    (snap.table.rows ?? []).length === 0 && d.callouts.length === 0;
}

// "Updated 14:05 · version 2".
export function updatedLine(snap: DashboardSnapshot): string {
  const at = clockTime(snap.updated_at);
  return at ? `Updated ${at} · version ${snap.version}` : `Version ${snap.version}`;
}

// "50 of 1,240 rows" when the preview is cut, else "12 rows".
export function rowsLine(total: number, shown: number, truncated: boolean): string {
  if (truncated || shown < total) return `${count(shown)} of ${count(total)} rows`;
  return plural(total, 'row');
}

// Which preview cells differ from the version before: "row:col" keys, and whole rows that are new.
export function changedCells(now: DashboardSnapshot, before?: DashboardSnapshot): Set<string> {
  const out = new Set<string>();
  if (!before) return out;
  const rows = now.table.rows ?? [];
  const old = before.table.rows ?? [];
  rows.forEach((row, r) => {
    const prev = old[r];
    (row ?? []).forEach((cell, c) => {
      if (!prev || (prev[c] ?? '') !== cell) out.add(`${r}:${c}`);
    });
  });
  return out;
}

// "25 points from S!A2:D26": which rows the chart draws, so a long sheet's cut is never silent.
export function pointsLine(points: number, range: string): string {
  const n = plural(points, 'point');
  return range ? `${n} from ${range}` : n;
}

function folderOf(path: string): string {
  const i = path.lastIndexOf('/');
  return i > 0 ? path.slice(0, i) : path;
}

function isNumber(cell: string): boolean {
  return /^[-+(]?[$€£¥]?\s?[\d,]*\.?\d+\s?[%kKmMbB)]?$/.test(cell.trim());
}

const trendArrow: Record<string, string> = { up: '▲', down: '▼', flat: '■' };
const trendWords: Record<string, string> = { up: 'up', down: 'down', flat: 'no change' };

// The cited sources worth a chip: not the one the source label already names.
function chipsOf(d: PilotDashboard): string[] {
  const label = d.source_label.trim().toLowerCase();
  return d.sources.filter((x) => x.trim().toLowerCase() !== label);
}

export class TessDashboards extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private s?: LocalFilesState;
  private off?: () => void;

  static styles = dashboardsViewStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.localFiles.subscribe((s) => {
      this.s = s;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private get store() {
    return this.services!.localFiles;
  }

  // A flat trend without a delta says nothing, so it gets no line.
  private renderKpi(k: KPICard) {
    const trend = k.trend ?? 'flat';
    const source = kpiSource(k);
    return html`<div class="kpi" data-testid="kpi" data-kpi=${k.id} title=${k.formula_hint ?? ''}>
      <div class="label">${k.label}</div>
      <div class="value" data-testid="kpi-value">${k.value}</div>
      ${k.formatted_delta || trend === 'up' || trend === 'down'
        ? html`<div class="delta ${trend}" data-testid="kpi-delta" aria-label=${joinParts([trendWords[trend], k.formatted_delta])}
            >${trendArrow[k.trend ?? ''] ?? ''} ${k.formatted_delta ?? ''}</div>`
        : nothing}
      ${source ? html`<div class="ref" data-testid="kpi-source">${source}</div>` : nothing}
    </div>`;
  }

  private renderCharts(series: readonly ChartSeries[], kindOf: (c: ChartSeries) => ChartKind) {
    if (series.length === 0) return nothing;
    return html`<div class="charts">
      ${series.map(
        (c) => html`<section class="card chart-card" data-testid="chart" data-series=${c.id}>
          <h3>${c.title}</h3>
          ${c.value_label ? html`<p class="axis-label axis-y">${c.value_label}</p>` : nothing}
          ${chartSvg(c, kindOf(c))}
          ${c.category_label ? html`<p class="axis-label axis-x">${c.category_label}</p>` : nothing}
          <p class="chart-foot">${pointsLine(c.values?.length ?? 0, c.source_range)}</p>
        </section>`,
      )}
    </div>`;
  }

  private renderChanges(snap: DashboardSnapshot) {
    const changes = snap.changed_cells ?? [];
    if (changes.length === 0) return nothing;
    return html`<section class="card" aria-labelledby="changes-h">
      <h2 id="changes-h">What changed</h2>
      <ul class="changes">
        ${changes.map(
          (c) => html`<li><code>${c.cell_ref}</code><span>${c.label}</span>
            <span class="old">${c.old_value || 'empty'}</span>→<strong>${c.new_value || 'empty'}</strong></li>`,
        )}
      </ul>
    </section>`;
  }

  // A pinned sheet always shows its table, saying so when it is empty; a pilot dashboard only
  // when the pilot gave it one.
  private renderTable(snap: DashboardSnapshot, before: DashboardSnapshot | undefined, always: boolean) {
    const headers = snap.table.headers ?? [];
    const rows = snap.table.rows ?? [];
    if (!always && headers.length === 0 && rows.length === 0) return nothing;
    const marked = changedCells(snap, before);
    const numeric = (rows[0] ?? []).map(isNumber);
    return html`<section class="card" aria-labelledby="table-h" data-testid="dashboard-table">
      <h2 id="table-h">${snap.table.sheet || snap.sheet_name || 'Table'}</h2>
      ${headers.length === 0 && rows.length === 0
        ? html`<p class="muted">This sheet has no cells.</p>`
        : html`<div class="table-wrap"><table>
            ${headers.length > 0
              ? html`<thead><tr>${headers.map((h, c) => html`<th class=${numeric[c] ? 'num' : ''}>${h}</th>`)}</tr></thead>`
              : nothing}
            <tbody>
              ${rows.map(
                (row, r) => html`<tr>${(row ?? []).map(
                  (cell, c) => html`<td class="${isNumber(cell) ? 'num' : ''} ${marked.has(`${r}:${c}`) ? 'changed' : ''}">${cell}</td>`,
                )}</tr>`,
              )}
            </tbody>
          </table></div>
          <p class="table-foot rows-line" data-testid="rows-line">${rowsLine(snap.table.total_rows, rows.length, snap.table.truncated)}</p>`}
    </section>`;
  }

  private renderCallouts(callouts: readonly PilotDashboardCallout[]) {
    if (callouts.length === 0) return nothing;
    return html`<section class="callouts" aria-label="Takeaways">
      ${callouts.map(
        (c) => html`<article class="callout" data-testid="callout" data-tone=${toneOf(c.tone)}>
          ${c.title ? html`<h3>${c.title}</h3>` : nothing}
          ${c.body ? html`<p class="callout-body">${c.body}</p>` : nothing}
          ${c.source ? html`<p class="callout-source">${c.source}</p>` : nothing}
        </article>`,
      )}
    </section>`;
  }

  private renderBinding(b: PilotDashboardSourceBinding) {
    const how = refreshWords(b.refresh_mode);
    return html`<li class="binding" data-testid="source-binding" title=${b.locator ?? ''}>
      ${sourceKindIcon(b.kind)}<span class="binding-label">${b.label}</span>${how ? html` <span class="how">· ${how}</span>` : nothing}
    </li>`;
  }

  private renderPilot(d: PilotDashboard) {
    const s = this.s!;
    const snap = d.snapshot;
    const badge = badgeOf(d, s.pinned);
    const chips = chipsOf(d);
    const failure = d.file_path ? s.watchErrors[d.file_path] : undefined;
    return html`
      <div class="dash-head pilot-head">
        <div class="head-text">
          <h2 class="title" data-testid="dashboard-title">${d.title || 'Untitled dashboard'}</h2>
          ${d.subtitle ? html`<p class="subtitle" data-testid="dashboard-subtitle">${d.subtitle}</p>` : nothing}
          <div class="provenance" data-testid="dashboard-provenance">
            <span class="source" data-source-kind=${d.source_kind}>${sourceKindIcon(d.source_kind)}<span class="source-label">${d.source_label}</span></span>
            ${chips.length > 0
              ? html`<ul class="chips" aria-label="Sources">${chips.map((c) => html`<li class="chip" data-testid="source-chip">${c}</li>`)}</ul>`
              : nothing}
          </div>
          ${d.source_bindings.length > 0
            ? html`<ul class="bindings" aria-label="Where the figures come from">${d.source_bindings.map((b) => this.renderBinding(b))}</ul>`
            : nothing}
        </div>
        <div class="head-side">
          <span class="badge ${badgeClass[badge]}" data-testid="dashboard-badge" title=${badgeHints[badge]}>${badge}</span>
          <span class="updated-line" data-testid="dashboard-updated">${updatedLine(snap)}</span>
          ${d.file_path ? html`<button class="open" @click=${() => this.store.open(d.file_path)}>Open in its app</button>` : nothing}
        </div>
      </div>
      ${failure
        ? html`<div class="notice error watch-error" role="alert"><span>${failure} Showing the last good version.</span></div>`
        : nothing}
      ${isEmptyDashboard(d)
        ? html`<section class="card"><div class="empty">
            <span class="icon" aria-hidden="true">${sourceKindIcon(d.source_kind)}</span>
            <p class="empty-text" data-testid="dashboard-empty">${NOTHING_YET}</p>
          </div></section>`
        : html`
          ${(snap.kpis ?? []).length > 0 ? html`<div class="kpis">${(snap.kpis ?? []).map((k) => this.renderKpi(k))}</div>` : nothing}
          ${this.renderCallouts(d.callouts)}
          ${this.renderCharts(snap.series ?? [], (c) => chartKindByCount(c.categories ?? []))}
          ${this.renderChanges(snap)}
          ${this.renderTable(snap, d.previous, false)}`}
    `;
  }

  private renderPin(path: string) {
    const s = this.s!;
    const snap = s.snapshots[path];
    const failure = s.watchErrors[path];
    const banner = failure
      ? html`<div class="notice error watch-error" role="alert">
          <span>${failure}${snap ? ' Showing the last good version.' : ''}</span></div>`
      : nothing;
    if (!snap) {
      // A pin that could not be read (after a restart, the file moved or paused) can still go.
      return html`<div class="dash-head">
          <div><h2 class="file-name">${baseName(path)}</h2><div class="meta">${folderOf(path)}</div></div>
          <div class="buttons"><button class="unpin" @click=${() => this.store.unpin(path)}>Unpin</button></div>
        </div>
        ${banner}${failure ? nothing : html`<div class="skeleton"></div><div class="skeleton"></div>`}`;
    }
    const kpis = snap.kpis ?? [];
    const updated = when(snap.updated_at);
    return html`
      <div class="dash-head">
        <div>
          <h2 class="file-name">${snap.file_name || baseName(path)}</h2>
          <div class="meta">
            Sheet <strong class="sheet">${snap.sheet_name}</strong>
            ${updated ? html` · updated <span class="updated">${updated}</span>` : nothing}
            · version <span class="version">${snap.version}</span>
          </div>
        </div>
        <div class="buttons">
          ${failure ? nothing : html`<span class="badge live" data-testid="dashboard-badge" title=${badgeHints.Live}>Live</span>`}
          <button class="open" @click=${() => this.store.open(path)}>Open in its app</button>
          <button class="unpin" @click=${() => this.store.unpin(path)}>Unpin</button>
        </div>
      </div>
      ${banner}
      ${kpis.length > 0 ? html`<div class="kpis">${kpis.map((k) => this.renderKpi(k))}</div>` : nothing}
      ${this.renderCharts((snap.series ?? []).slice(0, 2), (c) => chartKind(c.categories ?? []))}
      ${this.renderChanges(snap)}
      ${this.renderTable(snap, s.previous[path], true)}
    `;
  }

  private renderPins(selected: string) {
    const s = this.s!;
    if (s.pinned.length === 0) {
      return html`<p class="nav-hint">Pin a spreadsheet in <a href="#folders">Folders</a> to follow its saves here.</p>`;
    }
    return html`<ul class="pins">
      ${s.pinned.map(
        (p) => html`<li>
          <button data-pin=${p} aria-current=${p === selected ? 'true' : 'false'} @click=${() => this.store.select(p)}>
            <span class="dot ${s.watchErrors[p] ? 'failed' : ''}" aria-hidden="true"></span>
            <span class="name">${s.snapshots[p]?.file_name || baseName(p)}</span>
            <span class="pill ${s.watchErrors[p] ? 'failed' : 'live'}">${s.watchErrors[p] ? 'Error' : 'Live'}</span>
            <span class="folder">${folderOf(p)}</span>
          </button>
        </li>`,
      )}
    </ul>`;
  }

  private renderMadeInChat(shown: PilotDashboard | undefined) {
    const s = this.s!;
    return html`<ul class="made" data-testid="made-in-chat">
      ${s.pilotDashboards.map(
        (d) => html`<li>
          <button data-dashboard=${d.id} data-testid="made-in-chat-item" aria-current=${d === shown ? 'true' : 'false'}
            @click=${() => this.store.selectPilot(d.id)}>
            ${sourceKindIcon(d.source_kind)}
            <span class="name">${d.title || 'Untitled dashboard'}</span>
            <span class="folder">${joinParts([badgeOf(d, s.pinned), d.source_label])}</span>
          </button>
        </li>`,
      )}
    </ul>`;
  }

  render() {
    const s = this.s;
    if (!s) return nothing;
    const pilots = s.pilotDashboards;
    if (s.pinned.length === 0 && pilots.length === 0) {
      return html`<div class="stack">
        ${s.notice && s.noticeIsError ? html`<div class="notice error" role="alert"><span>${s.notice}</span></div>` : nothing}
        <section class="card">
          <div class="empty">
            <span class="icon" aria-hidden="true">${sheetIcon}</span>
            <div>
              <p class="empty-text">${NO_PINS}</p>
              <div class="actions"><a class="go-folders" href="#folders"><button class="primary">Go to Folders</button></a></div>
            </div>
          </div>
        </section>
      </div>`;
    }
    const shown = pilots.find((d) => d.id === s.selectedPilot) ?? (s.pinned.length === 0 ? pilots[0] : undefined);
    const selected = shown ? '' : s.pinned.includes(s.selected) ? s.selected : s.pinned[0];
    return html`<div class="layout">
      <nav aria-label="Dashboards">
        ${pilots.length > 0
          ? html`<h3 class="nav-title">Made in chat</h3>${this.renderMadeInChat(shown)}<h3 class="nav-title">Pinned spreadsheets</h3>`
          : nothing}
        ${this.renderPins(selected)}
      </nav>
      <div class="dashboard" data-testid="dashboard-view" data-path=${shown ? shown.file_path : selected}
        data-dashboard=${shown ? shown.id : nothing}>
        ${s.notice && s.noticeIsError ? html`<div class="notice error" role="alert"><span>${s.notice}</span>
          <button class="link" @click=${() => this.store.dismissNotice()}>Dismiss</button></div>` : nothing}
        ${shown ? this.renderPilot(shown) : this.renderPin(selected)}
      </div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-dashboards': TessDashboards;
  }
}
