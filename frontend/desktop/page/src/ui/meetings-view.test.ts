import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-meetings']>;
afterEach(() => m?.unmount());

const meeting = {
  id: 'm-1', title: 'Weekly', started_at: '2026-12-20T09:00:00Z', ended_at: '', duration_minutes: 30, attendee_count: 4,
  status: 'done', summary: 'Plans', action_items: '- a\n- b', action_item_count: 2, transcript_url: 'https://x/t',
  organizer_email: '', transcript_stored: true, archive_status: '',
};

describe('tess-meetings', () => {
  it('lists the meetings with their action items and transcript', async () => {
    m = await mount('tess-meetings', (t) => (t.auto = (name) => (name === 'MeetingsList' ? [meeting] : { signed_in: true })));
    expect(m.t.sent.find(([n]) => n === 'MeetingsList')?.[1]).toEqual([100]);
    expect(m.text()).toContain('2026-12-20T09:00:00Z · 30 min · 4 attendees');
    expect(m.text()).toContain('2 action items');
    expect(m.find<HTMLAnchorElement>('a.transcript')!.href).toBe('https://x/t');
  });

  it('has an empty state', async () => {
    m = await mount('tess-meetings', (t) => (t.auto = (name) => (name === 'MeetingsList' ? [] : { signed_in: true })));
    expect(m.find('[data-testid=empty]')?.textContent).toBe('No recorded meetings yet.');
  });
});
