// A view's styles: its header, the grid of blocks (metric tiles, lists, tables, charts, text,
// nested groups), the compose box with its working state, and the panels below.

import { css } from 'lit';

import { viewsSharedStyles } from './library-view.styles';
import { chartStyles, panelStyles } from './shared-styles';
import { monoFont } from './style-tokens';

export const documentViewStyles = [
  panelStyles,
  chartStyles,
  viewsSharedStyles,
  css`
    .back {
      color: var(--text-muted);
      text-decoration: none;
      font-size: 13px;
    }
    .doc-head {
      display: flex;
      gap: 12px;
      align-items: flex-start;
      justify-content: space-between;
      flex-wrap: wrap;
      margin: 8px 0 12px;
    }
    .doc-title {
      margin: 0 0 4px;
      font-size: 22px;
      letter-spacing: -0.01em;
      overflow-wrap: anywhere;
    }
    .doc-meta {
      display: flex;
      gap: 10px;
      flex-wrap: wrap;
      color: var(--text-muted);
      font-size: 13px;
    }
    .blocks {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(220px, 1fr));
      gap: 12px;
      margin-bottom: 16px;
    }
    .blocks.nested {
      margin: 10px 0 0;
    }
    .block {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 12px 14px;
      min-width: 0;
    }
    .block[data-type='table'],
    .block[data-type='chart'],
    .block[data-type='bar'],
    .block[data-type='line'],
    .block[data-type='section'],
    .block[data-type='group'] {
      grid-column: 1 / -1;
    }
    .block-title {
      margin: 0 0 6px;
      font-size: 13px;
      color: var(--text);
    }
    .block-sub {
      margin: 0 0 8px;
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .metric .label {
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .metric .value {
      font-size: 24px;
      font-weight: 650;
      font-variant-numeric: tabular-nums;
    }
    .items {
      list-style: none;
      margin: 0;
      padding: 0;
    }
    .items li {
      display: flex;
      gap: 8px;
      justify-content: space-between;
      flex-wrap: wrap;
      padding: 4px 0;
      border-top: 1px solid var(--border);
    }
    .items li:first-child {
      border-top: none;
    }
    .items small {
      width: 100%;
      color: var(--text-muted);
    }
    .table-wrap {
      overflow-x: auto;
    }
    table {
      border-collapse: collapse;
      width: 100%;
      font-size: 12.5px;
      font-variant-numeric: tabular-nums;
    }
    th,
    td {
      text-align: left;
      padding: 5px 8px;
      border-bottom: 1px solid var(--border);
      white-space: nowrap;
    }
    th {
      color: var(--text-muted);
      font-weight: 600;
    }
    .block-text {
      margin: 0;
      white-space: pre-wrap;
    }
    .panel {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 14px 16px;
      margin-bottom: 12px;
    }
    .panel h2 {
      margin: 0 0 10px;
      font-size: 14px;
    }
    .side {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(280px, 1fr));
      gap: 12px;
    }
    .side .panel {
      margin-bottom: 0;
    }
    textarea {
      width: 100%;
      box-sizing: border-box;
      resize: vertical;
    }
    .actions {
      margin-top: 10px;
    }
    .working {
      color: var(--text-muted);
      display: inline-flex;
      align-items: center;
      gap: 8px;
    }
    .spinner {
      width: 14px;
      height: 14px;
      border-radius: 50%;
      border: 2px solid var(--border);
      border-top-color: var(--accent);
      animation: spin 0.9s linear infinite;
    }
    @keyframes spin {
      to {
        transform: rotate(360deg);
      }
    }
    .comment-list,
    .plain {
      list-style: none;
      margin: 0 0 10px;
      padding: 0;
    }
    .comment-list li,
    .plain li {
      padding: 6px 0;
      border-top: 1px solid var(--border);
      overflow-wrap: anywhere;
    }
    .comment-list li:first-child,
    .plain li:first-child {
      border-top: none;
    }
    .who {
      font-weight: 600;
      font-size: 12.5px;
    }
    .fields {
      display: flex;
      gap: 8px;
      flex-wrap: wrap;
      align-items: center;
      margin-top: 8px;
    }
    .fields input {
      flex: 1 1 160px;
      min-width: 0;
    }
    .check {
      display: flex;
      gap: 6px;
      align-items: center;
    }
    .opening {
      padding: 12px 0;
    }
    code {
      font-family: ${monoFont};
    }
  `,
];
