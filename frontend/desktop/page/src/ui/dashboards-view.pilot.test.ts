import { afterEach, describe, expect, it } from 'vitest';

import type { OpenDashboardEvent } from '../api/contract.gen';
import { readOpenDashboard } from '../api/localfsStore';
import { runtimeInfo, signedIn, signedOut } from '../api/testStates';
import { badgeOf, NOTHING_YET, TessDashboards } from './dashboards-view';
import { FORECAST, forecastDashboard, LocalProgram, opened, pilotSnapshot, update } from './localTestProgram';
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

// As the program sends one create or edit: the content, then the opening.
async function made(d: OpenDashboardEvent) {
  m.t.emit('localfs:dashboard-updated', update(d.snapshot));
  m.t.emit('localfs:open-dashboard', d);
  await m.settle();
}

const all = (selector: string) => [...m.el.shadowRoot!.querySelectorAll(selector)];
const texts = (selector: string) => all(selector).map((e) => e.textContent?.trim());
const madeInChat = () => texts('[data-testid=made-in-chat-item] .name');

describe('pilot dashboards on the Live dashboards screen', () => {
  it('opens the screen from any other with the header, the badge and the cards', async () => {
    location.hash = '';
    const app = await mount('tess-app', (t) => {
      const program = new LocalProgram(t);
      program.answers.GetRuntimeInfo = runtimeInfo;
      program.answers.LocalFSListWatched = [FORECAST];
    });
    try {
      expect(app.find('tess-dashboards')).toBeNull();
      app.t.emit('localfs:open-dashboard', forecastDashboard());
      await app.settle();
      expect(location.hash).toBe('#dashboards');
      expect(app.find('nav [aria-current=page]')?.textContent).toBe('Live dashboards');
      expect(app.find('[data-testid=dashboard-title]')?.textContent).toBe('Q3 Forecast');
      expect(app.find('[data-testid=dashboard-subtitle]')?.textContent).toBe('North region, this quarter');
      expect(app.find('[data-testid=dashboard-badge]')?.textContent).toBe('Live');
      expect(app.find('[data-testid=dashboard-updated]')?.textContent).toMatch(/^Updated \d\d[:.]\d\d · version 1$/);
      const provenance = app.find('[data-testid=dashboard-provenance]')!;
      expect(provenance.querySelector('svg[data-kind=excel]')).not.toBeNull();
      expect(provenance.querySelector('.source-label')?.textContent).toBe('forecast.csv (Sheet1)');
      // The source the label already names gets no chip of its own.
      expect([...provenance.querySelectorAll('[data-testid=source-chip]')].map((c) => c.textContent)).toEqual(['Board deck notes']);
      expect(app.find('[data-testid=source-binding]')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('forecast.csv · updates on every save');
      expect(app.find('[data-testid=kpi] [data-testid=kpi-value]')?.textContent).toBe('$1.2M');
      expect(app.find('[data-testid=kpi-delta]')?.textContent?.trim()).toBe('▲ +8%');
      expect(app.find('[data-testid=kpi-source]')?.textContent).toBe('Sheet1!B2 · forecast.csv');
      expect(app.find('[data-testid=callout]')?.textContent).toContain('Bookings are 8% over the target.');
      expect(app.find('[data-testid=made-in-chat-item]')?.getAttribute('aria-current')).toBe('true');
    } finally {
      app.unmount();
      location.hash = '';
    }
  });

  it('renders the pilot\'s texts as text, never as markup', async () => {
    await screen();
    await made(opened({ title: '<img src=x onerror=alert(1)>Plan', callouts: [
      { id: 'c', title: '<b>Risk</b>', body: '<script>x()</script>', tone: 'danger' },
    ] }));
    expect(m.find('[data-testid=dashboard-title]')?.textContent).toBe('<img src=x onerror=alert(1)>Plan');
    expect(m.find('[data-testid=callout] h3')?.textContent).toBe('<b>Risk</b>');
    expect(m.find('[data-testid=dashboard-view] img, [data-testid=dashboard-view] b, [data-testid=dashboard-view] script')).toBeNull();
  });

  it('says Live, Refreshes on change or Snapshot by the file and how the pilot refreshes it', () => {
    const cases: Array<[string, Partial<OpenDashboardEvent>, string[], string]> = [
      ['watched by the pilot', { file_path: FORECAST, refresh_mode: 'deterministic_local' }, [], 'Live'],
      ['a pinned file', { file_path: FORECAST, refresh_mode: 'snapshot' }, [FORECAST], 'Live'],
      ['read again on change', { file_path: FORECAST, refresh_mode: 'llm_extract_on_change' }, [], 'Refreshes on change'],
      ['no file to follow', { refresh_mode: 'deterministic_local' }, [FORECAST], 'Snapshot'],
      ['a snapshot of a file', { file_path: FORECAST, refresh_mode: 'snapshot' }, [], 'Snapshot'],
    ];
    for (const [what, extra, pinned, want] of cases) {
      expect(badgeOf(readOpenDashboard(opened(extra))!, pinned), what).toBe(want);
    }
  });

  it('takes away the pin of a file the pilot could not watch, and keeps one it watches until it is unpinned', async () => {
    await screen();
    const unwatched = opened({ id: 'dash_forecast_csv', file_path: FORECAST, refresh_mode: 'llm_extract_on_change',
      snapshot: pilotSnapshot(1, { file_path: FORECAST, file_name: 'forecast.csv' }) });
    await made(unwatched);
    expect(m.find(`[data-pin="${FORECAST}"]`)).toBeNull();
    expect(m.find('[data-testid=dashboard-badge]')?.textContent).toBe('Refreshes on change');
    await made(forecastDashboard(2));
    expect(m.find(`[data-pin="${FORECAST}"]`)).toBeNull();
    await made(opened({ id: 'dash_other', title: 'Other', file_path: `${FORECAST}.2`, refresh_mode: 'deterministic_local',
      snapshot: pilotSnapshot(1, { file_path: `${FORECAST}.2` }) }));
    expect(m.find(`[data-pin="${FORECAST}.2"]`)).not.toBeNull();
    expect(m.find('[data-testid=dashboard-badge]')?.textContent).toBe('Live');
    // Unpinned, the file is watched no more: the dashboard keeps its figures as a snapshot.
    p.answers.LocalFSUnwatchFile = null;
    m.find<HTMLButtonElement>(`[data-pin="${FORECAST}.2"]`)!.click();
    await m.settle();
    m.find<HTMLButtonElement>('.unpin')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('[data-dashboard=dash_other]')!.click();
    await m.settle();
    expect(m.find('[data-testid=dashboard-badge]')?.textContent).toBe('Snapshot');
  });

  it('draws bars up to twelve categories and a line past them, with the axes named', async () => {
    const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
    const series = (id: string, categories: string[]) => ({
      id, title: id, category_label: 'Month', value_label: 'Bookings', categories,
      values: categories.map((_, i) => i + 1), source_range: '',
    });
    await screen();
    await made(opened({ snapshot: pilotSnapshot(1, { series: [series('twelve', months), series('thirteen', [...months, 'Total'])] }) }));
    expect(m.find('[data-series=twelve] svg.chart')?.getAttribute('data-kind')).toBe('bar');
    expect(m.find('[data-series=thirteen] svg.chart')?.getAttribute('data-kind')).toBe('line');
    expect(m.find('[data-series=twelve] .axis-x')?.textContent).toBe('Month');
    expect(m.find('[data-series=twelve] .axis-y')?.textContent).toBe('Bookings');
  });

  it('says how many of the rows the table shows', async () => {
    const rows = Array.from({ length: 60 }, (_, i) => [`Deal ${i + 1}`, String(i * 100)]);
    await screen();
    await made(opened({ snapshot: pilotSnapshot(1, {
      table: { sheet: 'Deals', headers: ['Deal', 'Amount'], rows, total_rows: 75, total_cols: 2, truncated: false },
    }) }));
    expect(all('[data-testid=dashboard-table] tbody tr')).toHaveLength(60);
    expect(m.find('[data-testid=rows-line]')?.textContent).toBe('60 of 75 rows');
  });

  it('colours each callout by its tone, an unknown one as neutral', async () => {
    const tones = ['positive', 'warning', 'danger', 'teal', 'neutral', 'purple'];
    await screen();
    await made(opened({ callouts: tones.map((tone) => ({ id: tone, title: tone, body: `${tone} body`, tone })) }));
    expect(all('[data-testid=callout]').map((c) => c.getAttribute('data-tone')))
      .toEqual(['positive', 'warning', 'danger', 'teal', 'neutral', 'neutral']);
    const selectors = TessDashboards.elementStyles.flatMap((s) =>
      [...(('styleSheet' in s ? s.styleSheet?.cssRules : undefined) ?? [])].map((r) => (r as CSSStyleRule).selectorText ?? ''));
    for (const tone of tones.slice(0, 5)) {
      expect(selectors.some((x) => x.includes(`.callout[data-tone='${tone}']`)), tone).toBe(true);
    }
  });

  it('lists the dashboards made in chat newest first; an edit replaces its entry at the top', async () => {
    await screen();
    await made(opened({ id: 'a', title: 'Alpha' }));
    await made(opened({ id: 'b', title: 'Beta' }));
    await made(opened({ id: 'c', title: 'Gamma' }));
    expect(madeInChat()).toEqual(['Gamma', 'Beta', 'Alpha']);
    await made(opened({ id: 'a', title: 'Alpha, by region', snapshot: pilotSnapshot(2), action: 'edited' }));
    expect(madeInChat()).toEqual(['Alpha, by region', 'Gamma', 'Beta']);
    expect(m.find('[data-testid=dashboard-title]')?.textContent).toBe('Alpha, by region');
    expect(m.find('[data-testid=dashboard-updated]')?.textContent).toContain('version 2');
    m.find<HTMLButtonElement>('[data-dashboard=b]')!.click();
    await m.settle();
    expect(m.find('[data-testid=dashboard-title]')?.textContent).toBe('Beta');
    expect(m.find('[data-dashboard=b]')?.getAttribute('aria-current')).toBe('true');
  });

  it('shows a pin or a pilot dashboard, whichever was chosen last', async () => {
    await screen((p) => {
      p.answers.LocalFSListWatched = [FORECAST];
      p.answers.LocalFSGetSnapshot = forecastDashboard().snapshot;
    });
    await made(opened({ title: 'Pipeline' }));
    expect(m.find('[data-testid=dashboard-title]')?.textContent).toBe('Pipeline');
    m.find<HTMLButtonElement>(`[data-pin="${FORECAST}"]`)!.click();
    await m.settle();
    expect(m.find('[data-testid=dashboard-title]')).toBeNull();
    expect(m.find('.file-name')?.textContent).toBe('forecast.csv');
    expect(m.find('[data-testid=made-in-chat-item]')?.getAttribute('aria-current')).toBe('false');
  });

  it('updates the open dashboard in place on a save of its file', async () => {
    await screen((p) => {
      p.answers.LocalFSListWatched = [FORECAST];
    });
    await made(forecastDashboard());
    const view = m.find('[data-testid=dashboard-view]');
    const card = m.find('[data-testid=kpi]');
    const saved = forecastDashboard(2, '$1.4M').snapshot;
    m.t.emit('localfs:dashboard-updated', update({ ...saved, file_path: `${FORECAST}.bak` }));
    await m.settle();
    expect(m.find('[data-testid=kpi-value]')?.textContent).toBe('$1.2M');
    m.t.emit('localfs:dashboard-updated', update(saved));
    await m.settle();
    expect(m.find('[data-testid=dashboard-view]')).toBe(view);
    expect(m.find('[data-testid=kpi]')).toBe(card);
    expect(m.find('[data-testid=kpi-value]')?.textContent).toBe('$1.4M');
    expect(m.find('[data-testid=dashboard-updated]')?.textContent).toMatch(/version 2$/);
    expect(m.find('[data-testid=dashboard-title]')?.textContent).toBe('Q3 Forecast');
  });

  it('says there is nothing to show yet for a dashboard without figures or takeaways', async () => {
    await screen();
    await made(opened({ snapshot: pilotSnapshot(1, {
      table: { sheet: 'Deals', headers: ['Deal', 'Amount'], rows: [], total_rows: 0, total_cols: 2, truncated: false },
    }) }));
    expect(m.find('[data-testid=dashboard-empty]')?.textContent).toBe(NOTHING_YET);
    expect(m.find('[data-testid=kpi], [data-testid=chart], [data-testid=dashboard-table], [data-testid=callout]')).toBeNull();
  });

  it('forgets the dashboards made in chat when the person signs out or another signs in', async () => {
    const other = { ...signedIn, subject_id: 'user_2', email: 'bo@acme.example' };
    for (const [what, next] of [['sign-out', signedOut], ['another identity', other]] as const) {
      await screen();
      await made(opened({ id: 'a', title: 'Alpha' }));
      expect(madeInChat(), what).toEqual(['Alpha']);
      m.t.emit('auth:changed', next);
      await m.settle();
      expect(m.find('[data-testid=made-in-chat]'), what).toBeNull();
      expect(m.find('[data-testid=dashboard-title]'), what).toBeNull();
      m.unmount();
    }
  });
});
