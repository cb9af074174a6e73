// The search's styles: the box, the chips and filters, one card per document and its passages.

import { css } from 'lit';

import { markHighlight, monoFont, onSolid, selectedRing } from './style-tokens';

export const searchViewStyles = css`
  :host {
    display: block;
    max-width: 920px;
    color: var(--text);
  }
  .box {
    width: 100%;
    box-sizing: border-box;
    font: inherit;
    font-size: 17px;
    padding: 12px 16px;
    border-radius: 12px;
    border: 1px solid var(--border);
    background: var(--surface);
    box-shadow: var(--shadow);
    outline: none;
  }
  .box:focus {
    border-color: var(--accent);
  }
  .filters {
    display: flex;
    flex-wrap: wrap;
    align-items: center;
    gap: 8px;
    margin: 14px 0 18px;
    font-size: 13px;
  }
  .chip {
    font: inherit;
    padding: 5px 12px;
    border-radius: 999px;
    border: 1px solid var(--border);
    background: var(--surface);
    color: var(--text-muted);
    cursor: pointer;
  }
  .chip[aria-pressed='true'] {
    background: var(--accent);
    border-color: var(--accent);
    color: ${onSolid};
  }
  .dates {
    display: flex;
    flex-wrap: wrap;
    gap: 6px;
    align-items: center;
    margin-left: 8px;
    color: var(--text-muted);
  }
  .dates input {
    font: inherit;
    width: 9.5em;
    box-sizing: border-box;
    padding: 3px 6px;
    border: 1px solid var(--border);
    border-radius: 6px;
  }
  .switch {
    display: flex;
    gap: 6px;
    align-items: center;
    margin-left: auto;
    color: var(--text-muted);
  }
  ul {
    list-style: none;
    margin: 0;
    padding: 0;
    display: flex;
    flex-direction: column;
    gap: 8px;
  }
  li {
    display: grid;
    grid-template-columns: 32px minmax(0, 1fr) auto;
    gap: 4px 12px;
    padding: 12px 14px;
    border-radius: 10px;
    border: 1px solid var(--border);
    background: var(--surface);
    cursor: pointer;
  }
  li[aria-selected='true'] {
    border-color: var(--accent);
    box-shadow: ${selectedRing};
  }
  .icon {
    grid-row: span 3;
    font-size: 20px;
    line-height: 1;
    padding-top: 2px;
  }
  .icon svg {
    width: 20px;
    height: 20px;
    color: var(--accent);
  }
  .title {
    font-weight: 600;
    overflow-wrap: anywhere;
  }
  .date {
    color: var(--text-muted);
    font-size: 12px;
    white-space: nowrap;
  }
  .label {
    grid-column: 2 / span 2;
    color: var(--text-muted);
    font-size: 12px;
    font-family: ${monoFont};
    overflow-wrap: anywhere;
  }
  .visibility {
    grid-column: 2 / span 2;
    color: var(--text-muted);
    font-size: 12px;
  }
  .visibility[data-visibility='cloud'] {
    color: var(--accent);
  }
  .historical-row {
    margin: 4px 0 8px;
  }
  .chip.historical {
    display: inline-block;
    cursor: default;
  }
  .passages {
    grid-column: 2 / span 2;
    display: grid;
    gap: 6px;
    margin-top: 2px;
  }
  .passage {
    font-size: 13.5px;
    line-height: 1.45;
    color: var(--text);
    overflow-wrap: anywhere;
  }
  .passage + .passage,
  .passages > div + div .passage {
    border-top: 1px dashed var(--border);
    padding-top: 6px;
  }
  .where {
    display: block;
    color: var(--text-muted);
    font-size: 11.5px;
  }
  .why {
    display: block;
    color: var(--text-muted);
    font-size: 12px;
    font-style: italic;
  }
  mark {
    background: ${markHighlight};
    color: inherit;
    border-radius: 3px;
    padding: 0 1px;
  }
  .message {
    color: var(--text-muted);
    padding: 24px 4px;
  }
  .error {
    color: var(--danger);
    display: flex;
    gap: 12px;
    align-items: center;
  }
  .footer {
    margin-top: 14px;
    color: var(--text-muted);
    font-size: 12px;
    display: flex;
    align-items: center;
    gap: 12px;
  }
  button.more {
    font: inherit;
    font-size: 13px;
    padding: 5px 14px;
    border-radius: 8px;
    border: 1px solid var(--border);
    background: var(--surface);
    color: var(--text);
    cursor: pointer;
  }
  a {
    color: var(--accent);
  }
  .progress {
    height: 2px;
    background: linear-gradient(90deg, transparent, var(--accent), transparent);
    background-size: 200% 100%;
    animation: slide 1s linear infinite;
    margin: -2px 0 0;
  }
  @keyframes slide {
    from {
      background-position: 200% 0;
    }
    to {
      background-position: 0 0;
    }
  }
  button.retry {
    font: inherit;
    padding: 4px 12px;
    border-radius: 8px;
    border: 1px solid var(--border);
    background: var(--surface);
    cursor: pointer;
  }
`;
