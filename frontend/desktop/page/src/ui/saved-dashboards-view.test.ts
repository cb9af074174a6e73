import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-saved-dashboards']>;
afterEach(() => m?.unmount());

const view = {
  id: 'v-1', owner_user_id: '', title: 'Sales', kind: 'dashboard', visibility: 'company', derived_from: '', version: 2,
  created_at: '', updated_at: '', view: { title: 'Sales', datasets: [{ id: 'd-1', source: 's', operation: 'sum' }, { id: 'd-2', source: 's', operation: 'avg' }] },
};

describe('tess-saved-dashboards', () => {
  it('draws a view from its datasets, a failure on its own block, composes with the provider shown and saves', async () => {
    m = await mount('tess-saved-dashboards', (t) => (t.auto = (name) => ({
      GetAuthState: { signed_in: true },
      ListSavedViews: [view],
      ExecuteDatasets: [
        { id: 'd-1', source: 's', operation: 'sum', fresh_at: '', data: { total: 12 } },
        { id: 'd-2', source: 's', operation: 'avg', fresh_at: '', failure: { kind: 'timeout', message: 'The query took too long.' } },
      ],
      ComposeView: { message: 'Added a chart', commands: [{ type: 'replace', artifact_id: 'v-1', view: { ...view.view, title: 'Sales 2' } }],
        provider: 'openai · gpt' },
      SaveView: { ...view, title: 'Sales 2' },
    } as Record<string, unknown>)[name]));
    m.find<HTMLAnchorElement>('a.open-view')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'ExecuteDatasets')?.[1][0]).toEqual(view.view.datasets);
    expect(m.find('.block[data-id=d-1] pre')?.textContent).toContain('"total": 12');
    expect(m.find('.block.failed')?.textContent).toContain('The query took too long.');

    const input = m.find<HTMLInputElement>('form.compose input')!;
    input.value = 'Add a chart';
    input.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLFormElement>('form.compose')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await m.settle();
    const asked = m.t.sent.find(([n]) => n === 'ComposeView')?.[1][0] as { current_view: { title: string } };
    expect(asked.current_view.title).toBe('Sales');
    expect(m.find('.provider')?.textContent).toBe('Answered by openai · gpt');
    expect(m.find('.dashboard h2')?.textContent).toBe('Sales 2');

    m.find<HTMLButtonElement>('button.save-view')!.click();
    await m.settle();
    const saved = m.t.sent.find(([n]) => n === 'SaveView')?.[1][0] as { artifact_id: string; view: { title: string } };
    expect(saved.artifact_id).toBe('v-1');
    expect(saved.view.title).toBe('Sales 2');
    expect(m.find('.notice')?.textContent).toBe('Saved Sales 2.');
  });
});
