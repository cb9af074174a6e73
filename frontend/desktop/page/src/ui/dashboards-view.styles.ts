// The Live dashboards screen's styles: the list of pinned spreadsheets, the KPI cards, the charts
// and the table preview with its changed cells.

import { css } from 'lit';

import { chartStyles } from './charts';
import { localStyles } from './local-styles';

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
    .pins {
      list-style: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 4px;
    }
    .pins button {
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
    .pins button[aria-current='true'] {
      background: var(--surface);
      border-color: var(--border);
      box-shadow: var(--shadow);
    }
    .pins .name {
      font-weight: 550;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .pins .folder {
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
      .pins {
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
