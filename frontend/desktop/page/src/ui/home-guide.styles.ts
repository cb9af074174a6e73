// The Home screen guide's styles: the first steps, the index's counts and what could not be read.

import { css } from 'lit';

import { panelStyles } from './shared-styles';
import { onSolid } from './style-tokens';

export const homeGuideStyles = [
  panelStyles,
  css`
    ol.steps {
      margin: 0 0 14px;
      padding-left: 20px;
      display: grid;
      gap: 6px;
    }
    .counts {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(110px, 1fr));
      gap: 10px;
      margin: 0 0 14px;
    }
    .counts div {
      border: 1px solid var(--border);
      border-radius: 8px;
      padding: 8px 10px;
    }
    .counts dt {
      color: var(--text-muted);
      font-size: 12px;
    }
    .counts dd {
      margin: 0;
      font-size: 20px;
      font-weight: 650;
    }
    a.button {
      display: inline-block;
      text-decoration: none;
      padding: 7px 14px;
      border-radius: 8px;
      background: var(--accent);
      color: ${onSolid};
      font-weight: 550;
    }
    a.link {
      color: var(--accent);
    }
    .warn {
      color: var(--warn);
    }
  `,
];
