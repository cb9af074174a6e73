// The Live dashboards screen's styles: the lists of pinned spreadsheets and of the dashboards made
// in chat, a pilot dashboard's header with its provenance, the KPI cards, the charts, the
// takeaways by tone and the table preview with its changed cells.

import { css } from 'lit';

import { chartStyles } from './charts';
import { localStyles } from './local-styles';
import { dangerSoft, tealInk, tealSoft, warnEdge } from './style-tokens';

export const dashboardsViewStyles = [
  localStyles,
  chartStyles,
  css`
    .layout {
      display: grid;
      grid-template-columns: minmax(200px, 260px) minmax(0, 1fr);
      gap: 20px;
      align-items: start;
      max-width: 1280px;
    }
    .pins,
    .made {
      list-style: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 4px;
    }
    .made {
      margin-bottom: 8px;
    }
    nav .nav-title {
      margin: 4px 10px 6px;
    }
    .nav-hint {
      margin: 0 10px;
      font-size: 12.5px;
      color: var(--text-muted);
    }
    .nav-hint a {
      color: var(--accent);
    }
    .made button .ico {
      color: var(--accent);
    }
    .pins button,
    .made button {
      width: 100%;
      text-align: left;
      border: 1px solid transparent;
      background: none;
      display: grid;
      grid-template-columns: auto 1fr auto;
      gap: 2px 8px;
      align-items: center;
      padding: 8px 10px;
    }
    .made button {
      grid-template-columns: auto 1fr;
    }
    .pins button[aria-current='true'],
    .made button[aria-current='true'] {
      background: var(--surface);
      border-color: var(--border);
      box-shadow: var(--shadow);
    }
    .pins .name,
    .made .name {
      font-weight: 550;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .pins .folder,
    .made .folder {
      grid-column: 2 / 4;
      font-weight: 400;
      color: var(--text-muted);
      font-size: 12px;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    span.dot {
      width: 8px;
      height: 8px;
      border-radius: 50%;
      background: var(--accent);
    }
    span.dot.failed {
      background: var(--danger);
    }
    .dashboard {
      display: grid;
      gap: 16px;
      min-width: 0;
    }
    /* A narrow window puts the pinned files in a row above the dashboard, so the dashboard keeps
       the width its cards and charts need. */
    @media (max-width: 1180px) {
      .layout {
        grid-template-columns: minmax(0, 1fr);
      }
      .pins,
      .made {
        grid-template-columns: repeat(auto-fill, minmax(min(220px, 100%), 1fr));
      }
    }
    .dash-head {
      display: flex;
      flex-wrap: wrap;
      gap: 16px;
      align-items: flex-start;
      justify-content: space-between;
    }
    .dash-head h2 {
      margin: 0;
      font-size: 20px;
      font-weight: 650;
      letter-spacing: -0.01em;
      text-transform: none;
      color: var(--text);
    }
    .dash-head .meta {
      color: var(--text-muted);
      font-size: 12.5px;
      margin-top: 2px;
    }
    .dash-head > div:first-child {
      min-width: 0;
      overflow-wrap: anywhere;
    }
    .dash-head .buttons {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
    }
    .head-text {
      flex: 1 1 320px;
      display: grid;
      gap: 6px;
    }
    .subtitle {
      margin: 0;
      color: var(--text-muted);
    }
    .provenance {
      display: flex;
      flex-wrap: wrap;
      gap: 6px 10px;
      align-items: center;
      font-size: 13px;
    }
    .provenance .source {
      display: inline-flex;
      gap: 6px;
      align-items: center;
      font-weight: 550;
    }
    .provenance .ico,
    .bindings .ico {
      color: var(--accent);
    }
    .chips {
      list-style: none;
      margin: 0;
      padding: 0;
      display: flex;
      flex-wrap: wrap;
      gap: 6px;
    }
    .chip {
      padding: 1px 9px;
      border-radius: 999px;
      border: 1px solid var(--border);
      background: var(--surface-muted);
      font-size: 12px;
      max-width: 100%;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .bindings {
      list-style: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 2px;
      font-size: 12.5px;
    }
    .binding {
      display: flex;
      flex-wrap: wrap;
      gap: 2px 6px;
      align-items: center;
    }
    .binding .how {
      color: var(--text-muted);
    }
    .head-side {
      display: flex;
      flex-wrap: wrap;
      gap: 8px 12px;
      align-items: center;
    }
    .updated-line {
      color: var(--text-muted);
      font-size: 12.5px;
      font-variant-numeric: tabular-nums;
      white-space: nowrap;
    }
    .badge {
      padding: 3px 10px;
      border-radius: 999px;
      font-size: 12px;
      font-weight: 600;
      white-space: nowrap;
      align-self: center;
    }
    .badge.live {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .badge.on-change {
      background: ${tealSoft};
      color: ${tealInk};
    }
    .badge.snapshot {
      background: var(--surface-muted);
      color: var(--text-muted);
      border: 1px solid var(--border);
    }
    .callouts {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(min(260px, 100%), 1fr));
      gap: 12px;
    }
    .callout {
      border-radius: 10px;
      border: 1px solid var(--border);
      border-left-width: 4px;
      padding: 12px 14px;
      background: var(--surface);
      overflow-wrap: anywhere;
    }
    .callout h3 {
      margin: 0 0 4px;
      font-size: 13.5px;
      font-weight: 650;
      color: var(--text);
    }
    .callout-body {
      margin: 0;
      font-size: 13px;
    }
    .callout-source {
      margin: 6px 0 0;
      font-size: 11.5px;
      color: var(--text-muted);
    }
    .callout[data-tone='positive'] {
      background: var(--accent-soft);
      border-left-color: var(--accent);
    }
    .callout[data-tone='positive'] h3 {
      color: var(--accent);
    }
    .callout[data-tone='warning'] {
      background: var(--warn-soft);
      border-color: ${warnEdge};
      border-left-color: var(--warn);
    }
    .callout[data-tone='warning'] h3 {
      color: var(--warn);
    }
    .callout[data-tone='danger'] {
      background: ${dangerSoft};
      border-color: rgba(155, 44, 44, 0.2);
      border-left-color: var(--danger);
    }
    .callout[data-tone='danger'] h3 {
      color: var(--danger);
    }
    .callout[data-tone='teal'] {
      background: ${tealSoft};
      border-left-color: ${tealInk};
    }
    .callout[data-tone='teal'] h3 {
      color: ${tealInk};
    }
    .callout[data-tone='neutral'] {
      border-left-color: var(--text-muted);
    }
    .kpis {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(min(150px, 100%), 1fr));
      gap: 12px;
    }
    .kpi {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 14px 16px;
      box-shadow: var(--shadow);
    }
    .kpi .label {
      color: var(--text-muted);
      font-size: 12.5px;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .kpi .value {
      font-size: 24px;
      font-weight: 650;
      letter-spacing: -0.02em;
      font-variant-numeric: tabular-nums;
      margin: 2px 0;
    }
    .kpi .delta {
      font-size: 12.5px;
      font-weight: 600;
      font-variant-numeric: tabular-nums;
    }
    .kpi .delta.up {
      color: var(--accent);
    }
    .kpi .delta.down {
      color: var(--danger);
    }
    .kpi .delta.flat {
      color: var(--text-muted);
    }
    .kpi .ref {
      color: var(--text-muted);
      font-size: 11px;
      margin-top: 4px;
      overflow-wrap: anywhere;
    }
    .charts {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(min(360px, 100%), 1fr));
      gap: 12px;
    }
    .chart-card h3 {
      margin: 0 0 8px;
      font-size: 13px;
      color: var(--text);
    }
    .axis-label {
      margin: 0;
      color: var(--text-muted);
      font-size: 11.5px;
    }
    .axis-x {
      text-align: center;
    }
    .chart-foot {
      margin: 6px 0 0;
      color: var(--text-muted);
      font-size: 11.5px;
    }
    .changes {
      list-style: none;
      padding: 0;
      margin: 0 0 4px;
      display: grid;
      gap: 4px;
    }
    .changes li {
      display: flex;
      flex-wrap: wrap;
      gap: 4px 10px;
      font-size: 13px;
    }
    .changes code {
      color: var(--text-muted);
      min-width: 70px;
    }
    .changes .old {
      color: var(--text-muted);
      text-decoration: line-through;
    }
    .table-wrap {
      overflow: auto;
      max-height: 460px;
      border: 1px solid var(--border);
      border-radius: 8px;
    }
    table {
      border-collapse: collapse;
      width: 100%;
      font-size: 13px;
      font-variant-numeric: tabular-nums;
    }
    th,
    td {
      padding: 6px 10px;
      border-bottom: 1px solid var(--border);
      text-align: left;
      white-space: nowrap;
    }
    th {
      position: sticky;
      top: 0;
      background: var(--surface-muted);
      font-weight: 600;
    }
    td.num,
    th.num {
      text-align: right;
    }
    td.changed {
      background: #fff4c9;
      font-weight: 600;
    }
    .table-foot {
      color: var(--text-muted);
      font-size: 12.5px;
      margin: 8px 0 0;
    }
  `,
];
