// The feedback form's styles.

import { css } from 'lit';

import { panelStyles } from './shared-styles';

export const feedbackFormStyles = [
  panelStyles,
  css`
    label {
      display: block;
      font-weight: 550;
      margin: 0 0 6px;
    }
    textarea,
    input {
      box-sizing: border-box;
      width: 100%;
      font: inherit;
      color: var(--text);
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 9px 11px;
    }
    textarea {
      min-height: 110px;
      resize: vertical;
    }
    textarea:focus,
    input:focus {
      outline: 2px solid var(--accent-soft);
      border-color: var(--accent);
    }
    .field {
      margin-bottom: 14px;
    }
    .count {
      font-size: 12px;
      text-align: right;
      margin-top: 4px;
    }
    .count.over {
      color: var(--danger);
    }
    .sent {
      color: var(--accent);
    }
  `,
];
