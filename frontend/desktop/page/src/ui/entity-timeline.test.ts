import { afterEach, describe, expect, it } from 'vitest';

import type { EntityTimelineResult, SearchReceipt } from '../api/contract.gen';
import { TIMELINE_HINT, monthBars } from './entity-timeline';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-entity-timeline']>;
afterEach(() => m?.unmount());

const receipt = (doc: string): SearchReceipt => ({
  label: `Email: ${doc}`, source_kind: 'email', uri_or_path: '', locator: {}, quote: '', occurred_at: '',
  visibility: 'private', doc_id: doc,
});

const dana: EntityTimelineResult = {
  entity: 'Dana Whitfield',
  first_seen: '2024-01-10T09:00:00Z',
  last_seen: '2024-07-20T09:00:00Z',
  activity_drop_off: '2024-02-12T09:00:00Z',
  total_mentions: 3,
  monthly_counts: { '2024-07': 1, '2024-01': 1, '2024-02': 1 },
  milestones: [
    { occurred_at: '2024-01-10T09:00:00Z', kind: 'first_seen', title: 'Plan', summary: 'Dana Whitfield sent the plan.', doc_id: 'm-jan', chunk_id: 'm-jan#0', score: 1.1, receipt: receipt('m-jan') },
    { occurred_at: '2024-07-20T09:00:00Z', kind: 'last_seen', title: 'Plan v3', summary: '', doc_id: 'm-jul', chunk_id: 'm-jul#0', score: 1, receipt: receipt('m-jul') },
    { occurred_at: '2024-02-12T09:00:00Z', kind: 'mention', title: 'Plan v2', summary: '', doc_id: 'm-feb', chunk_id: 'm-feb#0', score: 0.6, receipt: receipt('m-feb') },
  ],
  elapsed_ms: 4,
};

async function timeline() {
  m = await mount('tess-entity-timeline');
  return m;
}

describe('tess-entity-timeline', () => {
  it('orders the months', () => {
    expect(monthBars({ '2024-07': 1, '2023-12': 4, '2024-01': 2 }).map((b) => b.month)).toEqual(['2023-12', '2024-01', '2024-07']);
  });

  it('traces a name: one bar per month, the drop-off marked, milestones best first', async () => {
    await timeline();
    expect(m.text()).toContain(TIMELINE_HINT);
    m.el.entity = 'Dana Whitfield';
    await m.settle();
    expect(m.t.last('CheckEntityTimeline').args).toEqual([{ entity: 'Dana Whitfield' }]);
    m.t.last('CheckEntityTimeline').resolve(dana);
    await m.settle();
    const bars = [...m.el.shadowRoot!.querySelectorAll('rect.bar')].map((r) => r.getAttribute('data-month'));
    expect(bars).toEqual(['2024-01', '2024-02', '2024-07']);
    expect(m.find('line.dropoff')).not.toBeNull();
    expect(m.find('.total')?.textContent).toBe('3');
    const kinds = [...m.el.shadowRoot!.querySelectorAll('.milestone')].map((li) => li.getAttribute('data-kind'));
    expect(kinds).toEqual(['first_seen', 'last_seen', 'mention']);
    expect(m.find('.milestone .badge')?.textContent).toBe('First seen');

    const opened: unknown[] = [];
    m.el.addEventListener('tess-open-receipt', (e) => opened.push((e as CustomEvent).detail));
    m.find<HTMLElement>('.milestone')!.click();
    expect(opened).toEqual([{ doc_id: 'm-jan', chunk_id: 'm-jan#0', receipt: receipt('m-jan') }]);
  });

  it('asks for a typed name, says when nothing mentions it, and shows failures', async () => {
    await timeline();
    const box = m.find<HTMLInputElement>('input[name=entity]')!;
    box.value = 'Nobody Known';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLFormElement>('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await m.settle();
    m.t.last('CheckEntityTimeline').resolve({ ...dana, entity: 'Nobody Known', total_mentions: 0, monthly_counts: {}, milestones: [], first_seen: '', last_seen: '', activity_drop_off: '' });
    await m.settle();
    expect(m.find('.empty')?.textContent).toBe('Nothing in your work mentions “Nobody Known”.');
    expect(m.find('rect.bar')).toBeNull();

    m.find<HTMLFormElement>('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await m.settle();
    m.t.last('CheckEntityTimeline').reject(new Error('localsearch: permission denied'));
    await m.settle();
    expect(m.find('[role=alert] span')?.textContent).toBe('You do not have access to that.');
  });
});
