// The confirmation card's styles: a title with the action's state beside it, the command's words
// as chips that wrap (a word keeps its own line breaks), facts in two columns that stack on a
// narrow page, an issue body as formatted text, and output boxes that scroll inside the card
// rather than widening the page.

import { css } from 'lit';

import { panelStyles } from './shared-styles';
import { dangerSoft, monoFont } from './style-tokens';

export const pendingActionCardStyles = [
  panelStyles,
  css`
    :host {
      display: block;
      margin-top: 10px;
    }
    .card {
      border: 1px solid var(--border);
      border-left: 3px solid var(--warn);
      border-radius: 10px;
      padding: 12px 14px;
      background: var(--surface);
      min-width: 0;
    }
    .card[data-outcome='ran'] {
      border-left-color: var(--accent);
    }
    .card[data-outcome='failed'],
    .card[data-outcome='blocked'] {
      border-left-color: var(--danger);
    }
    .card[data-outcome='rejected'] {
      border-left-color: var(--border);
    }
    header {
      display: flex;
      flex-wrap: wrap;
      align-items: baseline;
      justify-content: space-between;
      gap: 4px 10px;
    }
    h3,
    h3:first-child {
      margin: 0;
      font-size: 14px;
      font-weight: 650;
      color: var(--text);
      overflow-wrap: anywhere;
    }
    .badge {
      font-size: 12px;
      font-weight: 600;
      padding: 2px 8px;
      border-radius: 999px;
      background: var(--warn-soft);
      color: var(--warn);
      white-space: nowrap;
    }
    .badge[data-outcome='ran'],
    .badge[data-outcome='running'] {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .badge[data-outcome='failed'],
    .badge[data-outcome='blocked'] {
      background: ${dangerSoft};
      color: var(--danger);
    }
    .badge[data-outcome='rejected'] {
      background: var(--surface-muted);
      color: var(--text-muted);
    }
    .purpose {
      margin: 6px 0 0;
    }
    .label {
      margin: 10px 0 4px;
      font-size: 12px;
      font-weight: 600;
      color: var(--text-muted);
    }
    .argv {
      list-style: none;
      display: flex;
      flex-wrap: wrap;
      gap: 4px;
      margin: 0;
      padding: 0;
    }
    .chip {
      font-family: ${monoFont};
      font-size: 12.5px;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      border-radius: 6px;
      padding: 1px 6px;
      white-space: pre-wrap;
      overflow-wrap: anywhere;
      max-width: 100%;
      box-sizing: border-box;
    }
    .chip.program {
      font-weight: 700;
    }
    .chip.empty-word::before {
      content: '(empty)';
      color: var(--text-muted);
      font-family: system-ui, sans-serif;
    }
    .edge-space {
      background: var(--warn-soft);
      outline: 1px dashed var(--warn);
      outline-offset: -1px;
      white-space: pre;
    }
    .line-break::before {
      content: '↵';
      color: var(--text-muted);
    }
    .facts {
      margin-top: 10px;
      grid-template-columns: minmax(80px, max-content) minmax(0, 1fr);
      gap: 4px 12px;
      font-size: 13px;
    }
    .cwd,
    .site,
    .page {
      font-family: ${monoFont};
      font-size: 12.5px;
    }
    pre {
      font-family: ${monoFont};
      font-size: 12.5px;
      white-space: pre-wrap;
      overflow-wrap: anywhere;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      border-radius: 6px;
      padding: 6px 8px;
      margin: 0;
    }
    .output {
      max-height: 240px;
      overflow: auto;
    }
    .issue-preview {
      margin-top: 10px;
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 10px;
    }
    .issue-preview .label {
      margin-top: 0;
    }
    h4.issue-title {
      margin: 0 0 6px;
      font-size: 14px;
      overflow-wrap: anywhere;
    }
    .issue-facts {
      margin-top: 0;
    }
    .issue-repo {
      cursor: help;
    }
    .staging-branch {
      font-family: ${monoFont};
      font-size: 12.5px;
    }
    .main-protected {
      margin: 6px 0;
      font-size: 12.5px;
      color: var(--text-muted);
    }
    /* The body as the issue shows it: formatted text, scrolling inside the card when long. */
    .issue-body {
      font-size: 13px;
      line-height: 1.45;
      overflow-wrap: anywhere;
      max-height: 320px;
      overflow: auto;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      border-radius: 6px;
      padding: 6px 10px;
    }
    .issue-body > :first-child {
      margin-top: 0;
    }
    .issue-body > :last-child {
      margin-bottom: 0;
    }
    .issue-body h5,
    .issue-body h6 {
      margin: 10px 0 4px;
      font-size: 13px;
      font-weight: 650;
      color: var(--text);
    }
    .issue-body h6 {
      font-size: 12.5px;
    }
    .issue-body p,
    .issue-body ul,
    .issue-body ol,
    .issue-body blockquote {
      margin: 4px 0;
    }
    .issue-body ul,
    .issue-body ol {
      padding-left: 20px;
    }
    .issue-body blockquote {
      padding-left: 8px;
      border-left: 3px solid var(--border);
      color: var(--text-muted);
    }
    .issue-body code {
      font-family: ${monoFont};
      font-size: 12px;
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 4px;
      padding: 0 3px;
    }
    .issue-body pre code {
      border: 0;
      padding: 0;
      background: none;
    }
    .issue-body hr {
      border: 0;
      border-top: 1px solid var(--border);
      margin: 8px 0;
    }
    .issue-body .link {
      text-decoration: underline dotted;
    }
    .labels {
      display: flex;
      flex-wrap: wrap;
      gap: 4px;
      margin: 6px 0 0;
    }
    .preview-row,
    .card-actions {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: 8px;
      margin-top: 10px;
    }
    .preview {
      margin-top: 4px;
    }
    button {
      font-size: 13px;
      padding: 6px 12px;
    }
    .meta {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: 4px 14px;
      margin-top: 10px;
      font-size: 12px;
      color: var(--text-muted);
    }
    .meta button {
      font-size: 12px;
      padding: 2px 8px;
      margin-left: 4px;
    }
    .outcome {
      margin-top: 10px;
    }
    .verdict {
      margin: 0 0 6px;
      font-weight: 600;
    }
    .outcome[data-outcome='failed'] .verdict,
    .outcome[data-outcome='blocked'] .verdict,
    .card-error {
      color: var(--danger);
    }
    .card-error {
      margin: 8px 0 0;
      font-size: 13px;
    }
    details.more summary {
      cursor: pointer;
      font-size: 13px;
      margin: 4px 0;
    }
    .submits {
      margin: 6px 0 0;
      font-weight: 600;
    }
    @media (max-width: 760px) {
      .facts {
        grid-template-columns: minmax(0, 1fr);
      }
      .facts dd {
        margin-bottom: 4px;
      }
    }
  `,
];
