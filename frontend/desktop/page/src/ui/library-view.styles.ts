// The Views library's styles: the shelf tabs, the search box and buttons above the rows of folders
// and views, the import's progress bar, the inline confirmations and the notices.

import { css } from 'lit';

import { emptyStateStyles, panelStyles } from './shared-styles';
import { dangerSoft, onSolid } from './style-tokens';

export const viewsSharedStyles = css`
  .notice {
    padding: 10px 12px;
    border-radius: 8px;
    margin: 10px 0;
    display: flex;
    gap: 10px;
    align-items: center;
    flex-wrap: wrap;
  }
  .notice.error {
    background: ${dangerSoft};
    color: var(--danger);
  }
  .notice.ok {
    background: var(--accent-soft);
    color: var(--text);
  }
  button.danger {
    background: var(--danger);
    border-color: var(--danger);
    color: ${onSolid};
  }
  button.link {
    border: none;
    background: none;
    padding: 4px 2px;
    display: inline-flex;
    align-items: center;
    gap: 8px;
    color: var(--text);
    font-weight: 550;
    text-align: left;
    min-width: 0;
  }
  button.link span {
    overflow: hidden;
    text-overflow: ellipsis;
    white-space: nowrap;
  }
  .bar {
    height: 8px;
    border-radius: 4px;
    background: var(--surface-muted);
    overflow: hidden;
    margin-top: 8px;
  }
  .bar span {
    display: block;
    height: 100%;
    background: var(--accent);
    transition: width 0.2s;
  }
  .bar.busy span {
    animation: pulse 1.2s ease-in-out infinite;
  }
  @keyframes pulse {
    50% {
      opacity: 0.45;
    }
  }
  input,
  select,
  textarea {
    font: inherit;
    border: 1px solid var(--border);
    border-radius: 8px;
    padding: 7px 10px;
    background: var(--surface);
    color: var(--text);
  }
  .tag {
    font-size: 11px;
    font-weight: 600;
    padding: 2px 6px;
    border-radius: 6px;
    background: var(--accent-soft);
    color: var(--accent);
    white-space: nowrap;
  }
`;

export const libraryViewStyles = [
  panelStyles,
  emptyStateStyles,
  viewsSharedStyles,
  css`
    .toolbar {
      display: flex;
      flex-wrap: wrap;
      gap: 10px;
      align-items: center;
      margin-bottom: 12px;
    }
    .tabs {
      display: flex;
      gap: 4px;
      background: var(--surface-muted);
      padding: 3px;
      border-radius: 10px;
    }
    .tab {
      border: none;
      background: none;
      padding: 6px 12px;
      border-radius: 8px;
    }
    .tab[aria-selected='true'] {
      background: var(--surface);
      box-shadow: var(--shadow);
    }
    .search {
      flex: 1 1 160px;
      min-width: 140px;
    }
    .buttons {
      display: flex;
      gap: 8px;
      flex-wrap: wrap;
    }
    .crumbs {
      margin: 4px 0 10px;
      color: var(--text-muted);
    }
    .import {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 12px 14px;
      margin: 10px 0;
      background: var(--surface);
    }
    .import-line {
      display: flex;
      gap: 8px;
      align-items: center;
      flex-wrap: wrap;
    }
    .import-phase {
      color: var(--text-muted);
      margin-left: auto;
    }
    .confirm {
      display: flex;
      gap: 10px;
      align-items: center;
      flex-wrap: wrap;
      padding: 10px 12px;
      border: 1px solid var(--border);
      border-radius: 10px;
      margin: 10px 0;
      background: var(--surface-muted);
    }
    .confirm label {
      display: flex;
      gap: 8px;
      align-items: center;
      flex-wrap: wrap;
    }
    .rows {
      list-style: none;
      margin: 0;
      padding: 0;
      border: 1px solid var(--border);
      border-radius: 10px;
      background: var(--surface);
    }
    .rows li {
      display: flex;
      flex-wrap: wrap;
      gap: 4px 12px;
      align-items: center;
      padding: 8px 12px;
      border-top: 1px solid var(--border);
    }
    .rows li:first-child {
      border-top: none;
    }
    .rows .title,
    .folder-row .link {
      flex: 1 1 200px;
    }
    .meta {
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .row-actions {
      display: flex;
      flex-wrap: wrap;
      gap: 6px;
      margin-left: auto;
    }
    .row-actions button {
      padding: 4px 10px;
      font-size: 12.5px;
    }
  `,
];
