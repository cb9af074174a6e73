// The draft review panel's styles: the confirmation card's look (title and state, facts, chips
// that wrap), the recipients marked internal or external in words as well as colour, warnings
// and the send-block banner on the warn ground, and an editor that takes the card's width
// rather than a fixed one, so the panel fits a small window.

import { css } from 'lit';

import { pendingActionCardStyles } from './pending-action-card.styles';
import { dangerSoft, markHighlight, monoFont, warnEdge } from './style-tokens';

export const draftReviewPanelStyles = [
  pendingActionCardStyles,
  css`
    .card[data-outcome='approved'] {
      border-left-color: var(--accent);
    }
    .badge[data-outcome='approved'] {
      background: var(--accent-soft);
      color: var(--accent);
    }
    .lede {
      margin: 6px 0 0;
      font-weight: 600;
    }
    .recipients {
      margin-top: 8px;
      display: grid;
      gap: 4px;
    }
    .recipients-row {
      display: flex;
      align-items: baseline;
      gap: 6px;
      min-width: 0;
    }
    .recipients-row .label {
      margin: 0;
      flex: none;
      min-width: 2em;
    }
    .chips {
      list-style: none;
      display: flex;
      flex-wrap: wrap;
      gap: 4px;
      margin: 0;
      padding: 0;
      min-width: 0;
    }
    .chip {
      display: inline-flex;
      align-items: baseline;
      gap: 6px;
      font-size: 12.5px;
    }
    .chip .side {
      font-family: system-ui, sans-serif;
      font-size: 11px;
      font-weight: 600;
      color: var(--text-muted);
    }
    .chip[data-side='internal'] {
      border-color: var(--accent);
      background: var(--accent-soft);
    }
    .chip[data-side='internal'] .side {
      color: var(--accent);
    }
    .chip[data-side='external'] .side {
      color: var(--warn);
    }
    /* Audience, stakes and thread on one line that wraps, not a column of their own. */
    dl.summary {
      display: flex;
      flex-wrap: wrap;
      gap: 2px 16px;
      margin-top: 8px;
      font-size: 13px;
    }
    dl.summary div {
      display: flex;
      gap: 6px;
      min-width: 0;
    }
    .blocked {
      margin-top: 10px;
      padding: 8px 12px;
      border-radius: 8px;
      background: ${dangerSoft};
      color: var(--danger);
      border: 1px solid rgba(155, 44, 44, 0.2);
      font-size: 13px;
      overflow-wrap: anywhere;
    }
    .risks {
      list-style: none;
      margin: 10px 0 0;
      padding: 0;
      display: grid;
      gap: 4px;
    }
    .risk {
      padding: 4px 10px;
      border-radius: 8px;
      background: var(--warn-soft);
      color: var(--warn);
      border: 1px solid ${warnEdge};
      font-size: 13px;
      overflow-wrap: anywhere;
    }
    .risk-mark {
      font-weight: 700;
    }
    fieldset.decisions {
      margin: 10px 0 0;
      padding: 6px 10px 8px;
      border: 1px solid var(--border);
      border-radius: 8px;
      display: grid;
      gap: 4px;
      min-width: 0;
    }
    fieldset.decisions legend {
      font-size: 12px;
      font-weight: 600;
      color: var(--text-muted);
      padding: 0 4px;
    }
    .decision {
      display: flex;
      align-items: baseline;
      gap: 6px;
      font-size: 13px;
      overflow-wrap: anywhere;
    }
    .meta-note {
      margin: 8px 0 0;
      font-size: 12.5px;
    }
    .editor {
      margin-top: 10px;
      display: grid;
      gap: 4px;
    }
    .editor label {
      font-size: 12px;
      font-weight: 600;
      color: var(--text-muted);
      margin-top: 4px;
    }
    .editor input,
    .editor textarea {
      font: inherit;
      font-size: 13.5px;
      width: 100%;
      box-sizing: border-box;
      padding: 6px 8px;
      border: 1px solid var(--border);
      border-radius: 6px;
      background: var(--surface);
      color: var(--text);
    }
    .editor textarea {
      resize: vertical;
      min-height: 6em;
      max-height: 40vh;
      line-height: 1.45;
    }
    .editor input:focus-visible,
    .editor textarea:focus-visible,
    button:focus-visible,
    input[type='checkbox']:focus-visible {
      outline: 2px solid var(--accent);
      outline-offset: 1px;
    }
    .under {
      display: flex;
      flex-wrap: wrap;
      justify-content: space-between;
      gap: 2px 12px;
      font-size: 12px;
    }
    mark {
      background: ${markHighlight};
      color: inherit;
      border-radius: 3px;
      padding: 0 1px;
    }
    .body-preview {
      font-size: 13px;
      white-space: pre-wrap;
      overflow-wrap: anywhere;
      max-height: 120px;
      overflow: auto;
      background: var(--surface-muted);
      border: 1px solid var(--border);
      border-radius: 6px;
      padding: 6px 8px;
    }
    .confirm {
      margin-top: 10px;
      padding: 8px 12px;
      border-radius: 8px;
      background: var(--warn-soft);
      border: 1px solid ${warnEdge};
    }
    .confirm p {
      margin: 0;
      color: var(--warn);
      font-weight: 600;
      overflow-wrap: anywhere;
    }
    .confirm .card-actions {
      margin-top: 8px;
    }
    .row {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: 6px 8px;
      font-size: 13px;
    }
    .row .label {
      margin: 0;
    }
    .path {
      font-family: ${monoFont};
      font-size: 12.5px;
      overflow-wrap: anywhere;
      min-width: 0;
    }
    .next {
      margin: 8px 0 0;
      font-size: 13px;
    }
    .verdict.not-saved {
      color: var(--warn);
    }
  `,
];
