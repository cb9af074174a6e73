import { afterEach, describe, expect, it } from 'vitest';

import type { HitTarget } from './hit-panel';
import type { OpenedHit } from './search-view';
import { signedIn } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-search-desk']>;
afterEach(() => m?.unmount());

const receipt = {
  label: 'plan.md', source_kind: 'local_fs', uri_or_path: '/home/ana/plan.md', locator: {}, quote: '',
  occurred_at: '2026-06-01T08:00:00Z', visibility: 'private',
};

// The panel on screen: the target of the one aside that is not hidden.
function shown(): string | undefined {
  const asides = [...m.el.shadowRoot!.querySelectorAll('aside')].filter((a) => !a.hidden);
  expect(asides.length).toBeLessThanOrEqual(1);
  return asides[0]?.querySelector('tess-hit-panel')?.target?.doc_id;
}

async function tab(name: string) {
  m.find<HTMLButtonElement>(`[role=tab][data-tab=${name}]`)!.click();
  await m.settle();
}

describe('tess-search-desk', () => {
  it('keeps the panel of each tab to its tab: the Timeline never shows a hit opened from the search', async () => {
    m = await mount('tess-search-desk', (t) => {
      t.auto = (name) => (name === 'GetAuthState' ? signedIn : undefined);
    });
    const hit = { doc_id: 'plan', chunk_id: 'plan#0', receipt, rank: 1 } as unknown as OpenedHit;
    m.find('tess-search')!.dispatchEvent(new CustomEvent('tess-open-hit', { detail: hit, bubbles: true, composed: true }));
    await m.settle();
    expect(shown()).toBe('plan');
    await tab('timeline');
    expect(shown()).toBeUndefined();
    expect(m.find('.layout')?.classList.contains('open')).toBe(false);
    const milestone: HitTarget = { doc_id: 'roster', chunk_id: 'roster#0' };
    m.find('tess-entity-timeline')!.dispatchEvent(new CustomEvent('tess-open-receipt', { detail: milestone, bubbles: true, composed: true }));
    await m.settle();
    expect(shown()).toBe('roster');
    await tab('search');
    expect(shown()).toBe('plan');
    // A name traced anew closes the milestone of the last one.
    await tab('timeline');
    m.find('tess-entity-timeline')!.dispatchEvent(new CustomEvent('tess-entity-changed', { detail: 'Bo', bubbles: true, composed: true }));
    await m.settle();
    expect(shown()).toBeUndefined();
  });
});
