import { afterEach, describe, expect, it } from 'vitest';

import { encodePreview } from '../api/localfs';
import { NO_PINS, rowsLine, TessDashboards } from './dashboards-view';
import { render, type CSSResult } from 'lit';

import { chartKind, chartSvg, niceTicks, xLabelIndices } from './charts';
import { CSV, inventory, LocalProgram, ROOT, snapshot, update } from './localTestProgram';
import { signedIn, signedOut } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-dashboards']>;
let p: LocalProgram;
afterEach(() => m?.unmount());

async function screen(setup: (p: LocalProgram) => void = () => {}) {
  m = await mount('tess-dashboards', (t) => {
    p = new LocalProgram(t);
    setup(p);
  });
  await m.settle();
  return m;
}

const v1 = snapshot(1, '$300', [['Jan', '100'], ['Feb', '200']]);
const v2 = snapshot(2, '$650', [['Jan', '100'], ['Feb', '250'], ['Mar', '300']]);

const kpiValue = () => m.find('[data-kpi="kpi-revenue-b"] .value')?.textContent;

describe('tess-dashboards', () => {
  it('with no pins points to Folders', async () => {
    await screen();
    expect(m.find('.empty-text')?.textContent).toBe(NO_PINS);
    expect(m.find('a.go-folders')?.getAttribute('href')).toBe('#folders');
  });

  it('pins again after a restart what the preview kept, and shows its dashboard', async () => {
    const other = `${ROOT}/Finance/q3.xlsx`;
    await screen((p) => {
      p.answers.LoadLocalPreview = { folders: encodePreview({ inventory, pinned: [CSV, other] }) };
      p.answers.LocalFSListWatched = [other];
      p.answers.LocalFSWatchFile = v1;
      p.answers.LocalFSGetSnapshot = { ...v1, file_path: other, file_name: 'q3.xlsx' };
    });
    expect(p.sent('LocalFSWatchFile')).toEqual([[CSV]]);
    expect([...m.el.shadowRoot!.querySelectorAll('[data-pin]')].map((b) => b.getAttribute('data-pin'))).toEqual([other, CSV]);
    // The first pin is shown; it was already watched, so its snapshot is read.
    expect(p.sent('LocalFSGetSnapshot')).toEqual([[other]]);
    expect(m.find('.file-name')?.textContent).toBe('q3.xlsx');
    m.find<HTMLButtonElement>(`[data-pin="${CSV}"]`)!.click();
    await m.settle();
    expect(m.find('.file-name')?.textContent).toBe('sales.csv');
    expect(kpiValue()).toBe('$300');
    expect(m.find('[data-kpi="kpi-revenue-b"] .delta')?.textContent?.trim()).toBe('▲ +10.0%');
    expect(m.find('svg.chart[data-kind=line]')).not.toBeNull();
    expect(m.find('.rows-line')?.textContent).toBe('2 rows');
  });

  it('after a restart, pins again what the preview kept once the same person signs in', async () => {
    let signedInNow = false;
    await screen((p) => {
      p.answers.GetAuthState = signedOut;
      // The program names no preview identity while no one is signed in.
      p.answers.LoadLocalPreview = () => {
        if (!signedInNow) throw new Error('sign in before saving local previews');
        return { folders: encodePreview({ inventory, pinned: [CSV] }) };
      };
      p.answers.LocalFSWatchFile = v1;
    });
    expect(m.find('.empty-text')?.textContent).toBe(NO_PINS);
    signedInNow = true;
    p.held.add('LoadLocalPreview');
    m.t.emit('auth:changed', signedIn);
    await m.settle();
    // An inventory event before the saved pins are read writes nothing: it would write them away.
    m.t.emit('localfs:inventory-changed', inventory);
    await m.settle();
    expect(p.sent('SaveLocalPreview')).toEqual([]);
    p.last('LoadLocalPreview').d.resolve({ folders: encodePreview({ inventory, pinned: [CSV] }) });
    await m.settle();
    expect(p.sent('LocalFSWatchFile')).toEqual([[CSV]]);
    expect(m.find('.file-name')?.textContent).toBe('sales.csv');
    const saves = p.sent('SaveLocalPreview');
    expect(saves.length).toBeGreaterThan(0);
    for (const [, text] of saves) expect(JSON.parse(text as string).pinned).toEqual([CSV]);
  });

  it('replaces the dashboard in place on each update, marking what changed', async () => {
    await screen((p) => {
      p.answers.LocalFSListWatched = [CSV];
      p.answers.LocalFSGetSnapshot = v1;
    });
    expect(kpiValue()).toBe('$300');
    expect(m.find('td.changed')).toBeNull();
    m.t.emit('localfs:dashboard-updated', update({
      ...v2, changed_cells: [{ sheet: 'sales', cell_ref: 'sales!B3', label: 'Feb Revenue', old_value: '200', new_value: '250' }],
    }));
    await m.settle();
    expect(kpiValue()).toBe('$650');
    expect(m.find('.version')?.textContent).toBe('2');
    const changed = [...m.el.shadowRoot!.querySelectorAll('td.changed')].map((td) => td.textContent);
    expect(changed).toEqual(['250', 'Mar', '300']);
    expect(m.find('.changes li')?.textContent).toContain('Feb Revenue');
    const rows = Array.from({ length: 50 }, (_, i) => [`2026-01-${String((i % 28) + 1).padStart(2, '0')}`, String(i)]);
    m.t.emit('localfs:dashboard-updated', update(snapshot(3, '$900', rows, 1240)));
    await m.settle();
    expect(m.find('.rows-line')?.textContent).toBe('50 of 1,240 rows');
  });

  it('shows a watch error above the last good version, until the next update', async () => {
    await screen((p) => {
      p.answers.LocalFSListWatched = [CSV];
      p.answers.LocalFSGetSnapshot = v1;
    });
    m.t.emit('localfs:watch-error', update(v1, 'localwatch: file is locked by another process'));
    await m.settle();
    expect(m.find('.watch-error')?.textContent).toContain(
      'Another program is holding the file. Save or close it there, then try again. Showing the last good version.',
    );
    expect(kpiValue()).toBe('$300');
    expect(m.find(`[data-pin="${CSV}"] .pill`)?.textContent).toBe('Error');
    m.t.emit('localfs:dashboard-updated', update(v2));
    await m.settle();
    expect(m.find('.watch-error')).toBeNull();
    expect(kpiValue()).toBe('$650');
  });

  it('keeps a pin that could not be read after a restart, with its reason and Unpin', async () => {
    await screen((p) => {
      p.answers.LoadLocalPreview = { folders: encodePreview({ inventory, pinned: [CSV] }) };
      p.answers.LocalFSWatchFile = () => {
        throw new Error('localfs: path is paused by user');
      };
      p.answers.LocalFSGetSnapshot = () => {
        throw new Error('localfs: path is paused by user');
      };
      p.answers.LocalFSUnwatchFile = null;
    });
    expect(m.find('.watch-error')?.textContent?.trim()).toBe('You paused this file or its folder. Resume it to pin it.');
    expect(m.find('.file-name')?.textContent).toBe('sales.csv');
    m.find<HTMLButtonElement>('.unpin')!.click();
    await m.settle();
    expect(m.find('.empty-text')?.textContent).toBe(NO_PINS);
  });

  it('draws bars from the zero line, and no rule of the screen but the chart\'s own reaches the chart', async () => {
    const regions = snapshot(1, '$300', [['North', '120'], ['South', '-40'], ['East', '3']]);
    await screen((p) => {
      p.answers.LocalFSListWatched = [CSV];
      p.answers.LocalFSGetSnapshot = regions;
    });
    const chart = m.find<SVGSVGElement>('svg.chart[data-kind=bar]')!;
    expect(chart).not.toBeNull();
    const zero = Number(chart.querySelector('.chart-axis')!.getAttribute('y1'));
    const bars = [...chart.querySelectorAll('rect.chart-bar')].map((r) => {
      const y = Number(r.getAttribute('y'));
      return { top: y, bottom: y + Number(r.getAttribute('height')) };
    });
    expect(bars).toHaveLength(3);
    expect(bars[0].bottom).toBeCloseTo(zero);
    expect(bars[1].top).toBeCloseTo(zero);
    expect(bars[2].bottom).toBeCloseTo(zero);
    expect(bars[0].bottom - bars[0].top).toBeGreaterThan(bars[2].bottom - bars[2].top);
    // The progress bar's rounded, clipping shape once took the chart and each of its bars.
    const rules = TessDashboards.elementStyles.flatMap((s) =>
      [...((s as CSSResult).styleSheet?.cssRules ?? [])].filter((r): r is CSSStyleRule => 'selectorText' in r));
    expect(rules.length).toBeGreaterThan(0);
    for (const el of [chart, ...chart.querySelectorAll('*')]) {
      for (const rule of rules) {
        if (el.matches(rule.selectorText)) expect(rule.selectorText, `${el.tagName} ${el.getAttribute('class')}`).toMatch(/^svg\.chart\b/);
      }
    }
    expect(getComputedStyle(chart).overflow).toBe('visible');
    expect(getComputedStyle(chart.querySelector('rect.chart-bar')!).height).not.toBe('8px');
  });

  it('unpins and opens the file in its application', async () => {
    await screen((p) => {
      p.answers.LocalFSListWatched = [CSV];
      p.answers.LocalFSGetSnapshot = v1;
      p.answers.LocalFSOpenFile = null;
      p.answers.LocalFSUnwatchFile = null;
    });
    m.find<HTMLButtonElement>('.open')!.click();
    m.find<HTMLButtonElement>('.unpin')!.click();
    await m.settle();
    expect(p.sent('LocalFSOpenFile')).toEqual([[CSV]]);
    expect(p.sent('LocalFSUnwatchFile')).toEqual([[CSV]]);
    expect(m.find('.empty-text')?.textContent).toBe(NO_PINS);
  });
});

