// The dashboard charts, drawn as SVG: a line over a time axis when every category is a period
// (months, quarters, weeks, dates), bars otherwise. Small enough to draw by hand, and it keeps
// the page free of a charting package. Every class of a chart's parts begins "chart-" and every
// rule of `chartStyles` begins at `svg.chart`, so neither the rules of the screen that shows a
// chart (a progress "bar", a status "dot") nor these reach anything else.

import { css, svg, type SVGTemplateResult } from 'lit';

import type { ChartSeries } from '../api/localfsTypes';
import { count } from '../format';

const months = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const monthNames = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september',
  'october', 'november', 'december'];

// True for the labels a spreadsheet uses for periods: Q3, Sept, March, wk 12, W52, FY24,
// 2024-11, and dates.
export function isPeriodLabel(text: string): boolean {
  const t = text.trim().toLowerCase();
  if (t === '') return false;
  if (/^q[1-4]$/.test(t) || months.includes(t) || t === 'sept' || monthNames.includes(t)) return true;
  if (/^(week |wk|q[1-4] |fy)/.test(t)) return true;
  if (/^w\d{1,3}$/.test(t) || /^\d{4}-\d{2}$/.test(t)) return true;
  if (/^(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]* \d{4}$/.test(t)) return true;
  if (/^\d{4}-\d{2}-\d{2}/.test(t) || /^\d{1,2}\/\d{1,2}\/\d{2,4}$/.test(t) || /^\d{1,2}-[a-z]{3}-\d{2,4}$/.test(t)) {
    return true;
  }
  return false;
}

export type ChartKind = 'line' | 'bar';

export function chartKind(categories: readonly string[]): ChartKind {
  return categories.length >= 2 && categories.every(isPeriodLabel) ? 'line' : 'bar';
}

// The pilot's series name their own categories: a few read best as bars, and past a dozen the
// bars grow too thin to tell apart, so a line takes over.
export const MAX_BARS = 12;

export function chartKindByCount(categories: readonly string[]): ChartKind {
  return categories.length <= MAX_BARS ? 'bar' : 'line';
}

// About `count` round steps covering [min, max], zero included.
export function niceTicks(min: number, max: number, count = 4): number[] {
  let lo = Math.min(0, min);
  let hi = Math.max(0, max);
  if (lo === hi) hi = lo + 1;
  const raw = (hi - lo) / count;
  const mag = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * mag).find((s) => s >= raw) ?? raw;
  lo = Math.floor(lo / step) * step;
  hi = Math.ceil(hi / step) * step;
  const ticks: number[] = [];
  for (let v = lo; v <= hi + step / 2; v += step) ticks.push(Math.round(v / step) * step);
  return ticks;
}

// 1,250 → 1.3k; 2,400,000 → 2.4M; small numbers as they are (two decimals at most).
export function compact(v: number): string {
  const a = Math.abs(v);
  const trim = (x: number) => x.toFixed(1).replace(/\.0$/, '');
  if (a >= 1e9) return `${trim(v / 1e9)}B`;
  if (a >= 1e6) return `${trim(v / 1e6)}M`;
  if (a >= 1e4) return `${trim(v / 1e3)}k`;
  return Number.isInteger(v) ? count(v) : String(Math.round(v * 100) / 100);
}

const W = 400;
const H = 200;
const pad = { left: 44, right: 12, top: 12, bottom: 30 };

// The width of a tick label in the chart's units: 11px text at about 0.6em a character.
const CHAR_W = 6.6;
const LABEL_GAP = 10;

function shortLabel(text: string): string {
  return text.length > 12 ? `${text.slice(0, 11)}…` : text;
}

// Where a tick label is drawn: centred on its point, unless that would cut it at an edge of the
// chart (0 to `chartW`), when it starts or ends at its point instead.
export function labelAnchor(x: number, label: string, chartW: number): 'start' | 'middle' | 'end' {
  const half = (shortLabel(label).length * CHAR_W) / 2;
  if (x - half < 0) return 'start';
  if (x + half > chartW) return 'end';
  return 'middle';
}

function labelExtent(x: number, label: string, chartW: number): [number, number] {
  const w = shortLabel(label).length * CHAR_W;
  const a = labelAnchor(x, label, chartW);
  return a === 'start' ? [x, x + w] : a === 'end' ? [x - w, x] : [x - w / 2, x + w / 2];
}

// Which category labels the x axis can show without two of them touching: every k-th one from the
// first, k as small as fits, and the last one always (it takes the place of the ones before it
// that it would touch, as it is drawn at the chart's edge). Points are never dropped, only their
// labels.
export function xLabelIndices(labels: readonly string[], positions: readonly number[], chartW = Infinity): number[] {
  const n = labels.length;
  if (n === 0) return [];
  if (n === 1) return [0];
  const width = (i: number) => shortLabel(labels[i]).length * CHAR_W;
  const widest = Math.max(...labels.map((_, i) => width(i)));
  const spacing = Math.abs(positions[n - 1] - positions[0]) / (n - 1) || 1;
  const every = Math.max(1, Math.ceil((widest + LABEL_GAP) / spacing));
  const out: number[] = [];
  for (let i = 0; i < n; i += every) out.push(i);
  const last = n - 1;
  if (out[out.length - 1] === last) out.pop();
  const [lastLeft] = labelExtent(positions[last], labels[last], chartW);
  const right = (i: number) => labelExtent(positions[i], labels[i], chartW)[1];
  while (out.length > 1 && right(out[out.length - 1]) + LABEL_GAP > lastLeft) out.pop();
  out.push(last);
  return out;
}

