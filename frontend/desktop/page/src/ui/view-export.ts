// The Excel and PNG files of a view, built in the page: the view's rows as a one-sheet workbook,
// and its first table or chart drawn onto a canvas. The rows are those of the view's first table
// (its bound data filled in), else the first list of records in its data.

import type { ViewBlock } from '../api/views';

export interface ViewTable {
  headers: string[];
  rows: unknown[][];
}

export interface ViewChart {
  title: string;
  series: Array<{ label: string; value: number }>;
}

// The first block of one of the kinds, depth first through nested groups.
function firstBlock(blocks: ViewBlock[], kinds: string[], fill: (b: ViewBlock) => ViewBlock): ViewBlock | undefined {
  for (const raw of blocks) {
    const b = fill(raw);
    if (kinds.includes(b.type ?? '')) return b;
    const inner = firstBlock(b.children ?? [], kinds, fill);
    if (inner) return inner;
  }
  return undefined;
}

export function viewTable(blocks: ViewBlock[], fill: (b: ViewBlock) => ViewBlock, records: Array<Record<string, unknown>>): ViewTable | undefined {
  const table = firstBlock(blocks, ['table'], fill);
  if (table && (table.headers?.length || table.rows?.length)) {
    return { headers: table.headers ?? [], rows: table.rows ?? [] };
  }
  if (!records.length) return undefined;
  const keys = Object.keys(records[0]);
  return { headers: keys, rows: records.map((r) => keys.map((k) => r[k])) };
}

export function viewChart(blocks: ViewBlock[], fill: (b: ViewBlock) => ViewBlock): ViewChart | undefined {
  const chart = firstBlock(blocks, ['chart', 'bar', 'line', 'progress'], fill);
  if (!chart?.series?.length) return undefined;
  return {
    title: chart.title ?? '',
    series: chart.series.map((s) => ({ label: s.label ?? '', value: Number(s.value) || 0 })),
  };
}

// A table's text that is a plain number goes in as a number, so the sheet can add it up.
const NUMBER = /^-?(\d+|\d*\.\d+)$/;

function cellOf(v: unknown): string | number | boolean | null {
  if (v === undefined || v === null || v === '') return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : String(v);
  if (typeof v === 'boolean') return v;
  if (typeof v === 'string') return NUMBER.test(v.trim()) ? Number(v.trim()) : v;
  return JSON.stringify(v);
}

// A sheet name: at most 31 characters, none of []:*?/\ and not blank.
export function sheetName(title: string): string {
  const name = title.replace(/[[\]:*?/\\]+/g, ' ').trim().slice(0, 31).trim();
  return name || 'Sheet1';
}

export async function xlsxBytes(title: string, table: ViewTable | undefined): Promise<Uint8Array> {
  const data = table
    ? [table.headers.map((h) => ({ value: h, fontWeight: 'bold' as const })), ...table.rows.map((r) => r.map(cellOf))]
    : [[null]];
  // The workbook writer is loaded on the first export only: most sessions never export, and the
  // first screen should not wait for it.
  const { default: writeXlsxFile } = await import('write-excel-file/universal');
  const blob = await writeXlsxFile(data, { sheet: sheetName(title) }).toBlob();
  return new Uint8Array(await blob.arrayBuffer());
}

// ---- PNG ----

const FONT = '13px system-ui, sans-serif';
const BOLD = `600 ${FONT}`;
const PAD = 8;
const ROW = 26;
const MAX_CELL = 320;
// A picture's size stays within what a canvas draws without running short of memory (about
// 128 MB of pixels); a longer table is cut at the rows that fit, a wider one at its right edge.
const MAX_WIDTH = 4096;
const MAX_HEIGHT = 8192;

function text(v: unknown): string {
  return v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v);
}

function clip(ctx: CanvasRenderingContext2D, t: string, width: number): string {
  if (ctx.measureText(t).width <= width) return t;
  let s = t;
  while (s.length > 1 && ctx.measureText(`${s}…`).width > width) s = s.slice(0, -1);
  return `${s}…`;
}

function context(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Export as PNG is not available on this computer.');
  return ctx;
}

