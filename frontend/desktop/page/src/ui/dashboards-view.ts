// The Live dashboards screen: the pinned spreadsheets beside the chosen one's dashboard (KPI
// cards, up to two charts, the table preview with the changed cells marked and a list of what
// changed). Every save of a pinned file replaces the dashboard in place; a failed read shows a
// banner above the last good version.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { LocalFilesState } from '../api/localfsStore';
import type { DashboardSnapshot, KPICard } from '../api/localfsTypes';
import { servicesContext, type Services } from '../api/services';
import { baseName, count, plural, when } from '../format';
import { chartSvg } from './charts';
import { sheetIcon } from './icons';
import { dashboardsViewStyles } from './dashboards-view.styles';

export const NO_PINS = 'No live dashboards yet. Pin a spreadsheet in Folders, from a search or a suggestion, and it shows here and follows every save.';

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

  private renderKpi(k: KPICard) {
    return html`<div class="kpi" data-kpi=${k.id} title=${k.formula_hint ?? ''}>
      <div class="label">${k.label}</div>
      <div class="value">${k.value}</div>
      ${k.formatted_delta || k.trend
        ? html`<div class="delta ${k.trend ?? 'flat'}">${trendArrow[k.trend ?? ''] ?? ''} ${k.formatted_delta ?? ''}</div>`
        : nothing}
      <div class="ref">${k.cell_ref}</div>
    </div>`;
  }

  private renderDashboard(path: string) {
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
    const series = (snap.series ?? []).slice(0, 2);
    const headers = snap.table.headers ?? [];
    const rows = snap.table.rows ?? [];
    const marked = changedCells(snap, s.previous[path]);
    const numeric = (rows[0] ?? []).map(isNumber);
    const changes = snap.changed_cells ?? [];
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
          <button class="open" @click=${() => this.store.open(path)}>Open in its app</button>
          <button class="unpin" @click=${() => this.store.unpin(path)}>Unpin</button>
        </div>
      </div>
      ${banner}
      ${kpis.length > 0 ? html`<div class="kpis">${kpis.map((k) => this.renderKpi(k))}</div>` : nothing}
      ${series.length > 0
        ? html`<div class="charts">
            ${series.map((c) => html`<section class="card chart-card" data-series=${c.id}><h3>${c.title}</h3>${chartSvg(c)}
              <p class="chart-foot">${pointsLine(c.values?.length ?? 0, c.source_range)}</p></section>`)}
          </div>`
        : nothing}
      ${changes.length > 0
        ? html`<section class="card" aria-labelledby="changes-h">
            <h2 id="changes-h">What changed</h2>
            <ul class="changes">
              ${changes.map(
                (c) => html`<li><code>${c.cell_ref}</code><span>${c.label}</span>
                  <span class="old">${c.old_value || 'empty'}</span>→<strong>${c.new_value || 'empty'}</strong></li>`,
              )}
            </ul>
          </section>`
        : nothing}
      <section class="card" aria-labelledby="table-h">
        <h2 id="table-h">${snap.table.sheet || snap.sheet_name}</h2>
        ${headers.length === 0 && rows.length === 0
          ? html`<p class="muted">This sheet has no cells.</p>`
          : html`<div class="table-wrap"><table>
              <thead><tr>${headers.map((h, c) => html`<th class=${numeric[c] ? 'num' : ''}>${h}</th>`)}</tr></thead>
              <tbody>
                ${rows.map(
                  (row, r) => html`<tr>${(row ?? []).map(
                    (cell, c) => html`<td class="${isNumber(cell) ? 'num' : ''} ${marked.has(`${r}:${c}`) ? 'changed' : ''}">${cell}</td>`,
                  )}</tr>`,
                )}
              </tbody>
            </table></div>
            <p class="table-foot rows-line">${rowsLine(snap.table.total_rows, rows.length, snap.table.truncated)}</p>`}
      </section>
    `;
  }

  render() {
    const s = this.s;
    if (!s) return nothing;
    if (s.pinned.length === 0) {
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
    const selected = s.pinned.includes(s.selected) ? s.selected : s.pinned[0];
    return html`<div class="layout">
      <nav aria-label="Pinned spreadsheets">
        <ul class="pins">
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
        </ul>
      </nav>
      <div class="dashboard" data-path=${selected}>
        ${s.notice && s.noticeIsError ? html`<div class="notice error" role="alert"><span>${s.notice}</span>
          <button class="link" @click=${() => this.store.dismissNotice()}>Dismiss</button></div>` : nothing}
        ${this.renderDashboard(selected)}
      </div>
    </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-dashboards': TessDashboards;
  }
}
