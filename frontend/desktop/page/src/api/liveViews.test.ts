import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import { CallLayer } from './callLayer';
import { exportWorkbook, liveQueries, liveSourceLine, sharesRequest, sourceHref } from './liveViews';
import { CHUNK_BYTES } from './views';
import { ScriptedTransport } from './testTransport';

const now = Date.parse('2026-12-29T10:00:00Z');

describe('live query cards', () => {
  it('read the source line of a described query', () => {
    const cases: Array<[Parameters<typeof liveSourceLine>[0], string]> = [
      [{ name: 'Sales DB', kind: 'Postgres', synced_at: '2026-12-29T09:55:00Z' }, 'Sales DB · Postgres · synced 5 minutes ago'],
      [{ name: 'Connected data source', kind: 'Connected data source' }, 'Connected data source'],
      [{ name: '', kind: 'Saved file' }, 'Saved file'],
      [{ name: 'Orders', kind: 'Postgres', synced_at: '2026-12-27T09:00:00Z' }, 'Orders · Postgres · synced 2 days ago'],
      [{ name: 'Orders', synced_at: '2026-12-29T09:59:30Z' }, 'Orders · synced just now'],
      [undefined, ''],
    ];
    for (const [source, line] of cases) expect(liveSourceLine(source, now)).toBe(line);
    expect(sourceHref({ location: 'Data › Your data sources › Sales DB' })).toBe('#data/sources');
    expect(sourceHref({ location: 'Data › Home' })).toBe('#data');
    expect(liveQueries({ live_data: { queries: [{ title: 'A' }, 7, null] } })).toEqual([{ title: 'A' }]);
    expect(liveQueries(null)).toEqual([]);
  });
});

describe('exports', () => {
  function program() {
    const t = new ScriptedTransport();
    const api = bindApi(new CallLayer(t));
    t.auto = (name, args) => {
      const r = args[0] as { mode?: string };
      if (name !== 'SaveWorkbookFile') throw new Error(name);
      return r.mode !== 'cancel';
    };
    return { t, api };
  }

  it('send a small file whole and a large one in 1 MiB parts', async () => {
    const { t, api } = program();
    expect(await exportWorkbook(api, 'a.csv', new Uint8Array(10))).toBe(true);
    expect(t.sent.map(([, a]) => (a[0] as { mode?: string }).mode)).toEqual([undefined]);
    t.sent.length = 0;
    const seen: number[] = [];
    const big = new Uint8Array(CHUNK_BYTES * 2 + 5);
    expect(await exportWorkbook(api, 'b.xlsx', big, { open: true, onProgress: (d) => seen.push(d) })).toBe(true);
    const modes = t.sent.map(([, a]) => a[0] as { mode?: string; offset?: number; total_bytes?: number });
    expect(modes.map((m) => m.mode)).toEqual(['begin', 'chunk', 'chunk', 'chunk', 'finish']);
    expect(modes[0].total_bytes).toBe(big.length);
    expect(modes.slice(1, 4).map((m) => m.offset)).toEqual([0, CHUNK_BYTES, CHUNK_BYTES * 2]);
    expect(seen).toEqual([CHUNK_BYTES, CHUNK_BYTES * 2, big.length]);
  });

  it('cancel the parts when stopped or when a part fails', async () => {
    const { t, api } = program();
    const stop = new AbortController();
    const big = new Uint8Array(CHUNK_BYTES * 3);
    const done = exportWorkbook(api, 'b.csv', big, { signal: stop.signal, onProgress: () => stop.abort() });
    expect(await done).toBe(false);
    expect(t.sent.map(([, a]) => (a[0] as { mode?: string }).mode)).toEqual(['begin', 'chunk', 'cancel']);

    t.sent.length = 0;
    t.auto = (_n, args) => {
      if ((args[0] as { mode?: string }).mode === 'chunk') throw new Error('The workbook export chunk changed.');
      return true;
    };
    await expect(exportWorkbook(api, 'b.csv', big)).rejects.toThrow('The workbook export chunk changed.');
    expect(t.sent.at(-1)?.[1][0]).toMatchObject({ mode: 'cancel' });
  });
});

describe('shares list', () => {
  it('pages by twenty', () => {
    expect(sharesRequest('packet', 'active', 2)).toEqual({ kind: 'packet', status: 'active', limit: 20, offset: 40 });
  });
});
