// The window shell's styles: the navigation with its mode badge, the main column, and the home
// screen's header and cards. Down to a 700 px wide window the navigation stays beside the screen,
// narrower, and scrolls when it is taller than the window; no column is wider than the screen.

import { css } from 'lit';

import { onSolid, skeletonFill, warnEdge } from './style-tokens';

export const appShellStyles = css`
  :host {
    display: grid;
    grid-template-columns: 264px 1fr;
    height: 100vh;
    color: var(--text);
  }
  nav {
    background: var(--surface-muted);
    border-right: 1px solid var(--border);
    padding: 20px 14px;
    display: flex;
    flex-direction: column;
    gap: 4px;
    min-height: 0;
    overflow-y: auto;
  }
  .brand {
    display: flex;
    align-items: center;
    gap: 10px;
    font-weight: 650;
    font-size: 15px;
    letter-spacing: -0.01em;
    padding: 4px 10px 20px;
  }
  .mark {
    width: 26px;
    height: 26px;
    border-radius: 8px;
    background: var(--accent);
    color: ${onSolid};
    display: grid;
    place-items: center;
    font-size: 13px;
    font-weight: 700;
  }
  .mode-badge {
    display: flex;
    align-items: center;
    gap: 6px;
    margin: -8px 0 16px;
    padding: 5px 8px;
    border-radius: 8px;
    background: var(--warn-soft);
    color: var(--warn);
    border: 1px solid ${warnEdge};
    font-size: 11px;
    font-weight: 600;
    line-height: 1.3;
  }
  .mode-badge .dot {
    width: 7px;
    height: 7px;
    border-radius: 50%;
    background: currentColor;
    flex: none;
  }
  .nav-item {
    flex: none;
    padding: 8px 10px;
    border-radius: 8px;
    color: var(--text-muted);
    font-weight: 500;
    text-decoration: none;
  }
  .nav-item:hover:not([aria-current='page']) {
    background: rgba(28, 27, 25, 0.04);
    color: var(--text);
  }
  .nav-item[aria-current='page'] {
    background: var(--surface);
    color: var(--text);
    box-shadow: var(--shadow);
  }
  .nav-foot {
    flex: none;
    margin-top: auto;
    padding: 10px;
    color: var(--text-muted);
    font-size: 12px;
  }
  main {
    overflow: auto;
    padding: 40px 48px;
    min-width: 0;
    min-height: 0;
  }
  @media (max-width: 1000px) {
    :host {
      grid-template-columns: 208px minmax(0, 1fr);
    }
    main {
      padding: 28px 24px;
    }
    .grid {
      grid-template-columns: minmax(0, 1fr);
    }
  }
  @media (max-width: 760px) {
    :host {
      grid-template-columns: 172px minmax(0, 1fr);
    }
    nav {
      padding: 14px 8px;
    }
    .brand {
      padding-bottom: 14px;
    }
    main {
      padding: 20px 16px;
    }
  }
  @media (max-height: 560px) {
    nav {
      gap: 2px;
    }
    .nav-item {
      padding: 6px 10px;
    }
  }
  header h1 {
    margin: 0 0 4px;
    font-size: 24px;
    font-weight: 650;
    letter-spacing: -0.02em;
  }
  header p {
    margin: 0 0 28px;
    color: var(--text-muted);
  }
  .grid {
    display: grid;
    grid-template-columns: repeat(auto-fit, minmax(min(360px, 100%), 1fr));
    gap: 20px;
    max-width: 1080px;
  }
  .card {
    background: var(--surface);
    border: 1px solid var(--border);
    border-radius: var(--radius);
    box-shadow: var(--shadow);
    padding: 22px 24px;
    min-width: 0;
  }
  @media (max-width: 760px) {
    .card {
      padding: 16px;
    }
  }
  .card h2 {
    margin: 0 0 16px;
    font-size: 13px;
    font-weight: 600;
    text-transform: uppercase;
    letter-spacing: 0.06em;
    color: var(--text-muted);
    display: flex;
    justify-content: space-between;
    align-items: center;
  }
  .grid.single {
    grid-template-columns: minmax(0, 820px);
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
