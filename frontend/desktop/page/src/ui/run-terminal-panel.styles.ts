// The run terminal panel's styles: the screen as a dark monospace terminal with its style runs
// and a block cursor, and the status line under it.

import { css } from 'lit';

import { panelStyles } from './shared-styles';

export const runTerminalPanelStyles = [
  panelStyles,
  css`
    :host {
      display: block;
      --terminal-bg: #1e1e1e;
      --terminal-fg: #e5e5e5;
    }
    .screen {
      background: var(--terminal-bg);
      color: var(--terminal-fg);
      font-family: ui-monospace, 'DejaVu Sans Mono', 'Liberation Mono', monospace;
      font-size: 13px;
      line-height: 1.3;
      padding: 10px 12px;
      border-radius: 8px;
      overflow-x: auto;
      white-space: pre;
    }
    .row {
      min-height: 1.3em;
    }
    .bold {
      font-weight: 700;
    }
    .dim {
      opacity: 0.6;
    }
    .underline {
      text-decoration: underline;
    }
    .cursor {
      background: var(--terminal-fg);
      color: var(--terminal-bg);
    }
    .status,
    .reason {
      margin: 8px 0 0;
      font-size: 13px;
      color: var(--text-muted);
    }
  `,
];
