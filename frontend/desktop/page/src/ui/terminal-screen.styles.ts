// The Terminal screen's styles: the consent dialog, the connection line, the sources and the
// run opener.

import { css } from 'lit';

import { panelStyles } from './shared-styles';

export const terminalScreenStyles = [
  panelStyles,
  css`
    :host {
      display: block;
    }
    h2 {
      margin: 0 0 16px;
      font-size: 13px;
      font-weight: 600;
      text-transform: uppercase;
      letter-spacing: 0.06em;
      color: var(--text-muted);
    }
    .dialog,
    .pending,
    .unconfirmed,
    .run {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 12px 14px;
      margin: 0 0 14px;
    }
    .dialog .field,
    .dialog .check {
      display: block;
      margin: 0 0 10px;
    }
    .dialog .check.required {
      font-weight: 600;
    }
    .actions {
      display: flex;
      gap: 8px;
    }
    .badge.on {
      border-radius: 999px;
      padding: 2px 10px;
      font-size: 12px;
      border: 1px solid #15803d;
      color: #15803d;
    }
    .warning {
      color: #b45309;
    }
    .sources {
      list-style: none;
      padding: 0;
    }
    .sources li {
      display: flex;
      gap: 10px;
    }
    .run form {
      display: flex;
      gap: 8px;
      margin: 0 0 12px;
    }
  `,
];
