// The Pilot page's styles: the Work chats beside the conversation, the turns, the live area of a
// running turn and the composer (the staged actions' cards style themselves). The page fills the
// screen's height (the turns scroll, the composer stays in view); a narrow screen puts the Work
// chats in a short band above the conversation, and the toolbar's buttons wrap under its
// sentence.

import { css } from 'lit';

import { emptyStateStyles, panelStyles } from './shared-styles';
import { dangerSoft, monoFont } from './style-tokens';

export const pilotViewStyles = [
  panelStyles,
  emptyStateStyles,
  css`
    h1 {
      margin: 0 0 12px;
      font-size: 24px;
      font-weight: 650;
      letter-spacing: -0.02em;
    }
    /* The screen's height less its own padding and the heading above. */
    .layout {
      display: grid;
      grid-template-columns: minmax(180px, 240px) minmax(0, 1fr);
      gap: 16px;
      max-width: 1280px;
      height: max(340px, calc(100vh - 132px));
    }
    .layout > tess-work-chats {
      min-height: 0;
    }
    @media (max-width: 1000px) {
      .layout {
        height: max(340px, calc(100vh - 108px));
      }
    }
    @media (max-width: 1100px) {
      .layout {
        grid-template-columns: minmax(0, 1fr);
        grid-template-rows: auto minmax(0, 1fr);
        gap: 10px;
      }
      .layout > tess-work-chats {
        max-height: 96px;
      }
    }
    @media (max-width: 760px) {
      .layout {
        height: max(300px, calc(100vh - 88px));
      }
    }
    /* A short, narrow window keeps its height for the conversation: the Work chats band and the
       toolbar shrink to one line each, and the toolbar's sentence, which the composer's own
       prompt repeats, goes. */
    @media (max-width: 1100px) and (max-height: 640px) {
      .layout > tess-work-chats {
        max-height: 52px;
      }
      .toolbar {
        padding: 6px 12px;
      }
      .toolbar > .muted {
        display: none;
      }
      .toolbar-actions {
        gap: 6px;
      }
      .toolbar-actions button,
      .toolbar-actions a.button-link {
        padding: 3px 8px;
        font-size: 12px;
      }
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
      flex-wrap: wrap;
      justify-content: space-between;
      align-items: center;
      gap: 8px 12px;
      padding: 10px 16px;
      border-bottom: 1px solid var(--border);
    }
    .toolbar > .muted {
      min-width: 0;
    }
    .toolbar-actions {
      display: flex;
      flex-wrap: wrap;
      gap: 8px;
      margin-left: auto;
    }
    .turns {
      flex: 1;
      min-height: 0;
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
    .tools button {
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
    .composer {
      border-top: 1px solid var(--border);
      padding: 10px 16px;
      display: flex;
      gap: 8px;
      align-items: flex-end;
    }
    .composer textarea {
      flex: 1;
      min-width: 0;
      box-sizing: border-box;
      min-height: 52px;
      max-height: 30vh;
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
    /* The examples stand one under the other, each a whole sentence, however narrow the page. */
    .empty.examples {
      flex-direction: column;
      align-items: stretch;
      gap: 6px;
    }
    .empty.examples p {
      margin: 0;
    }
    .examples button {
      display: block;
      margin: 0;
      padding: 7px 12px;
      font-weight: 500;
      text-align: left;
      overflow-wrap: anywhere;
    }
  `,
];
