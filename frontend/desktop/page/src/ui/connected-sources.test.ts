import { afterEach, describe, expect, it } from 'vitest';

import type { FreshnessSnapshot } from '../api/ingestStore';
import { mailSource, noSources, withSources } from '../api/testStates';
import { EMPTY_SOURCES, progressText } from './connected-sources';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-connected-sources']>;
afterEach(() => m?.unmount());

async function panel(first?: FreshnessSnapshot) {
  m = await mount('tess-connected-sources');
  if (first) {
    m.t.last('GetIngestFreshness').resolve(first);
    await m.settle();
  }
  return m;
}

function bar(id: string) {
  return m.find(`[data-source="${id}"] [role=progressbar]`)!;
}

describe('tess-connected-sources', () => {
  it('waits for the first answer, then shows the empty state in its exact words', async () => {
    await panel();
    expect(m.find('.skeleton')).not.toBeNull();
    m.t.last('GetIngestFreshness').resolve(noSources);
    await m.settle();
    expect(m.find('.empty-text')?.textContent).toBe(EMPTY_SOURCES);
    expect(EMPTY_SOURCES).toBe(
      'No connected sources. Files in your granted folders and harvested mail, meetings and chats are indexed directly.',
    );
    expect(m.find('li')).toBeNull();
  });

  it('shows a source with its provider, status, progress, counts and times', async () => {
    await panel(withSources(mailSource));
    const item = m.find('[data-source="work-mail"]')!;
    expect(item.querySelector('.provider')?.textContent).toBe('Gmail');
    expect(item.querySelector('.pill')?.textContent).toBe('Backfilling');
    expect(item.querySelector('.pill')?.classList.contains('backfilling')).toBe(true);
    expect(bar('work-mail').getAttribute('aria-valuenow')).toBe('20');
    expect(item.querySelector('.progress .label')?.textContent).toBe('20% of 5 years');
    const counts = [...item.querySelectorAll('.counts div')].map(
      (d) => `${d.querySelector('dt')?.textContent} ${d.querySelector('dd')?.textContent}`,
    );
    expect(counts).toEqual(['Documents 1,250', 'Attachments 87', 'Edits 14', 'Deletions 3', 'Filtered 9']);
    expect(item.querySelector('.last-sync')?.textContent).not.toContain('not yet');
    expect(item.querySelector('.next-retry')).toBeNull();
    expect(item.querySelector('.last-error')).toBeNull();
    expect(m.find('.summary')?.textContent).toBe('1 source · 1 backfilling');
  });

  it('follows each freshness event: the bar moves, a failure shows its retry and sentence', async () => {
    await panel(withSources({ ...mailSource, status: 'synced', backfill_progress_pct: 0, last_live_sync_at: undefined }));
    expect(bar('work-mail').getAttribute('aria-valuenow')).toBe('0');
    expect(m.find('.last-sync')?.textContent).toBe('Last live sync: not yet');
    m.t.emit('localingest:freshness', withSources({ ...mailSource, backfill_progress_pct: 60.4 }));
    await m.settle();
    expect(bar('work-mail').getAttribute('aria-valuenow')).toBe('60');
    expect(m.find<HTMLElement>('.fill')?.style.width).toBe('60.4%');
    const limited = {
      ...mailSource, status: 'rate_limited', consecutive_errors: 1, next_retry_at: '2026-12-19T10:05:00Z',
      last_error: 'Provider rate limit reached; honoring Retry-After.',
    };
    const broken = { ...mailSource, source_id: 'team-chat', provider: 'slack', status: 'error',
      last_error: 'Source sync paused pending retry.', backfill_complete: true, backfill_progress_pct: 100 };
    m.t.emit('localingest:freshness', withSources(limited, broken));
    await m.settle();
    expect(m.find('[data-source="work-mail"] .pill')?.textContent).toBe('Rate limited');
    expect(m.find('[data-source="work-mail"] .next-retry')).not.toBeNull();
    expect(m.find('[data-source="work-mail"] .last-error')?.textContent).toBe(
      'Provider rate limit reached; honoring Retry-After.',
    );
    expect(m.find('[data-source="team-chat"] .provider')?.textContent).toBe('Slack');
    expect(m.find('[data-source="team-chat"] .pill')?.textContent).toBe('Error');
    expect(m.find('[data-source="team-chat"] .progress .label')?.textContent).toBe('100% of 5 years');
    expect(m.find('.summary')?.textContent).toBe('2 sources · 1 rate limited · 1 with errors');
    m.t.emit('localingest:freshness', withSources({ ...mailSource, status: 'paused' }));
    await m.settle();
    expect(m.find('.pill')?.textContent).toBe('Paused');
    m.t.emit('localingest:freshness', noSources);
    await m.settle();
    expect(m.find('.empty-text')?.textContent).toBe(EMPTY_SOURCES);
  });

  it('says why the sources could not be read', async () => {
    await panel();
    m.t.last('GetIngestFreshness').reject(new Error('GetIngestFreshness failed unexpectedly. The problem was reported.'));
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('GetIngestFreshness failed unexpectedly. The problem was reported.');
  });

  it('writes the percentage as the bar shows it', () => {
    expect([0, 19.99, 60.4, 99.9, 100].map(progressText)).toEqual(['0%', '19%', '60%', '99.9%', '100%']);
  });
});
