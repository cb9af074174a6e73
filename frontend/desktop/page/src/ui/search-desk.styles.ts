// The Search screen's frame: the two tabs and the panel of what was opened beside them.

import { css } from 'lit';

export const searchDeskStyles = css`
  :host {
    display: block;
  }
  .tabs {
    display: flex;
    gap: 4px;
    margin-bottom: 14px;
    border-bottom: 1px solid var(--border);
  }
  .tabs button {
    font: inherit;
    padding: 6px 14px;
    border: none;
    border-bottom: 2px solid transparent;
    background: none;
    color: var(--text-muted);
    cursor: pointer;
  }
  .tabs button[aria-selected='true'] {
    color: var(--text);
    border-bottom-color: var(--accent);
    font-weight: 600;
  }
  .layout {
    display: grid;
    grid-template-columns: minmax(0, 1fr);
    gap: 20px;
    align-items: start;
  }
  .layout.open {
    grid-template-columns: minmax(0, 1fr) minmax(320px, 440px);
  }
  aside {
    position: sticky;
    top: 12px;
    max-height: calc(100vh - 40px);
    overflow: auto;
    padding: 14px 16px;
    border: 1px solid var(--border);
    border-radius: 12px;
    background: var(--surface);
    box-shadow: var(--shadow);
  }
  /* A narrow window keeps the results readable: the panel lies over them from the right. */
  @media (max-width: 1180px) {
    .layout.open {
      grid-template-columns: minmax(0, 1fr);
    }
    aside {
      position: fixed;
      top: 12px;
      right: 12px;
      bottom: 12px;
      width: min(440px, calc(100vw - 48px));
      max-height: none;
      z-index: 10;
      box-shadow: 0 12px 40px rgba(28, 27, 25, 0.22);
    }
  }
  [hidden] {
    display: none !important;
  }
`;
