import { afterEach, describe, expect, it } from 'vitest';

import type { TourPersonalization } from '../api/contract.gen';
import type { DiscoveryBrief } from '../api/engineStore';
import { initials, tourReasonLine } from './discovery-tour';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-discovery-tour']>;
afterEach(() => m?.unmount());

const full: TourPersonalization = {
  inbox: {
    recipient: 'Ben Ortiz', subject: 'PO-4521 delivery', noise_subjects: ['Q3 plan', 'Hiring loop'],
    default_draft: 'Hi Ben — checked PO Tracker: PO-4521 is marked Overdue. Confirming timing now.',
    shorter_draft: 'Hi Ben — checked PO Tracker: PO-4521 is marked Overdue.',
    detail_chip: 'Add latest metric',
    detail_draft: 'Hi Ben — checked PO Tracker: PO-4521 is marked Overdue. Latest in PO Tracker: Open POs is 12.',
    effort_summary: 'Cross-checked po_tracker.xlsx against Ben Ortiz\'s thread — draft held for your approval',
    source_receipts: ['po_tracker.xlsx', 'Ben\'s email thread'], is_retrospective: true,
  },
  task: {
    one_off_prompt: 'Check PO Tracker in po_tracker.xlsx', recurring_title: 'Watch PO Tracker updates',
    source_label: 'po_tracker.xlsx', cadence_label: 'Check on file save',
    steps: ['Checked po_tracker.xlsx', 'Spotted PO-4521 (overdue)', 'Drafted summary — held in Inbox for your OK'],
    outcome_line: 'po_tracker.xlsx checked — Spotted PO-4521 (overdue)',
  },
  spreadsheet: {
    title: 'Q3 Revenue', file_name: 'q3_revenue.xlsx',
    kpis: [{ label: 'Revenue', value: '$12,500' }, { label: 'State', value: 'n/a' }],
    preview_kpis: [{ label: 'Revenue', value: '$13,125' }, { label: 'State', value: 'n/a' }],
    chart_labels: ['Jan', 'Feb', 'Mar'], chart_values: [18, 57, 96],
    sample_headers: ['Region', 'Revenue'], sample_rows: [['West', '$5']], source_receipt: 'q3_revenue.xlsx',
  },
  huddle: { teammates: ['Ben Ortiz', 'Cara Lee'], topic_quote: 'Confirm PO-4521 date', followup_action: 'Update the tracker' },
};

async function show(tour: TourPersonalization | undefined) {
  m = await mount('tess-discovery-tour', (t) => (t.auto = () => ({ signed_in: true })));
  m.el.stepDelayMs = 0;
  m.el.tour = tour;
  await m.settle();
}

async function wait(ms: number) {
  await new Promise((r) => setTimeout(r, ms));
  await m.settle();
}

