// The Pilot model card's styles: what answers now, then the choice as a short form.

import { css } from 'lit';

import { panelStyles } from './shared-styles';

export const pilotModelStyles = [
  panelStyles,
  css`
    .now {
      margin: 0 0 14px;
      overflow-wrap: anywhere;
    }
    .now.none {
      color: var(--text-muted);
    }
    form {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(220px, 1fr));
      gap: 12px 16px;
      max-width: 760px;
    }
    label {
      display: block;
      font-weight: 550;
      margin: 0 0 6px;
    }
    select,
    input {
      box-sizing: border-box;
      width: 100%;
      min-width: 0;
      font: inherit;
      color: var(--text);
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 10px;
    }
    select:focus,
    input:focus {
      outline: 2px solid var(--accent-soft);
      border-color: var(--accent);
    }
    .hint {
      font-size: 12px;
      margin-top: 4px;
    }
    .actions {
      grid-column: 1 / -1;
      margin-top: 4px;
    }
    .saved {
      color: var(--accent);
    }
  `,
];
