// The tour cards' styles: the small inbox with its prepared reply, the task turning recurring,
// the spreadsheet's tiles, bars and rows, and the huddle's initials.

import { css } from 'lit';

import { panelStyles } from './shared-styles';

export const discoveryTourStyles = [
  panelStyles,
  css`
    :host {
      display: block;
    }
    .tour {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(min(320px, 100%), 1fr));
      gap: 16px;
    }
    .card {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 12px;
      padding: 18px 20px;
      min-width: 0;
    }
    h2 {
      margin: 0 0 12px;
      font-size: 15px;
    }
    h3 {
      margin: 12px 0 6px;
      font-size: 14px;
    }
    .meta,
    .note {
      color: var(--text-muted);
      font-size: 12px;
    }
    ul.inbox {
      list-style: none;
      margin: 0 0 12px;
      padding: 0;
      border: 1px solid var(--border);
      border-radius: 8px;
    }
    ul.inbox li {
      padding: 6px 10px;
      font-size: 13px;
      border-top: 1px solid var(--border);
      color: var(--text-muted);
    }
    ul.inbox li:first-child {
      border-top: none;
    }
    ul.inbox li.chosen {
      color: var(--text);
      background: var(--surface-muted);
      font-weight: 550;
    }
    .tag {
      font-size: 11px;
      border: 1px solid var(--border);
      border-radius: 999px;
      padding: 1px 8px;
      margin-left: 6px;
    }
    .draft {
      white-space: pre-wrap;
      background: var(--surface-muted);
      border-radius: 8px;
      padding: 10px 12px;
      font-size: 13px;
    }
    .toggles,
    .chips {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
      margin: 8px 0;
    }
    /* A toggle keeps its whole label: it moves to the next line rather than shrinking. */
    .toggles button {
      flex: none;
      max-width: 100%;
      white-space: normal;
    }
    button[aria-pressed='true'] {
      background: var(--accent, #2f6f4f);
      color: #fff;
    }
    .chip {
      font-size: 12px;
      border: 1px solid var(--border);
      border-radius: 999px;
      padding: 2px 10px;
    }
    .request {
      font-size: 14px;
      background: var(--surface-muted);
      border-radius: 12px 12px 12px 2px;
      padding: 10px 12px;
    }
    ol.steps {
      padding-left: 18px;
      font-size: 13px;
    }
    ol.steps li[data-done='true']::marker {
      content: '✓ ';
    }
    ol.steps li[data-done='false'] {
      color: var(--text-muted);
    }
    .tiles {
      display: flex;
      gap: 10px;
      flex-wrap: wrap;
    }
    .tile {
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 12px;
      min-width: 110px;
    }
    .tile strong {
      display: block;
      font-size: 18px;
    }
    .tile[data-changed='true'] {
      border-color: var(--accent, #2f6f4f);
      box-shadow: 0 0 0 2px color-mix(in srgb, var(--accent, #2f6f4f) 25%, transparent);
    }
    .bars {
      display: flex;
      align-items: flex-end;
      gap: 10px;
      height: 110px;
      margin: 12px 0 4px;
    }
    .bar {
      flex: 1;
      display: flex;
      flex-direction: column;
      justify-content: flex-end;
      align-items: center;
      height: 100%;
      font-size: 11px;
    }
    .bar span {
      display: block;
      width: 100%;
      background: var(--accent, #2f6f4f);
      border-radius: 4px 4px 0 0;
    }
    table {
      border-collapse: collapse;
      font-size: 12px;
      width: 100%;
      margin-top: 8px;
    }
    th,
    td {
      text-align: left;
      padding: 4px 6px;
      border-bottom: 1px solid var(--border);
    }
    .initials {
      display: flex;
      gap: 6px;
    }
    .initials span {
      width: 32px;
      height: 32px;
      border-radius: 50%;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      display: inline-flex;
      align-items: center;
      justify-content: center;
      font-size: 12px;
      font-weight: 600;
    }
    blockquote {
      margin: 10px 0;
      padding-left: 10px;
      border-left: 3px solid var(--border);
      font-size: 13px;
    }
  `,
];
