// Setup's styles: one card at the top of the Home screen with its step count and bar, the step's
// body (the reused panels sit inside it as they are), Back, Skip and Continue, and the question
// box below. Every row wraps, so the card is never wider than the screen.

import { css } from 'lit';

import { countTileStyles, panelStyles } from './shared-styles';
import { monoFont } from './style-tokens';

export const onboardingStyles = [
  panelStyles,
  countTileStyles,
  css`
    .flow {
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: var(--radius, 12px);
      box-shadow: var(--shadow);
      padding: 20px 24px;
      margin: 0 0 20px;
      max-width: 1080px;
      box-sizing: border-box;
      min-width: 0;
    }
    .top {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: 6px 12px;
    }
    .kicker {
      font-size: 12px;
      font-weight: 600;
      letter-spacing: 0.04em;
      text-transform: uppercase;
      color: var(--text-muted);
    }
    button.link {
      margin-left: auto;
      border: none;
      background: none;
      padding: 2px 4px;
      color: var(--text-muted);
      font-weight: 500;
      text-decoration: underline;
    }
    .bar {
      height: 4px;
      border-radius: 2px;
      background: var(--surface-muted);
      margin: 10px 0 16px;
      overflow: hidden;
    }
    .bar span {
      display: block;
      height: 100%;
      background: var(--accent);
    }
    h2 {
      margin: 0 0 10px;
      font-size: 19px;
      font-weight: 650;
      letter-spacing: -0.01em;
      outline: none;
    }
    .lead {
      margin: 0 0 14px;
      color: var(--text-muted);
    }
    .body {
      min-width: 0;
    }
    .sr {
      position: absolute;
      width: 1px;
      height: 1px;
      overflow: hidden;
      clip: rect(0 0 0 0);
      white-space: nowrap;
    }
    input[type='text'],
    textarea,
    select {
      width: 100%;
      max-width: 100%;
      box-sizing: border-box;
      font: inherit;
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 10px;
      background: var(--surface-muted);
      color: var(--text);
    }
    select {
      width: auto;
    }
    textarea {
      resize: vertical;
    }
    .chips {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
      margin-top: 10px;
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
    fieldset.options {
      border: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 8px;
    }
    label.option {
      display: flex;
      gap: 10px;
      align-items: flex-start;
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 10px 12px;
      cursor: pointer;
    }
    label.option[data-checked='true'] {
      border-color: var(--accent);
      background: var(--accent-soft);
    }
    label.option input {
      margin-top: 3px;
    }
    label.option span {
      display: grid;
      gap: 2px;
      min-width: 0;
    }
    label.field {
      display: block;
      margin: 14px 0 6px;
      font-weight: 550;
      font-size: 13px;
    }
    .small {
      font-size: 12.5px;
    }
    .saved {
      color: var(--accent);
      font-weight: 600;
    }
    .byoc {
      margin-top: 16px;
      border-top: 1px solid var(--border);
      padding-top: 4px;
    }
    .box {
      display: block;
      margin: 0;
      padding: 8px 10px;
      border-radius: 8px;
      background: var(--surface-muted);
      overflow-wrap: anywhere;
      word-break: break-word;
    }
    code.box {
      font-family: ${monoFont};
    }
    .byoc .actions {
      margin-top: 8px;
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(auto-fill, minmax(100px, 1fr));
      gap: 8px;
      margin: 0 0 10px;
    }
    ul.found,
    ul.summary {
      margin: 0 0 10px;
      padding: 0;
      list-style: none;
      display: grid;
      gap: 8px;
    }
    ul.found li {
      display: grid;
      gap: 2px;
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 10px 12px;
    }
    .nav {
      display: flex;
      flex-wrap: wrap;
      gap: 10px;
      align-items: center;
      margin-top: 20px;
      padding-top: 14px;
      border-top: 1px solid var(--border);
    }
    .grow {
      flex: 1;
    }
    details.ask {
      margin-top: 14px;
    }
    details.ask summary {
      cursor: pointer;
      color: var(--accent);
      font-weight: 550;
    }
    details.ask form {
      margin-top: 10px;
    }
    .ask-row {
      display: flex;
      flex-wrap: wrap;
      gap: 10px;
      align-items: center;
      justify-content: space-between;
      margin-top: 6px;
    }
    .count {
      font-size: 12px;
      color: var(--text-muted);
      font-variant-numeric: tabular-nums;
    }
    .count.over {
      color: var(--danger);
      font-weight: 600;
    }
    .answer {
      white-space: pre-wrap;
      overflow-wrap: anywhere;
      margin: 10px 0 0;
      padding: 10px 12px;
      border-radius: 8px;
      background: var(--surface-muted);
    }
    .resume-line {
      margin: 0;
    }
  `,
];
