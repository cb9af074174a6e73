// The Pilot quality screen's styles: the score with its parts as bars, the count tiles, the three
// tables and the policy editor.

import { css } from 'lit';

import { countTileStyles, emptyStateStyles, panelStyles } from './shared-styles';
import { monoFont } from './style-tokens';

export const pilotQualityViewStyles = [
  panelStyles,
  emptyStateStyles,
  countTileStyles,
  css`
    .toolbar {
      display: flex;
      justify-content: flex-end;
      margin-bottom: 12px;
    }
    .grid {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(min(320px, 100%), 1fr));
      gap: 16px;
      max-width: 1280px;
    }
    .card {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 12px;
      padding: 18px 20px;
      min-width: 0;
    }
    .wide {
      grid-column: 1 / -1;
    }
    h2 {
      margin: 0 0 12px;
      font-size: 15px;
    }
    .score-line {
      display: flex;
      align-items: baseline;
      gap: 8px;
    }
    .big {
      font-size: 40px;
      font-weight: 650;
      font-variant-numeric: tabular-nums;
    }
    .of {
      color: var(--text-muted);
    }
    .parts {
      list-style: none;
      padding: 0;
      margin: 12px 0;
      display: grid;
      gap: 6px;
    }
    .parts li {
      display: grid;
      grid-template-columns: minmax(0, 1fr) 90px 70px;
      gap: 10px;
      align-items: center;
      font-size: 13px;
    }
    .bar {
      height: 6px;
      border-radius: 3px;
      background: var(--surface-muted);
      overflow: hidden;
    }
    .bar span {
      display: block;
      height: 100%;
      background: var(--accent);
    }
    .part-points {
      text-align: right;
      font-variant-numeric: tabular-nums;
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(120px, 1fr));
      gap: 8px;
    }
    table {
      width: 100%;
      border-collapse: collapse;
      font-size: 13px;
    }
    th,
    td {
      text-align: left;
      padding: 6px 8px;
      border-bottom: 1px solid var(--border);
      overflow-wrap: anywhere;
    }
    th {
      color: var(--text-muted);
      font-weight: 550;
    }
    .n {
      text-align: right;
      font-variant-numeric: tabular-nums;
    }
    .policy {
      margin-bottom: 14px;
    }
    .editor-label {
      display: block;
      font-size: 12px;
      color: var(--text-muted);
      margin-bottom: 6px;
    }
    textarea,
    input[type='text'] {
      width: 100%;
      box-sizing: border-box;
      font-family: ${monoFont};
      font-size: 12.5px;
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 10px;
      background: var(--surface-muted);
      color: var(--text);
    }
    textarea {
      min-height: 180px;
      resize: vertical;
    }
  `,
];
