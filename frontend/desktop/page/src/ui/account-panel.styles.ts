// The account panel's styles: the signed-in person, the sign-in field, the sign-out question and
// the company's people.

import { css } from 'lit';

import { panelStyles } from './shared-styles';
import { onSolid } from './style-tokens';

export const accountPanelStyles = [
  panelStyles,
  css`
    .identity {
      display: flex;
      gap: 14px;
      align-items: center;
      margin-bottom: 14px;
    }
    .avatar {
      width: 44px;
      height: 44px;
      border-radius: 50%;
      background: var(--accent-soft);
      color: var(--accent);
      display: grid;
      place-items: center;
      font-weight: 650;
    }
    .avatar svg {
      width: 22px;
      height: 22px;
    }
    .who strong {
      display: block;
      font-size: 16px;
    }
    .who span {
      color: var(--text-muted);
    }
    .pill {
      display: inline-block;
      padding: 2px 10px;
      border-radius: 999px;
      font-size: 12px;
      font-weight: 600;
    }
    .pill.ok {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .pill.warn {
      background: var(--warn-soft);
      color: var(--warn);
    }
    .detail {
      margin: 0 0 16px;
      padding: 12px 14px;
      border-radius: 8px;
      background: var(--surface-muted);
    }
    form.email {
      display: flex;
      gap: 8px;
      margin-top: 14px;
    }
    .field {
      flex: 1;
      display: flex;
      flex-direction: column;
      gap: 6px;
    }
    .field .error,
    .field .hint {
      font-size: 12.5px;
    }
    input {
      font: inherit;
      color: var(--text);
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 11px;
    }
    input[aria-invalid='true'] {
      border-color: var(--danger);
    }
    form.email button {
      align-self: flex-start;
    }
    ul.people {
      list-style: none;
      margin: 0;
      padding: 0;
    }
    .confirm {
      margin-top: 20px;
      padding: 14px 16px;
      border: 1px solid var(--border);
      border-radius: 10px;
      background: var(--surface-muted);
    }
    .confirm h3 {
      margin: 0 0 8px;
      font-size: 14px;
      color: var(--text);
    }
    .confirm p {
      margin: 8px 0;
    }
    .confirm ul {
      margin: 6px 0 8px;
      padding-left: 20px;
    }
    .confirm li {
      margin: 3px 0;
    }
    .confirm .actions {
      margin-top: 14px;
    }
    button.danger {
      background: var(--danger);
      border-color: var(--danger);
      color: ${onSolid};
    }
    ul.people li {
      display: flex;
      justify-content: space-between;
      padding: 6px 0;
      border-bottom: 1px solid var(--border);
    }
  `,
];
