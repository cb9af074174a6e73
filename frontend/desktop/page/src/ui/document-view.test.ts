import { afterEach, describe, expect, it } from 'vitest';

import { REOPEN } from '../api/views';
import { NO_COMMENTS, withData } from './document-view';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-document']>;
afterEach(() => m?.unmount());

type Req = Record<string, unknown>;
const dashboard = {
  id: 'd-1', title: 'Q3 revenue', kind: 'dashboard', version: 4, saved: true,
  content: {
    blocks: [
      { id: 'm', type: 'metric', label: 'Revenue', value: '$1.2M' },
      { id: 't', type: 'table', title: 'By region', headers: ['Region', 'Total'], rows: [['North', '10']] },
      { id: 'c', type: 'chart', title: 'By month', series: [{ label: 'Jan', value: 1 }, { label: 'Feb', value: 3 }] },
      { id: 'g', type: 'section', title: 'Notes', children: [{ id: 'x', type: 'text', text: 'Up 12%.' }] },
    ],
  },
  comments: [],
};

async function screen(answer: (r: Req) => unknown) {
  m = await mount('tess-document', (t) => {
    t.auto = (name, args) => (name === 'Views' ? answer(args[0] as Req) : undefined);
  }, { 'doc-id': 'd-1' });
  await m.settle();
  await m.settle();
  return m;
}
const views = () => m.t.sent.filter(([n]) => n === 'Views').map(([, a]) => a[0] as Req);

describe('tess-document', () => {
  it('draws the blocks of the content with the title, version and saved state', async () => {
    await screen((r) => (r.action === 'get' ? dashboard : { invitations: [{ id: 'i-1', email: 'bo@acme.com', role: 'viewer', state: 'pending' }] }));
    expect(m.find('.doc-title')?.textContent).toBe('Q3 revenue');
    expect(m.find('.version')?.textContent).toBe('Version 4');
    expect(m.find('.saved')?.textContent).toBe('Saved');
    expect(m.find('[data-block="m"] .value')?.textContent).toBe('$1.2M');
    expect(m.find('[data-block="t"] td')?.textContent).toBe('North');
    expect(m.find('[data-block="c"] svg')).not.toBeNull();
    expect(m.find('[data-block="x"]')?.textContent).toContain('Up 12%.');
    expect(m.text()).toContain(NO_COMMENTS);
    expect(m.find('.sharing')?.textContent).toContain('bo@acme.com');
  });

  it('adds a comment and shows the document the backend answers with', async () => {
    await screen((r) => {
      if (r.action === 'comment') return { ...dashboard, version: 5, comments: [{ author: 'Ana', text: String(r.message) }] };
      return r.action === 'get' ? dashboard : {};
    });
    const box = m.find<HTMLTextAreaElement>('.comment-box')!;
    box.value = 'Looks right';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('.add-comment')!.click();
    await m.settle();
    expect(views().find((r) => r.action === 'comment')).toMatchObject({ id: 'd-1', message: 'Looks right' });
    expect(m.find('.comment-list')?.textContent).toContain('Looks right');
    expect(m.find('.version')?.textContent).toBe('Version 5');
  });

  it('shows that a composition is under way until the backend answers', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    await screen((r) => (r.action === 'compose' ? held.then(() => ({ ...dashboard, version: 6 })) : r.action === 'get' ? dashboard : {}));
    const box = m.find<HTMLTextAreaElement>('.compose-box')!;
    box.value = 'Add a chart of churn by month';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('.compose-button')!.click();
    await m.settle();
    expect(m.find('.working')?.textContent).toContain('this can take a few minutes');
    expect(views().find((r) => r.action === 'compose')).toMatchObject({ message: 'Add a chart of churn by month', kind: 'dashboard', expected_version: 4 });
    release();
    await m.settle();
    await m.settle();
    expect(m.find('.working')).toBeNull();
    expect(m.find('.version')?.textContent).toBe('Version 6');
  });

  it('opens a paged workbook page by page, and offers Reopen when its pages are gone', async () => {
    const content = JSON.stringify({ blocks: [{ id: 'w', type: 'text', text: 'Sheet one' }] });
    const half = Math.floor(content.length / 2);
    let gone = false;
    await screen((r) => {
      if (r.action === 'get') return { id: 'd-1', title: 'Big book', kind: 'workbook', version: 1, _content_pages: { handle: 'p-1', fields: ['content'], same_saved: true } };
      if (r.action === 'read-content') {
        if (gone) throw new Error(REOPEN);
        const at = r.content_offset as number;
        const chunk = at === 0 ? content.slice(0, half) : content.slice(half);
        return { chunk, next_offset: at + chunk.length, done: at !== 0 };
      }
      return {};
    });
    expect(m.find('[data-block="w"]')?.textContent).toContain('Sheet one');
    expect(views().filter((r) => r.action === 'read-content').map((r) => r.content_offset)).toEqual([0, half]);
    expect(views().find((r) => r.action === 'close-content')).toMatchObject({ content_handle: 'p-1' });

    gone = true;
    m.el.docId = 'd-2';
    await m.settle();
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toContain(REOPEN);
    expect(m.find('.reopen')?.textContent).toBe('Reopen');
  });

  it('downloads an original file version', async () => {
    await screen((r) => {
      if (r.action === 'get') return dashboard;
      if (r.action === 'file-versions') return [{ version: 3, filename: 'q3.xlsx', size: 2048 }];
      if (r.action === 'history') return [{ version: 3, author: 'Ana' }];
      if (r.action === 'download-original') return { saved: true };
      return {};
    });
    m.find<HTMLButtonElement>('.show-history')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('.download')!.click();
    await m.settle();
    expect(views().find((r) => r.action === 'download-original')).toMatchObject({ id: 'd-1', file_version: 3 });
    expect(m.find('.notice.ok')?.textContent).toBe('The original file was saved.');
  });
});

describe('bound blocks', () => {
  it('fills a table and a chart from the data of their dataset', () => {
    const data = { sales: { rows: [{ region: 'North', total: 10 }, { region: 'South', total: 7 }] } };
    const table = withData({ type: 'table', binding: { dataset: 'sales', path: 'rows', columns: [{ header: 'Region', path: 'region' }, { header: 'Total', path: 'total' }] } }, data);
    expect(table.headers).toEqual(['Region', 'Total']);
    expect(table.rows).toEqual([['North', '10'], ['South', '7']]);
    const chart = withData({ type: 'chart', binding: { dataset: 'sales', path: 'rows', fields: { label: 'region', value: 'total' } } }, { results: data });
    expect(chart.series).toEqual([{ label: 'North', value: 10 }, { label: 'South', value: 7 }]);
    expect(withData({ type: 'table', rows: [['a']] }, data).rows).toEqual([['a']]);
  });
});
