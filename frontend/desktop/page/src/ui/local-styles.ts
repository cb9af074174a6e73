// Styles the Folders and Live dashboards screens share: cards, notices, status pills, the
// progress bar and the count tiles.

import { css } from 'lit';

import { countTileStyles, emptyStateStyles, panelStyles } from './shared-styles';
import { dangerSoft, warnEdge } from './style-tokens';

export const localStyles = [
  panelStyles,
  emptyStateStyles,
  countTileStyles,
  css`
    .stack {
      display: grid;
      gap: 20px;
      max-width: 1080px;
    }
    .card {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: var(--radius);
      box-shadow: var(--shadow);
      padding: 20px 22px;
      min-width: 0;
    }
    @media (max-width: 760px) {
      .card {
        padding: 14px;
      }
    }
    .card h2 {
      margin: 0 0 14px;
      font-size: 13px;
      font-weight: 600;
      text-transform: uppercase;
      letter-spacing: 0.06em;
      color: var(--text-muted);
      display: flex;
      justify-content: space-between;
      align-items: center;
      gap: 12px;
    }
    .card h2 button {
      text-transform: none;
      letter-spacing: normal;
      font-size: 13px;
    }
    .notice {
      display: flex;
      gap: 12px;
      align-items: flex-start;
      justify-content: space-between;
      padding: 10px 14px;
      border-radius: 10px;
      margin: 0;
    }
    .notice.error {
      background: ${dangerSoft};
      color: var(--danger);
      border: 1px solid rgba(155, 44, 44, 0.2);
    }
    .notice.info {
      background: var(--warn-soft);
      color: var(--warn);
      border: 1px solid ${warnEdge};
    }
    button.link {
      border: none;
      background: none;
      padding: 0 2px;
      color: inherit;
      text-decoration: underline;
      font-weight: 500;
    }
    .empty p {
      margin: 0 0 6px;
      max-width: 620px;
    }
    .empty .actions {
      margin-top: 12px;
    }
    .ico {
      vertical-align: -2px;
      flex: none;
    }
    .ico[data-kind='spreadsheet'] {
      color: var(--accent);
    }
    .pill {
      padding: 1px 8px;
      border-radius: 999px;
      font-size: 11.5px;
      font-weight: 600;
      white-space: nowrap;
    }
    .pill.paused {
      background: var(--warn-soft);
      color: var(--warn);
    }
    .pill.excluded {
      background: var(--surface-muted);
      color: var(--text-muted);
      border: 1px solid var(--border);
    }
    .pill.live {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .pill.failed {
      background: ${dangerSoft};
      color: var(--danger);
    }
    /* The progress bar's rules name its element, so no part of a chart or a list that is
       also called a bar takes its shape. */
    div.progress-bar {
      height: 8px;
      border-radius: 999px;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      overflow: hidden;
      position: relative;
    }
    div.progress-bar > .progress-fill {
      height: 100%;
      border-radius: 999px;
      background: var(--accent);
    }
    div.progress-bar.indeterminate > .progress-fill {
      position: absolute;
      left: 0;
      width: 35%;
      animation: slide 1.6s ease-in-out infinite alternate;
    }
    @keyframes slide {
      from {
        left: 0;
      }
      to {
        left: 65%;
      }
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(min(100px, 100%), 1fr));
      gap: 8px;
      margin: 12px 0 0;
    }
    .scan-root {
      margin: 12px 0 0;
      color: var(--text-muted);
      overflow-wrap: anywhere;
    }
    .scan-root strong {
      color: var(--text);
      font-weight: 550;
    }
    .hint {
      margin: -6px 0 12px;
      font-size: 12.5px;
    }
  `,
];
