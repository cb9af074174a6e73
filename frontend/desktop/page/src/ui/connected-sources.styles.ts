// The Connected sources panel's styles: a card per source with its status pill, history bar and
// count tiles.

import { css } from 'lit';

import { countTileStyles, emptyStateStyles, panelStyles } from './shared-styles';
import { dangerSoft } from './style-tokens';

export const connectedSourcesStyles = [
  panelStyles,
  emptyStateStyles,
  countTileStyles,
  css`
    .summary {
      color: var(--text-muted);
      margin: 0 0 14px;
    }
    .empty p {
      margin: 0;
      max-width: 520px;
    }
    ul {
      list-style: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 12px;
    }
    li {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 16px 18px;
      background: var(--surface);
    }
    .head {
      display: flex;
      align-items: center;
      gap: 10px;
      margin-bottom: 12px;
    }
    .provider {
      font-weight: 600;
      font-size: 15px;
    }
    .source-id {
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .pill {
      margin-left: auto;
      padding: 2px 10px;
      border-radius: 999px;
      font-size: 12px;
      font-weight: 600;
      white-space: nowrap;
    }
    .pill.synced {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .pill.backfilling {
      background: #e7eef8;
      color: #2b5285;
    }
    .pill.paused {
      background: var(--surface-muted);
      color: var(--text-muted);
    }
    .pill.rate_limited {
      background: var(--warn-soft);
      color: var(--warn);
    }
    .pill.error {
      background: ${dangerSoft};
      color: var(--danger);
    }
    .progress {
      display: grid;
      grid-template-columns: 1fr auto;
      gap: 6px 12px;
      align-items: center;
      margin-bottom: 12px;
    }
    .bar {
      height: 8px;
      border-radius: 999px;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      overflow: hidden;
    }
    .fill {
      height: 100%;
      border-radius: 999px;
      background: var(--accent);
      transition: width 0.3s ease;
    }
    .progress .label {
      color: var(--text-muted);
      font-size: 12.5px;
      font-variant-numeric: tabular-nums;
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(5, minmax(0, 1fr));
      gap: 8px;
      margin: 0 0 10px;
    }
    .meta {
      display: flex;
      flex-wrap: wrap;
      gap: 4px 18px;
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .last-error {
      margin: 10px 0 0;
      color: var(--danger);
    }
  `,
];