export function chartSvg(series: ChartSeries, kind: ChartKind = chartKind(series.categories ?? [])): SVGTemplateResult {
  const cats = series.categories ?? [];
  const vals = (series.values ?? []).slice(0, cats.length);
  const overTime = cats.length >= 2 && cats.every(isPeriodLabel);
  const ticks = niceTicks(Math.min(...vals, 0), Math.max(...vals, 0));
  const lo = ticks[0];
  const hi = ticks[ticks.length - 1];
  const plotW = W - pad.left - pad.right;
  const plotH = H - pad.top - pad.bottom;
  const y = (v: number) => pad.top + plotH - ((v - lo) / (hi - lo || 1)) * plotH;
  const n = Math.max(vals.length, 1);
  const slot = plotW / n;
  const x = (i: number) =>
    kind === 'line' ? pad.left + (n === 1 ? plotW / 2 : (i / (n - 1)) * plotW) : pad.left + slot * i + slot / 2;
  const grid = ticks.map(
    (t) => svg`<line class="chart-grid" x1=${pad.left} x2=${W - pad.right} y1=${y(t)} y2=${y(t)}></line>
      <text class="chart-tick" x=${pad.left - 8} y=${y(t) + 4} text-anchor="end">${compact(t)}</text>`,
  );
  // The first label starts at its point and the last ends at its own, so neither is cut by
  // the edge of the chart.
  const shown = xLabelIndices(cats, cats.map((_, i) => x(i)), W);
  const anchor = (i: number) => (shown.length === 1 ? 'middle' : labelAnchor(x(i), cats[i], W));
  const xLabels = shown.map(
    (i) => svg`<text class="chart-tick chart-x-label" x=${x(i)} y=${H - pad.bottom + 18} text-anchor=${anchor(i)}>${shortLabel(cats[i])}</text>`,
  );
  let marks: SVGTemplateResult;
  if (kind === 'line') {
    const pts = vals.map((v, i) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(' ');
    const area = `${x(0).toFixed(1)},${y(Math.max(lo, 0))} ${pts} ${x(vals.length - 1).toFixed(1)},${y(Math.max(lo, 0))}`;
    marks = svg`<polygon class="chart-area" points=${area}></polygon>
      <polyline class="chart-line" points=${pts}></polyline>
      ${vals.map((v, i) => svg`<circle class="chart-dot" cx=${x(i)} cy=${y(v)} r=${n > 60 ? 1.5 : 3}><title>${cats[i]}: ${compact(v)}</title></circle>`)}`;
  } else {
    const bw = Math.max(2, Math.min(48, slot * 0.62));
    const base = y(Math.max(lo, Math.min(0, hi)));
    marks = svg`${vals.map((v, i) => {
      const top = Math.min(y(v), base);
      return svg`<rect class="chart-bar" x=${x(i) - bw / 2} y=${top} width=${bw} height=${Math.max(1, Math.abs(base - y(v)))}
        rx="3"><title>${cats[i]}: ${compact(v)}</title></rect>`;
    })}`;
  }
  return svg`<svg class="chart" data-kind=${kind} viewBox="0 0 ${W} ${H}" role="img"
      aria-label="${series.title}, ${kind === 'bar' ? 'bar chart' : overTime ? 'line chart over time' : 'line chart'}">
    ${grid}
    <line class="chart-axis" x1=${pad.left} x2=${W - pad.right} y1=${y(Math.max(lo, 0))} y2=${y(Math.max(lo, 0))}></line>
    ${marks}
    ${xLabels}
  </svg>`;
}

// The charts' own rules, for the styles of a screen that shows one.
export const chartStyles = css`
  svg.chart {
    width: 100%;
    height: auto;
    max-height: 260px;
    display: block;
    overflow: visible;
  }
  svg.chart .chart-grid {
    stroke: var(--border);
    stroke-width: 1;
  }
  svg.chart .chart-axis {
    stroke: #c9c6c0;
  }
  svg.chart .chart-tick {
    fill: var(--text-muted);
    font-size: 11px;
  }
  svg.chart .chart-line {
    fill: none;
    stroke: var(--accent);
    stroke-width: 2.25;
    stroke-linejoin: round;
  }
  svg.chart .chart-area {
    fill: var(--accent-soft);
    opacity: 0.7;
  }
  svg.chart .chart-dot {
    fill: var(--surface);
    stroke: var(--accent);
    stroke-width: 2;
  }
  svg.chart .chart-bar {
    fill: var(--accent);
    opacity: 0.85;
  }
`;