describe('dashboard pieces', () => {
  it('draws periods as a line over time and anything else as bars', () => {
    expect(chartKind(['Jan', 'Feb', 'Mar'])).toBe('line');
    expect(chartKind(['2024-01', '2024-02'])).toBe('line');
    expect(chartKind(['Q1', 'Q2 2025', 'FY24'])).toBe('line');
    expect(chartKind(['2026-01-05', '2026-01-12'])).toBe('line');
    expect(chartKind(['North', 'South'])).toBe('bar');
    expect(chartKind(['Jan', 'Total'])).toBe('bar');
    expect(chartKind(['Jan'])).toBe('bar');
  });

  it('plots every point of a long dated series and labels only what fits, the last label inside', () => {
    const categories = Array.from({ length: 25 }, (_, i) => `2024-01-${String(i + 3).padStart(2, '0')}`);
    const host = document.createElement('div');
    render(chartSvg({ id: 's', title: 'Amount by Date', category_label: 'Date', value_label: 'Amount', categories,
      values: categories.map((_, i) => i * 10), source_range: 'S!A2:D26' }), host);
    expect(host.querySelectorAll('circle.chart-dot').length).toBe(25);
    const labels = [...host.querySelectorAll('text.chart-x-label')];
    const texts = labels.map((t) => t.textContent);
    expect(texts[0]).toBe('2024-01-03');
    expect(texts[texts.length - 1]).toBe('2024-01-27');
    expect(labels[labels.length - 1].getAttribute('text-anchor')).toBe('end');
    // No two shown labels overlap: ten characters need about 76 units; the points are 14 apart.
    const xs = labels.map((t) => Number(t.getAttribute('x')));
    for (let i = 2; i < xs.length - 1; i++) expect(xs[i] - xs[i - 1]).toBeGreaterThanOrEqual(76);
    expect(texts.length).toBeLessThan(8);
  });

  it('keeps every shown label clear of the next, the last one drawn at the edge included', () => {
    for (let n = 2; n <= 60; n++) {
      const categories = Array.from({ length: n }, (_, i) => new Date(Date.UTC(2024, 0, 3 + i)).toISOString().slice(0, 10));
      const host = document.createElement('div');
      render(chartSvg({ id: 's', title: 'Output by Date', category_label: 'Date', value_label: 'Output', categories,
        values: categories.map((_, i) => i), source_range: '' }), host);
      expect(host.querySelectorAll('circle.chart-dot').length).toBe(n);
      const spans = [...host.querySelectorAll('text.chart-x-label')].map((t) => {
        const x = Number(t.getAttribute('x'));
        const w = (t.textContent ?? '').length * 6.6;
        const a = t.getAttribute('text-anchor');
        return a === 'start' ? [x, x + w] : a === 'end' ? [x - w, x] : [x - w / 2, x + w / 2];
      });
      expect(spans.at(-1)?.[1]).toBeLessThanOrEqual(400);
      for (let i = 1; i < spans.length; i++) expect(spans[i][0] - spans[i - 1][1], `${n} points, label ${i}`).toBeGreaterThan(0);
    }
  });

  it('thins labels only when they would touch', () => {
    const at = (n: number, step: number) => Array.from({ length: n }, (_, i) => i * step);
    expect(xLabelIndices(['Jan', 'Feb', 'Mar'], at(3, 100))).toEqual([0, 1, 2]);
    expect(xLabelIndices(['a'], [10])).toEqual([0]);
    // The last label takes the place of the one before it when they would touch.
    const long = Array.from({ length: 11 }, () => 'abcdefghij');
    expect(xLabelIndices(long, at(11, 40))).toEqual([0, 2, 4, 6, 8, 10]);
    const twelve = Array.from({ length: 12 }, () => 'abcdefghij');
    expect(xLabelIndices(twelve, at(12, 40))).toEqual([0, 2, 4, 6, 8, 11]);
  });

  it('puts round ticks around the values, zero included', () => {
    expect(niceTicks(120, 980)).toEqual([0, 250, 500, 750, 1000]);
    expect(niceTicks(-30, 40)).toEqual([-40, -20, 0, 20, 40]);
    expect(niceTicks(5, 5)).toEqual([0, 2, 4, 6]);
  });

  it('says how much of the table is shown', () => {
    expect(rowsLine(1240, 50, true)).toBe('50 of 1,240 rows');
    expect(rowsLine(12, 12, false)).toBe('12 rows');
    expect(rowsLine(1, 1, false)).toBe('1 row');
  });
});
