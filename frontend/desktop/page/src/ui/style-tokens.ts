// Values several elements' styles repeat, each kept once so the screens cannot drift apart.
// Each is a css fragment, interpolated into a styles block as it stands.

import { css } from 'lit';

// Code, paths and cell references.
export const monoFont = css`"JetBrains Mono", "DejaVu Sans Mono", ui-monospace, monospace`;

// Text on a solid accent or danger background.
export const onSolid = css`#fff`;

// The pale ground of an error notice or a failed status.
export const dangerSoft = css`#f8e6e6`;

// The edge of a warning notice on its warn-soft ground.
export const warnEdge = css`rgba(138, 90, 18, 0.18)`;

// The words of the question marked in a passage.
export const markHighlight = css`rgba(255, 205, 80, 0.45)`;

// The ring around the selected hit or passage.
export const selectedRing = css`0 0 0 2px rgba(60, 90, 200, 0.15)`;

// A placeholder line while its content loads.
export const skeletonFill = css`linear-gradient(90deg, var(--surface-muted), #ecebe8, var(--surface-muted))`;

// The ink and pale ground of an informational (teal) callout.
export const tealInk = css`#1d6b6f`;
export const tealSoft = css`#e4f1f1`;
