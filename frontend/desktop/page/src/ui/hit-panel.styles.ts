// The side panel's styles: the document's header, the cited chunk among its neighbours, the rows
// of a spreadsheet and the mail's parts.

import { css } from 'lit';

import { markHighlight, monoFont, selectedRing } from './style-tokens';

export const hitPanelStyles = css`
  :host {
    display: block;
    color: var(--text);
    font-size: 13.5px;
  }
  header {
    display: grid;
    grid-template-columns: 28px 1fr auto;
    gap: 2px 10px;
    align-items: start;
    margin-bottom: 12px;
  }
  .icon {
    font-size: 20px;
    grid-row: span 3;
  }
  .icon svg {
    width: 20px;
    height: 20px;
    color: var(--accent);
  }
  h2 {
    margin: 0;
    font-size: 16px;
    overflow-wrap: anywhere;
  }
  .meta,
  .path {
    grid-column: 2 / span 2;
    color: var(--text-muted);
    font-size: 12px;
    overflow-wrap: anywhere;
  }
  .path {
    font-family: ${monoFont};
  }
  button.close,
  button.link,
  button.copy,
  button.open,
  button.person {
    font: inherit;
    cursor: pointer;
  }
  button.close {
    border: none;
    background: none;
    font-size: 18px;
    color: var(--text-muted);
  }
  h3 {
    margin: 16px 0 8px;
    font-size: 12px;
    font-weight: 600;
    color: var(--text-muted);
  }
  .chunks {
    list-style: none;
    margin: 0;
    padding: 0;
    display: flex;
    flex-direction: column;
    gap: 6px;
  }
  .chunk {
    border: 1px solid var(--border);
    border-radius: 8px;
    padding: 8px 10px;
    background: var(--surface);
    white-space: pre-wrap;
    overflow-wrap: anywhere;
    line-height: 1.45;
  }
  .chunk.focal {
    border-color: var(--accent);
    box-shadow: ${selectedRing};
  }
  mark {
    background: ${markHighlight};
    color: inherit;
    border-radius: 3px;
    padding: 0 1px;
  }
  .where {
    display: block;
    color: var(--text-muted);
    font-size: 11.5px;
    margin-bottom: 4px;
    white-space: normal;
  }
  table {
    border-collapse: collapse;
    width: 100%;
    font-size: 12.5px;
    font-variant-numeric: tabular-nums;
  }
  th,
  td {
    border: 1px solid var(--border);
    padding: 3px 6px;
    text-align: left;
  }
  th {
    background: var(--surface);
    font-weight: 600;
  }
  .sheet-caption {
    color: var(--text-muted);
    font-size: 12px;
    margin-bottom: 6px;
  }
  .table-wrap {
    overflow: auto;
    max-height: 320px;
  }
  button.link {
    border: none;
    background: none;
    color: var(--accent);
    padding: 0;
    text-align: left;
  }
  .links {
    list-style: none;
    margin: 0;
    padding: 0;
    display: flex;
    flex-direction: column;
    gap: 4px;
  }
  .people {
    display: flex;
    flex-wrap: wrap;
    gap: 6px;
  }
  button.person {
    padding: 3px 10px;
    border-radius: 999px;
    border: 1px solid var(--border);
    background: var(--surface);
    font-size: 12px;
  }
  .citation {
    display: flex;
    gap: 10px;
    align-items: center;
    margin-top: 16px;
    padding-top: 12px;
    border-top: 1px solid var(--border);
  }
  .citation .label {
    flex: 1;
    font-family: ${monoFont};
    font-size: 12px;
    overflow-wrap: anywhere;
  }
  button.copy,
  button.open {
    padding: 4px 12px;
    border-radius: 8px;
    border: 1px solid var(--border);
    background: var(--surface);
  }
  .message {
    color: var(--text-muted);
  }
  .open-app {
    display: flex;
    align-items: center;
    gap: 10px;
    margin: 10px 0 4px;
  }
  .error {
    color: var(--danger);
  }
  .progress {
    height: 2px;
    background: linear-gradient(90deg, transparent, var(--accent), transparent);
  }
`;
