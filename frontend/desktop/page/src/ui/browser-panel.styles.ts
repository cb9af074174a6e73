// The Browser panel's styles: the status line with its chips, the install card, a row per
// granted website and the site check.

import { css } from 'lit';

import { emptyStateStyles, panelStyles } from './shared-styles';

export const browserPanelStyles = [
  panelStyles,
  emptyStateStyles,
  css`
    h2 {
      margin: 0 0 16px;
      font-size: 13px;
      font-weight: 600;
      text-transform: uppercase;
      letter-spacing: 0.06em;
      color: var(--text-muted);
    }
    .status {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
      align-items: center;
      margin: 0 0 14px;
    }
    .chip {
      border: 1px solid var(--border);
      border-radius: 999px;
      padding: 2px 10px;
      font-size: 12px;
    }
    .install,
    .open {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 12px 14px;
      margin: 0 0 14px;
    }
    .install ol {
      margin: 8px 0;
      padding-left: 20px;
    }
    .folder {
      display: flex;
      gap: 8px;
      align-items: center;
      overflow-wrap: anywhere;
    }
    ul.sites {
      list-style: none;
      margin: 0 0 14px;
      padding: 0;
      display: grid;
      gap: 10px;
    }
    ul.sites li {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 10px 12px;
      display: flex;
      flex-wrap: wrap;
      gap: 6px 14px;
      align-items: center;
    }
    .host {
      font-weight: 600;
    }
    .meta {
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .open form {
      display: flex;
      gap: 8px;
    }
    .open input {
      flex: 1;
      font: inherit;
      padding: 7px 10px;
      border: 1px solid var(--border);
      border-radius: 8px;
    }
    .error {
      color: var(--danger, #a4262c);
    }
  `,
];