describe('tess-discovery-tour', () => {
  it('shows the prepared reply among the inbox, with Shorter and the detail as toggles', async () => {
    await show(full);
    expect(m.find('[data-testid=tour-thread]')?.textContent).toContain('Ben Ortiz — PO-4521 delivery');
    expect(m.find('[data-testid=tour-followup-tag]')?.textContent).toBe('follow-up');
    expect(m.text()).toContain('Q3 plan');
    expect(m.text()).toContain('Nothing is sent without your approval.');
    const draft = () => m.find('[data-testid=tour-draft]')?.textContent;
    expect(draft()).toBe(full.inbox!.default_draft);
    m.find<HTMLButtonElement>('[data-testid=tour-shorter]')!.click();
    await m.settle();
    expect(draft()).toBe(full.inbox!.shorter_draft);
    m.find<HTMLButtonElement>('[data-testid=tour-detail]')!.click();
    await m.settle();
    expect(draft()).toBe(full.inbox!.detail_draft);
    expect(m.find('[data-testid=tour-shorter]')?.getAttribute('aria-pressed')).toBe('false');
    m.find<HTMLButtonElement>('[data-testid=tour-detail]')!.click();
    await m.settle();
    expect(draft()).toBe(full.inbox!.default_draft);
  });

  it('turns the one-off request recurring, ticking the steps in turn to the outcome', async () => {
    await show(full);
    expect(m.find('[data-testid=tour-request]')?.textContent).toBe('Check PO Tracker in po_tracker.xlsx');
    expect(m.find('[data-testid=tour-steps]')).toBeNull();
    m.el.stepDelayMs = 20;
    m.find<HTMLButtonElement>('[data-testid=tour-make-recurring]')!.click();
    await m.settle();
    expect(m.find('[data-testid=tour-recurring-title]')?.textContent).toBe('Watch PO Tracker updates');
    expect(m.text()).toContain('Check on file save · po_tracker.xlsx');
    expect(m.find('[data-testid=tour-outcome]')).toBeNull();
    await wait(120);
    const done = Array.from(m.find('[data-testid=tour-steps]')!.querySelectorAll('li')).map((li) => li.getAttribute('data-done'));
    expect(done).toEqual(['true', 'true', 'true']);
    expect(m.find('[data-testid=tour-outcome]')?.textContent).toBe(full.task!.outcome_line);
  });

  it('swaps in the example figures, highlighted and labelled, only when there are some', async () => {
    await show(full);
    const tiles = () => Array.from(m.el.shadowRoot!.querySelectorAll('[data-testid=tour-kpi]'));
    expect(tiles().map((t) => t.querySelector('strong')?.textContent)).toEqual(['$12,500', 'n/a']);
    expect(m.el.shadowRoot!.querySelectorAll('.bar').length).toBe(3);
    expect(m.find('[data-testid=tour-table]')?.textContent).toContain('West');
    m.find<HTMLButtonElement>('[data-testid=tour-example]')!.click();
    await m.settle();
    expect(tiles().map((t) => t.querySelector('strong')?.textContent)).toEqual(['$13,125', 'n/a']);
    expect(tiles().map((t) => t.getAttribute('data-changed'))).toEqual(['true', 'false']);
    expect(m.find('[data-testid=tour-example-note]')?.textContent).toContain('Example update');

    await show({ spreadsheet: { ...full.spreadsheet!, preview_kpis: undefined } });
    expect(m.find('[data-testid=tour-example]')).toBeNull();
  });

  it('shows the huddle and skips absent samples, explaining a missing reply', async () => {
    await show({ huddle: full.huddle, abstention_reason: 'no_connected_work_threads' });
    expect(m.find('[data-testid=tour-inbox]')).toBeNull();
    expect(m.find('[data-testid=tour-task]')).toBeNull();
    expect(m.text()).toContain('BO');
    expect(m.find('[data-testid=tour-topic]')?.textContent).toBe('“Confirm PO-4521 date”');
    expect(m.find('[data-testid=tour-reason]')?.textContent).toContain('Connect mail or chat');
  });
});

describe('tour helpers', () => {
  it.each([
    ['Ben Ortiz', 'BO'],
    ['  cara  ', 'C'],
    ['Élodie de la Tour', 'ÉD'],
    ['', ''],
  ])('initials of %j are %j', (name, want) => {
    expect(initials(name)).toBe(want);
  });

  it('words both reasons and nothing else', () => {
    expect(tourReasonLine('no_connected_work_threads')).toContain('Connect mail or chat');
    expect(tourReasonLine('no_high_effort_automatable_candidate')).toBe('None of your threads needed a prepared reply.');
    expect(tourReasonLine('something_else')).toBe('');
    expect(tourReasonLine(undefined)).toBe('');
  });
});

describe('tour on the Discovery screen', () => {
  const brief = (tour?: TourPersonalization): DiscoveryBrief => ({
    run_id: 'eng_1_1',
    profile: { role_label: 'Ops', summary: '', top_tools: [], recurring_files_count: 0, threads_analyzed: 0, generated_at: '2026-12-19T10:00:00Z' },
    scan: { scan_id: '', roots: [], total_files: 0, spreadsheets: [], clusters: [], suggestions: [], cloud_placeholders_skipped: 0, denied_skipped: 0, elapsed_ms: 0, completed_at: '0001-01-01T00:00:00Z' },
    proposals: [], elapsed_ms: 0, ready_at: '2026-12-19T10:00:00Z', tour_personalization: tour,
  });
  const program = (b: DiscoveryBrief) => (name: string) => {
    if (name === 'LocalFSGetDiscoveryBrief') return b;
    if (name === 'GetAuthState') return { signed_in: true };
    return undefined;
  };
  let d: Mounted<HTMLElementTagNameMap['tess-discovery']>;
  afterEach(() => d?.unmount());

  it('opens the tour from "See it on your work" once a brief holds one', async () => {
    d = await mount('tess-discovery', (t) => (t.auto = program(brief(full))));
    expect(d.find('tess-discovery-tour')).toBeNull();
    d.find<HTMLButtonElement>('[data-testid=see-tour]')!.click();
    await d.settle();
    expect(d.find('[data-testid=tour-inbox]')).not.toBeNull();
    expect(d.find('[data-testid=tour-huddle]')).not.toBeNull();
  });

  it('offers no tour when the brief has none', async () => {
    d = await mount('tess-discovery', (t) => (t.auto = program(brief(undefined))));
    expect(d.find('[data-testid=see-tour]')).toBeNull();
  });
});
