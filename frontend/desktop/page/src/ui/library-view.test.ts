import { afterEach, describe, expect, it } from 'vitest';

import { CHUNK_BYTES } from '../api/views';
import { EMPTY, importTitle, libraryRequest, matches, NO_MATCH } from './library-view';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-library']>;
afterEach(() => m?.unmount());

type Req = Record<string, unknown>;
const library = {
  documents: [
    { id: 'd-1', title: 'Q3 revenue', kind: 'dashboard', version: 4, updated_at: '2026-12-18T09:00:00Z' },
    { id: 'd-2', title: 'Hiring plan', kind: 'workbook', version: 2, folder_id: 'f-1' },
    { id: 'd-3', title: 'Churn by region', kind: 'dashboard', version: 1 },
  ],
  folders: [{ id: 'f-1', name: 'People', version: 3 }],
};

// Answers Views calls from a table by action; other calls get nothing.
async function screen(answer: (r: Req) => unknown) {
  m = await mount('tess-library', (t) => {
    t.auto = (name, args) => (name === 'Views' ? answer(args[0] as Req) : undefined);
  });
  await m.settle();
  return m;
}
const views = () => m.t.sent.filter(([n]) => n === 'Views').map(([, a]) => a[0] as Req);
const titles = () => [...m.el.shadowRoot!.querySelectorAll('.doc-row .title span:first-of-type')].map((s) => s.textContent);
const button = (row: string, label: string) =>
  [...m.el.shadowRoot!.querySelectorAll<HTMLButtonElement>(`${row} button`)].find((b) => b.textContent?.trim() === label)!;

describe('tess-library', () => {
  it('lists a shelf, filters titles as the user types and opens folders', async () => {
    await screen((r) => (r.action === 'library' ? library : {}));
    expect(views()[0]).toEqual(libraryRequest('views'));
    expect(titles()).toEqual(['Q3 revenue', 'Churn by region']);
    expect(m.find('[data-folder="f-1"]')?.textContent).toContain('People');
    const box = m.find<HTMLInputElement>('.search')!;
    box.value = 'REV';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    expect(titles()).toEqual(['Q3 revenue']);
    box.value = 'nothing like it';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    expect(m.find('.empty-text')?.textContent).toBe(NO_MATCH);
    box.value = '';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('[data-folder="f-1"] .link')!.click();
    await m.settle();
    expect(titles()).toEqual(['Hiring plan']);
    expect(m.find('.crumbs')?.textContent).toContain('People');
  });

  it('says in a sentence when a shelf is empty, and shows a refusal as it came', async () => {
    await screen((r) => {
      if (r.action === 'trash-library') throw new Error('Sign in again to access your Views.');
      return { documents: [], folders: [] };
    });
    expect(m.find('.empty-text')?.textContent).toBe(EMPTY.views);
    m.find<HTMLButtonElement>('[data-shelf="trash"]')!.click();
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('Sign in again to access your Views.');
  });

  it('renames, pins and trashes with the version it read, and deletes only after a confirmation', async () => {
    await screen((r) => (r.action === 'library' ? library : r.action === 'trash-library' ? { documents: [library.documents[0]] } : {}));
    button('[data-doc="d-1"]', 'Pin to Home').click();
    await m.settle();
    expect(views().find((r) => r.action === 'home-pin')).toMatchObject({ id: 'd-1', pinned: true });
    button('[data-doc="d-1"]', 'Trash').click();
    await m.settle();
    expect(views().find((r) => r.action === 'trash')).toMatchObject({ id: 'd-1', trashed: true, expected_version: 4 });
    button('[data-doc="d-3"]', 'Rename').click();
    await m.settle();
    const name = m.find<HTMLInputElement>('.name-box')!;
    name.value = 'Churn 2026';
    name.dispatchEvent(new Event('input'));
    await m.settle();
    button('.confirm', 'Save').click();
    await m.settle();
    expect(views().find((r) => r.action === 'rename')).toMatchObject({ id: 'd-3', title: 'Churn 2026', expected_version: 1 });

    m.find<HTMLButtonElement>('[data-shelf="trash"]')!.click();
    await m.settle();
    button('[data-doc="d-1"]', 'Delete').click();
    await m.settle();
    expect(views().some((r) => r.action === 'delete-document')).toBe(false);
    expect(m.find('[role=alertdialog]')?.textContent).toContain('Delete “Q3 revenue” for good?');
    button('.confirm', 'Delete').click();
    await m.settle();
    expect(views().find((r) => r.action === 'delete-document')).toMatchObject({ id: 'd-1', expected_version: 4 });
    for (const r of views().filter((r) => !String(r.action).includes('library'))) expect(typeof r.request_id).toBe('string');
  });

  it('stages a file in mebibyte chunks behind a progress bar, then imports it', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    await screen((r) => {
      if (r.action === 'original-begin') return { handle: 'h-1' };
      if (r.action === 'original-chunk') return {};
      if (r.action === 'import-file') return held.then(() => ({ id: r.id, title: r.title, kind: 'workbook' }));
      return library;
    });
    const bytes = new Uint8Array(2 * CHUNK_BYTES + 10).fill(65);
    const done = m.el.importFile(new File([bytes], 'Sales 2026.csv'));
    await m.settle();
    expect(m.find('.import')?.textContent).toContain('Importing the workbook');
    const chunks = views().filter((r) => r.action === 'original-chunk');
    expect(chunks.map((c) => c.chunk_offset)).toEqual([0, CHUNK_BYTES, 2 * CHUNK_BYTES]);
    expect(atob(chunks[2].chunk_data as string)).toBe('A'.repeat(10));
    expect(views().find((r) => r.action === 'original-begin')).toMatchObject({ file_name: 'Sales 2026.csv', file_size: bytes.length });
    release();
    await done;
    await m.settle();
    expect(views().find((r) => r.action === 'import-file')).toMatchObject({ original_handle: 'h-1', title: 'Sales 2026', surface: 'views' });
    expect(m.find('.import')).toBeNull();
    expect(m.find('.notice.ok')?.textContent).toBe('Imported Sales 2026.');
  });

  it('cancels what it staged when a chunk is refused', async () => {
    await screen((r) => {
      if (r.action === 'original-begin') return { handle: 'h-2' };
      if (r.action === 'original-chunk') throw new Error('The upload expired. Select the original file again.');
      return library;
    });
    await m.el.importFile(new File(['a,b\n'], 'a.csv'));
    await m.settle();
    expect(views().find((r) => r.action === 'original-cancel')).toMatchObject({ original_handle: 'h-2' });
    expect(m.find('[role=alert]')?.textContent).toBe('The upload expired. Select the original file again.');
  });
});

describe('library helpers', () => {
  it('names an import after its file and matches every word', () => {
    expect(importTitle('Q3 report.xlsx')).toBe('Q3 report');
    expect(importTitle('.csv')).toBe('.csv');
    expect(matches('Q3 revenue by region', 'region q3')).toBe(true);
    expect(matches('Q3 revenue', 'q4')).toBe(false);
  });
});
