// The Pilot page's styles: the Work chats beside the conversation, the turns, the live area of a
// running turn, the action card and the composer.

import { css } from 'lit';

import { emptyStateStyles, panelStyles } from './shared-styles';
import { dangerSoft, monoFont } from './style-tokens';

export const pilotViewStyles = [
  panelStyles,
  emptyStateStyles,
  css`
    .layout {
      display: grid;
      grid-template-columns: 260px minmax(0, 1fr);
      gap: 16px;
      max-width: 1280px;
      height: calc(100vh - 120px);
    }
    .chat {
      display: flex;
      flex-direction: column;
      min-width: 0;
      background: var(--surface);
      border: 1px solid var(--border);
      border-radius: 12px;
    }
    .toolbar {
      display: flex;
      justify-content: space-between;
      align-items: center;
      padding: 12px 16px;
      border-bottom: 1px solid var(--border);
    }
    .toolbar-actions {
      display: flex;
      gap: 8px;
    }
    .turns {
      flex: 1;
      overflow-y: auto;
      padding: 16px;
    }
    .turn {
      margin-bottom: 18px;
    }
    .user {
      background: var(--surface-muted);
      border-radius: 10px;
      padding: 8px 12px;
      white-space: pre-wrap;
      margin-left: 15%;
    }
    .answer {
      margin-top: 8px;
      line-height: 1.5;
    }
    .answer pre {
      font-family: ${monoFont};
      background: var(--surface-muted);
      padding: 8px;
      border-radius: 6px;
      overflow-x: auto;
    }
    .answer .link {
      text-decoration: underline;
      cursor: default;
    }
    .tools {
      display: flex;
      gap: 6px;
      margin-top: 6px;
      font-size: 13px;
    }
    .tools button,
    .card-actions button {
      font-size: 13px;
    }
    .live {
      border-left: 3px solid var(--accent, #3c5ac8);
      padding-left: 12px;
      margin-top: 8px;
    }
    .steps {
      list-style: none;
      padding: 0;
      margin: 0 0 6px;
      font-size: 14px;
    }
    .steps li[data-state='done']::before {
      content: '✓ ';
    }
    .steps li[data-state='running']::before {
      content: '… ';
    }
    .steps li[data-state='failed']::before {
      content: '✗ ';
    }
    details.thinking {
      font-size: 13px;
      color: var(--text-muted);
      white-space: pre-wrap;
    }
    .action-card {
      border: 1px solid var(--border);
      border-radius: 10px;
      padding: 10px 12px;
      margin-top: 8px;
    }
    .card-actions {
      display: flex;
      gap: 8px;
      margin-top: 6px;
    }
    .composer {
      border-top: 1px solid var(--border);
      padding: 12px 16px;
    }
    .composer textarea {
      width: 100%;
      box-sizing: border-box;
      min-height: 64px;
      resize: vertical;
      font: inherit;
    }
    .error {
      background: ${dangerSoft};
      border-radius: 8px;
      padding: 8px 12px;
      margin: 8px 16px;
      display: flex;
      justify-content: space-between;
      gap: 8px;
    }
    .examples button {
      display: block;
      margin: 6px 0;
      text-align: left;
    }
  `,
];
