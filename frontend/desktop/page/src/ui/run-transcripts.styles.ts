// The run transcripts' styles: a row per session with its badge, and the monospace viewer.

import { css } from 'lit';

import { emptyStateStyles, panelStyles } from './shared-styles';

export const runTranscriptsStyles = [
  panelStyles,
  emptyStateStyles,
  css`
    :host {
      display: block;
    }
    .sessions {
      list-style: none;
      margin: 0 0 12px;
      padding: 0;
    }
    .session {
      display: flex;
      gap: 10px;
      align-items: center;
      width: 100%;
      text-align: left;
      margin: 0 0 6px;
    }
    li[aria-current='true'] .session {
      border-color: var(--accent, #3b82f6);
    }
    .steps {
      flex: 1;
    }
    .badge {
      border-radius: 999px;
      padding: 1px 8px;
      font-size: 12px;
      border: 1px solid var(--border);
    }
    .badge.complete {
      color: #15803d;
    }
    .badge.incomplete {
      color: #b45309;
    }
    .viewer-bar {
      display: flex;
      gap: 10px;
      align-items: center;
      margin: 0 0 6px;
    }
    .transcript {
      font-family: ui-monospace, 'DejaVu Sans Mono', 'Liberation Mono', monospace;
      font-size: 12px;
      max-height: 420px;
      overflow: auto;
      white-space: pre-wrap;
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 10px;
      margin: 0;
    }
  `,
];
