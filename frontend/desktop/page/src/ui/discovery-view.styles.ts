// The Discovery screen's styles: the goal form, the stepped bar of a run, the profile, the
// proposal cards with their opened parts, and the lists below them.

import { css } from 'lit';

import { countTileStyles, emptyStateStyles, panelStyles } from './shared-styles';

export const discoveryViewStyles = [
  panelStyles,
  emptyStateStyles,
  countTileStyles,
  css`
    .grid {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(min(320px, 100%), 1fr));
      gap: 16px;
      max-width: 1280px;
    }
    .card {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 12px;
      padding: 18px 20px;
      min-width: 0;
    }
    .wide {
      grid-column: 1 / -1;
    }
    h2 {
      margin: 0 0 12px;
      font-size: 15px;
    }
    h3 {
      margin: 0 0 6px;
      font-size: 14px;
    }
    label {
      display: block;
      font-size: 13px;
      font-weight: 550;
      margin-bottom: 6px;
    }
    input[type='text'] {
      width: 100%;
      box-sizing: border-box;
      font-size: 14px;
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 10px;
      background: var(--surface-muted);
      color: var(--text);
    }
    .actions {
      display: flex;
      gap: 10px;
      align-items: center;
      margin-top: 12px;
    }
    .folders {
      margin: 6px 0 12px;
      padding-left: 18px;
      font-size: 13px;
      overflow-wrap: anywhere;
    }
    /* Five steps in a row where each label fits, else on two rows: a label never runs into the
       next. */
    .steps {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(104px, 1fr));
      gap: 6px;
      list-style: none;
      padding: 0;
      margin: 0 0 12px;
    }
    .steps li {
      border-top: 4px solid var(--surface-muted);
      padding-top: 6px;
      font-size: 12.5px;
      color: var(--text-muted);
    }
    .steps li[data-state='done'] {
      border-color: var(--accent);
      color: var(--text);
    }
    .steps li[data-state='current'] {
      border-color: var(--accent);
      color: var(--text);
      font-weight: 600;
    }
    /* An open question's default and options, each on a line of its own under the question. */
    .slot-detail {
      display: block;
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(120px, 1fr));
      gap: 8px;
    }
    .proposal {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 12px 14px;
      margin-bottom: 10px;
    }
    .proposal summary {
      cursor: pointer;
      list-style: none;
    }
    .meta {
      font-size: 12.5px;
      color: var(--text-muted);
    }
    .badge {
      display: inline-block;
      font-size: 11px;
      padding: 1px 7px;
      border-radius: 999px;
      background: var(--surface-muted);
      margin-left: 6px;
      vertical-align: middle;
    }
    .metrics {
      display: flex;
      flex-wrap: wrap;
      gap: 10px;
      font-size: 12.5px;
      margin: 8px 0 0;
      padding: 0;
      list-style: none;
    }
    .draft {
      white-space: pre-wrap;
      font-size: 13px;
      background: var(--surface-muted);
      border-radius: 8px;
      padding: 8px 10px;
    }
    blockquote {
      margin: 0 0 4px;
      font-style: italic;
    }
    ul.plain {
      padding-left: 18px;
      margin: 4px 0 10px;
      font-size: 13px;
    }
  `,
];