function drawTable(canvas: HTMLCanvasElement, title: string, table: ViewTable): void {
  const measure = context(canvas);
  const cells = [table.headers.map(text), ...table.rows.map((r) => r.map(text))];
  const columns = Math.max(...cells.map((r) => r.length), 1);
  const widths: number[] = [];
  for (let c = 0; c < columns; c++) {
    let w = 40;
    cells.forEach((r, i) => {
      measure.font = i === 0 ? BOLD : FONT;
      w = Math.max(w, Math.min(MAX_CELL, measure.measureText(r[c] ?? '').width));
    });
    widths.push(Math.ceil(w) + 2 * PAD);
  }
  const head = title ? ROW + PAD : 0;
  const fits = Math.max(1, Math.floor((MAX_HEIGHT - head - 2 * PAD) / ROW));
  const shown = cells.slice(0, fits);
  canvas.width = Math.min(MAX_WIDTH, widths.reduce((a, b) => a + b, 0) + 2 * PAD);
  canvas.height = head + shown.length * ROW + 2 * PAD;
  const ctx = context(canvas);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.textBaseline = 'middle';
  if (title) {
    ctx.font = `600 15px system-ui, sans-serif`;
    ctx.fillStyle = '#1f2328';
    ctx.fillText(clip(ctx, title, canvas.width - 2 * PAD), PAD, PAD + ROW / 2);
  }
  shown.forEach((r, i) => {
    const y = PAD + head + i * ROW;
    if (i === 0) {
      ctx.fillStyle = '#f3f4f6';
      ctx.fillRect(PAD, y, canvas.width - 2 * PAD, ROW);
    }
    ctx.strokeStyle = '#d0d7de';
    ctx.beginPath();
    ctx.moveTo(PAD, y + ROW);
    ctx.lineTo(canvas.width - PAD, y + ROW);
    ctx.stroke();
    ctx.font = i === 0 ? BOLD : FONT;
    ctx.fillStyle = '#1f2328';
    let x = PAD;
    for (let c = 0; c < columns; c++) {
      ctx.fillText(clip(ctx, r[c] ?? '', widths[c] - 2 * PAD), x + PAD, y + ROW / 2);
      x += widths[c];
    }
  });
}

function drawChart(canvas: HTMLCanvasElement, chart: ViewChart): void {
  const W = 800;
  const H = 420;
  const left = 64;
  const bottom = 56;
  const top = chart.title ? 48 : 16;
  canvas.width = W;
  canvas.height = H;
  const ctx = context(canvas);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, W, H);
  ctx.fillStyle = '#1f2328';
  ctx.textBaseline = 'middle';
  if (chart.title) {
    ctx.font = '600 15px system-ui, sans-serif';
    ctx.fillText(clip(ctx, chart.title, W - 2 * PAD), PAD * 2, 24);
  }
  const values = chart.series.map((s) => s.value);
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values) || 1;
  const plotH = H - top - bottom;
  const y = (v: number) => top + ((hi - v) / (hi - lo || 1)) * plotH;
  const slot = (W - left - 16) / chart.series.length;
  ctx.strokeStyle = '#d0d7de';
  ctx.beginPath();
  ctx.moveTo(left, y(0));
  ctx.lineTo(W - 16, y(0));
  ctx.stroke();
  ctx.font = FONT;
  ctx.textAlign = 'right';
  for (const v of [hi, lo === 0 ? hi / 2 : lo, 0]) ctx.fillText(String(Math.round(v * 100) / 100), left - 6, y(v));
  ctx.textAlign = 'center';
  chart.series.forEach((s, i) => {
    const x = left + i * slot + slot * 0.15;
    const w = slot * 0.7;
    ctx.fillStyle = '#3b82f6';
    ctx.fillRect(x, Math.min(y(s.value), y(0)), w, Math.abs(y(s.value) - y(0)));
    ctx.fillStyle = '#1f2328';
    ctx.fillText(clip(ctx, s.label, slot - 4), x + w / 2, H - bottom + 18);
  });
}

function pngOf(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        reject(new Error('Export as PNG is not available on this computer.'));
        return;
      }
      blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
    }, 'image/png');
  });
}

// The view's first table, else its first chart, as a PNG; a view with neither has no picture.
export async function pngBytes(
  title: string,
  table: ViewTable | undefined,
  chart: ViewChart | undefined,
  canvas: HTMLCanvasElement = document.createElement('canvas'),
): Promise<Uint8Array> {
  if (table) drawTable(canvas, title, table);
  else if (chart) drawChart(canvas, chart);
  else throw new Error('This view has no table or chart to export as PNG.');
  return pngOf(canvas);
}
