import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { CHUNK_BYTES } from '../api/views';
import { mount, type Mounted } from './testMount';

let card: Mounted<HTMLElementTagNameMap['tess-live-query-card']> | undefined;
let menu: Mounted<HTMLElementTagNameMap['tess-export-menu']> | undefined;
afterEach(() => {
  card?.unmount();
  menu?.unmount();
});

describe('tess-live-query-card', () => {
  it('shows the title, the definition and the source, which opens Your data sources', async () => {
    card = await mount('tess-live-query-card', (t) => (t.auto = () => signedIn));
    card.el.now = Date.parse('2026-12-29T10:00:00Z');
    card.el.query = {
      title: 'Total amount by region',
      definition: 'Total amount from sales orders, grouped by region.',
      source: { name: 'Sales DB', kind: 'Postgres', synced_at: '2026-12-29T09:55:00Z', location: 'Data › Your data sources › Sales DB' },
    };
    await card.settle();
    expect(card.find('.title')?.textContent).toBe('Total amount by region');
    expect(card.find('.source')?.textContent).toBe('Sales DB · Postgres · synced 5 minutes ago');
    expect(card.find('.source')?.getAttribute('href')).toBe('#data/sources');
  });
});

describe('tess-export-menu', () => {
  it('exports a large file in parts behind a progress bar, and Cancel stops it', async () => {
    const modes: string[] = [];
    let release: () => void = () => {};
    menu = await mount('tess-export-menu', (t) => {
      t.auto = (name, args) => {
        if (name === 'GetAuthState') return signedIn;
        const r = args[0] as { mode?: string };
        if (name !== 'SaveWorkbookFile') return true;
        modes.push(r.mode ?? 'whole');
        if (r.mode === 'chunk') return new Promise((resolve) => (release = () => resolve(true)));
        return r.mode !== 'cancel';
      };
    });
    menu.el.build = async (kind) => ({ name: `view.${kind}`, bytes: new Uint8Array(kind === 'csv' ? 10 : CHUNK_BYTES * 3) });
    await menu.settle();
    await menu.el.export('csv');
    expect(modes).toEqual(['whole']);
    expect(menu.find('.message')?.textContent).toBe('Saved view.csv.');

    modes.length = 0;
    const running = menu.el.export('xlsx');
    await menu.settle();
    expect(menu.find('progress')).not.toBeNull();
    menu.find<HTMLButtonElement>('.cancel')!.click();
    release();
    await running;
    await menu.settle();
    expect(modes).toEqual(['begin', 'chunk', 'cancel']);
    expect(menu.find('progress')).toBeNull();
  });

  it('shows the sentence of a failure as it is', async () => {
    menu = await mount('tess-export-menu', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return signedIn;
        throw new Error('Only Excel workbooks can be opened externally.');
      };
    });
    menu.el.build = async () => ({ name: 'chart.png', bytes: new Uint8Array(4) });
    await menu.el.export('png', true);
    await menu.settle();
    expect(menu.find('.message')?.textContent).toBe('Only Excel workbooks can be opened externally.');
  });
});

describe('csvOf', () => {
  it('writes the first list of rows, quoting where it must', async () => {
    const { csvOf } = await import('./document-view');
    expect(csvOf({ data: { rows: [{ a: 1, b: 'x,y' }, { a: 2, b: 'say "hi"' }] } })).toBe('a,b\r\n1,"x,y"\r\n2,"say ""hi"""\r\n');
    expect(csvOf({ none: 1 })).toBe('');
  });
});
