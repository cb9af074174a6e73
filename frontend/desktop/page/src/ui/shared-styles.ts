// Styles the about view and the feedback form share with the first screen's cards.

import { css } from 'lit';

import { monoFont, onSolid, skeletonFill } from './style-tokens';

export const panelStyles = css`
  :host {
    display: block;
    color: var(--text);
  }
  dl {
    display: grid;
    grid-template-columns: 140px 1fr;
    gap: 10px 16px;
    margin: 0;
  }
  dt {
    color: var(--text-muted);
  }
  dd {
    margin: 0;
    font-variant-numeric: tabular-nums;
    overflow-wrap: anywhere;
  }
  code {
    font-family: ${monoFont};
    font-size: 12.5px;
  }
  h3 {
    margin: 18px 0 10px;
    font-size: 12px;
    font-weight: 600;
    color: var(--text-muted);
  }
  h3:first-child {
    margin-top: 0;
  }
  .actions {
    margin-top: 20px;
    display: flex;
    gap: 10px;
    align-items: center;
    flex-wrap: wrap;
  }
  /* A link that stands among buttons (another screen's door) looks like them. */
  button,
  a.button-link {
    font: inherit;
    font-weight: 550;
    border-radius: 8px;
    padding: 8px 14px;
    border: 1px solid var(--border);
    background: var(--surface);
    color: var(--text);
    cursor: pointer;
  }
  button.primary {
    background: var(--accent);
    border-color: var(--accent);
    color: ${onSolid};
  }
  button:disabled {
    opacity: 0.55;
    cursor: default;
  }
  a.button-link {
    text-decoration: none;
  }
  a.button-link:hover,
  button:hover:not(:disabled) {
    filter: brightness(0.97);
  }
  .muted {
    color: var(--text-muted);
  }
  .error {
    color: var(--danger);
  }
  .skeleton {
    height: 12px;
    border-radius: 6px;
    background: ${skeletonFill};
    margin: 10px 0;
  }
`;

// An empty state: a dashed box with an icon in a tinted square beside its sentence.
export const emptyStateStyles = css`
  .empty {
    display: flex;
    gap: 14px;
    align-items: flex-start;
    padding: 18px;
    border: 1px dashed var(--border);
    border-radius: 10px;
    background: var(--surface-muted);
  }
  .empty .icon {
    flex: none;
    width: 36px;
    height: 36px;
    border-radius: 10px;
    background: var(--accent-soft);
    color: var(--accent);
    display: grid;
    place-items: center;
  }
`;

// Count tiles: a `.counts` grid of <div><dt>label</dt><dd>number</dd></div> figures (each screen
// sets its own columns and margins).
export const countTileStyles = css`
  .counts div {
    background: var(--surface-muted);
    border-radius: 8px;
    padding: 8px 10px;
  }
  .counts dt {
    font-size: 11.5px;
    color: var(--text-muted);
  }
  .counts dd {
    margin: 2px 0 0;
    font-weight: 600;
    font-variant-numeric: tabular-nums;
  }
`;

// The SVG charts of charts.ts (chartSvg) on a card: the plot at most about 1.3 times its drawn
// size, so its labels stay the size of the page's text.
export const chartStyles = css`
  svg.chart {
    width: 100%;
    height: auto;
    max-height: 260px;
    display: block;
  }
  svg.chart .grid {
    stroke: var(--border);
    stroke-width: 1;
  }
  svg.chart .axis {
    stroke: #c9c6c0;
  }
  svg.chart .tick {
    fill: var(--text-muted);
    font-size: 11px;
  }
  svg.chart .line {
    fill: none;
    stroke: var(--accent);
    stroke-width: 2.25;
    stroke-linejoin: round;
  }
  svg.chart .area {
    fill: var(--accent-soft);
    opacity: 0.7;
  }
  svg.chart .dot {
    fill: var(--surface);
    stroke: var(--accent);
    stroke-width: 2;
  }
  svg.chart .bar {
    fill: var(--accent);
    opacity: 0.85;
  }
`;
