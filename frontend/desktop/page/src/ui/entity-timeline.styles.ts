// The timeline's styles: the first and last seen dates, the month bars and the milestones.

import { css } from 'lit';

import { monoFont } from './style-tokens';

export const entityTimelineStyles = css`
  :host {
    display: block;
    color: var(--text);
  }
  form {
    display: flex;
    gap: 8px;
    margin-bottom: 16px;
  }
  input {
    flex: 1;
    font: inherit;
    font-size: 15px;
    padding: 9px 12px;
    border-radius: 10px;
    border: 1px solid var(--border);
    background: var(--surface);
  }
  button {
    font: inherit;
    cursor: pointer;
    padding: 6px 14px;
    border-radius: 10px;
    border: 1px solid var(--border);
    background: var(--surface);
  }
  .summary {
    display: flex;
    flex-wrap: wrap;
    gap: 6px 24px;
    margin: 0 0 12px;
    font-size: 13px;
  }
  .summary dt {
    color: var(--text-muted);
    font-size: 12px;
  }
  .summary dd {
    margin: 0;
    font-weight: 600;
  }
  svg.chart {
    width: 100%;
    height: 150px;
    display: block;
    margin-bottom: 12px;
  }
  .bar {
    fill: var(--accent);
  }
  .dropoff {
    stroke: var(--danger);
    stroke-width: 2;
    stroke-dasharray: 4 3;
  }
  .axis {
    fill: var(--text-muted);
    font-size: 10px;
  }
  .drop-label {
    fill: var(--danger);
  }
  .milestones {
    list-style: none;
    margin: 0;
    padding: 0;
    display: flex;
    flex-direction: column;
    gap: 8px;
  }
  .milestone {
    display: grid;
    grid-template-columns: auto 1fr auto;
    gap: 4px 10px;
    padding: 10px 12px;
    border: 1px solid var(--border);
    border-radius: 10px;
    background: var(--surface);
    cursor: pointer;
  }
  .badge {
    font-size: 11px;
    font-weight: 600;
    padding: 2px 8px;
    border-radius: 999px;
    background: rgba(60, 90, 200, 0.12);
    white-space: nowrap;
  }
  .badge.departure {
    background: rgba(200, 60, 60, 0.15);
  }
  .badge.onboarding {
    background: rgba(60, 160, 90, 0.15);
  }
  .m-title {
    font-weight: 600;
    overflow-wrap: anywhere;
  }
  .m-date {
    color: var(--text-muted);
    font-size: 12px;
    white-space: nowrap;
  }
  .m-summary,
  .m-receipt {
    grid-column: 2 / span 2;
    font-size: 13px;
  }
  .m-receipt {
    color: var(--text-muted);
    font-size: 12px;
    font-family: ${monoFont};
  }
  .message {
    color: var(--text-muted);
  }
  .error {
    color: var(--danger);
    display: flex;
    gap: 12px;
    align-items: center;
  }
  .progress {
    height: 2px;
    background: linear-gradient(90deg, transparent, var(--accent), transparent);
    margin-bottom: 8px;
  }
`;
