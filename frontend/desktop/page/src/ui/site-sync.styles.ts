// The work-site sync styles: setup's picker (suggested sites as chips, the address and Sync),
// the card of one sync with its stepped stages and count tiles, and Settings' list of synced
// sites. Every row wraps rather than widening the screen.

import { css } from 'lit';

import { countTileStyles, emptyStateStyles, panelStyles } from './shared-styles';
import { dangerSoft } from './style-tokens';

export const siteSyncStyles = [
  panelStyles,
  emptyStateStyles,
  countTileStyles,
  css`
    .suggestions {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
      margin: 0 0 10px;
    }
    button.chip {
      border-radius: 999px;
      padding: 4px 12px;
      font-size: 13px;
      font-weight: 500;
    }
    button.chip[aria-pressed='true'] {
      border-color: var(--accent);
      background: var(--accent-soft);
      color: var(--accent);
    }
    .site-form {
      display: flex;
      gap: 8px;
      min-width: 0;
    }
    .site-form input {
      flex: 1;
      min-width: 0;
      font: inherit;
      padding: 7px 10px;
      border: 1px solid var(--border);
      border-radius: 8px;
      background: var(--surface-muted);
      color: var(--text);
    }
    .sync-card {
      margin-top: 14px;
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 14px 16px;
      background: var(--surface);
      min-width: 0;
    }
    .head {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: 6px 10px;
      margin-bottom: 10px;
    }
    .head h3 {
      margin: 0;
      font-size: 14px;
      color: var(--text);
    }
    .pill {
      margin-left: auto;
      padding: 2px 10px;
      border-radius: 999px;
      font-size: 12px;
      font-weight: 600;
      white-space: nowrap;
      background: #e7eef8;
      color: #2b5285;
    }
    .pill.ready {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .pill.login {
      background: var(--warn-soft);
      color: var(--warn);
    }
    .pill.error {
      background: ${dangerSoft};
      color: var(--danger);
    }
    /* Five stages in a row where each label fits, else on two rows. */
    .stages {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(76px, 1fr));
      gap: 6px 8px;
      list-style: none;
      padding: 0;
      margin: 0 0 12px;
    }
    .stages li {
      border-top: 4px solid var(--surface-muted);
      padding-top: 6px;
      font-size: 12px;
      color: var(--text-muted);
    }
    .stages li[data-state='done'],
    .stages li[data-state='current'] {
      border-color: var(--accent);
      color: var(--text);
    }
    .stages li[data-state='current'] {
      font-weight: 600;
    }
    .stages li[data-state='skipped'] {
      border-top-style: dashed;
      border-color: var(--border);
    }
    .stages li[data-state='failed'] {
      border-color: var(--danger);
      color: var(--danger);
      font-weight: 600;
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(100px, 1fr));
      gap: 8px;
      margin: 0 0 10px;
    }
    .detail,
    .upload,
    .notice p {
      margin: 0 0 8px;
      overflow-wrap: anywhere;
    }
    .upload {
      font-weight: 550;
    }
    .notice {
      border-top: 1px solid var(--border);
      padding-top: 10px;
      margin-top: 4px;
    }
    ul.sites {
      list-style: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 10px;
    }
    ul.sites li {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 12px 14px;
      min-width: 0;
    }
    ul.sites p {
      margin: 0 0 6px;
      overflow-wrap: anywhere;
    }
    .site {
      font-weight: 600;
    }
    .host,
    .why {
      color: var(--text-muted);
      font-size: 12.5px;
      overflow-wrap: anywhere;
    }
    .empty p {
      margin: 0;
    }
  `,
];
