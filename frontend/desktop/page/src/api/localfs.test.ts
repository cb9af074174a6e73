import { describe, expect, it } from 'vitest';

import { decodePreview, encodePreview, LatestQuery, localfsSentence, PREVIEW_BUDGET, type Answer, type Timers } from './localfs';
import type { InventorySnapshot } from './localfsTypes';
import { deferred } from '../ui/localTestProgram';
import { flush } from './testTransport';

class ManualTimers implements Timers {
  private next = 1;
  readonly due = new Map<number, () => void>();
  set(fn: () => void): unknown {
    const id = this.next++;
    this.due.set(id, fn);
    return id;
  }
  clear(h: unknown): void {
    this.due.delete(h as number);
  }
  fire(): void {
    const fns = [...this.due.values()];
    this.due.clear();
    fns.forEach((f) => f());
  }
}

describe('LatestQuery', () => {
  it('asks once the typing pauses, and only for the newest text', async () => {
    const timers = new ManualTimers();
    const asked: string[] = [];
    const answers: Array<Answer<string[]>> = [];
    const q = new LatestQuery<string[]>(async (text) => {
      asked.push(text);
      return [text];
    }, (a) => answers.push(a), [], 200, timers);
    q.set('b');
    q.set('bu');
    q.set('bud');
    expect(timers.due.size).toBe(1);
    timers.fire();
    await flush();
    expect(asked).toEqual(['bud']);
    expect(answers).toEqual([{ query: 'bud', value: ['bud'] }]);
    // Clearing the box answers at once, with nothing asked.
    q.set('  ');
    expect(answers.at(-1)).toEqual({ query: '  ', value: [] });
    expect(timers.due.size).toBe(0);
  });

  it('drops an older answer that arrives after a newer one, and a failure of an old query', async () => {
    const timers = new ManualTimers();
    const held = new Map<string, ReturnType<typeof deferred>>();
    const answers: Array<Answer<unknown>> = [];
    const q = new LatestQuery<unknown>((text) => {
      const d = deferred();
      held.set(text, d);
      return d.promise;
    }, (a) => answers.push(a), [], 200, timers);
    q.set('q3');
    timers.fire();
    q.set('q3 budget');
    timers.fire();
    held.get('q3 budget')!.resolve(['new']);
    await flush();
    held.get('q3')!.resolve(['old']);
    await flush();
    expect(answers).toEqual([{ query: 'q3 budget', value: ['new'] }]);
    q.set('x');
    timers.fire();
    q.set('xy');
    timers.fire();
    held.get('x')!.reject(new Error('localfs: no authorized roots'));
    held.get('xy')!.reject(new Error('localfs: path is outside authorized roots: "/etc"'));
    await flush();
    expect(answers.at(-1)).toEqual({
      query: 'xy', error: 'That file is outside the folders you gave Tessaron. Add its folder first.',
    });
    expect(answers).toHaveLength(2);
    // Once stopped, nothing more arrives.
    q.set('late');
    timers.fire();
    q.stop();
    held.get('late')!.resolve(['late']);
    await flush();
    expect(answers).toHaveLength(2);
  });
});

describe('localfsSentence', () => {
  it.each([
    ['localfs: path matched hard secret denylist: "/home/a/.ssh/id_rsa"', 'Tessaron never reads that place: it holds keys, passwords or tool settings.'],
    ['localfs: blocked system root directory: "/etc"', 'That is a system folder. Choose a folder of your own work instead.'],
    ['localfs: path is outside authorized roots: "/srv/x.csv"', 'That file is outside the folders you gave Tessaron. Add its folder first.'],
    ['localfs: path is paused by user', 'You paused this file or its folder. Resume it to pin it.'],
    ['localfs: path is excluded by user', 'You excluded this file or its folder. Include it again to use it here.'],
    ['localfs: cloud-only placeholder cannot be opened or watched without hydrating',
      'This file is only in the cloud. Make it available offline first, then try again.'],
    ['localwatch: unsupported file format: ".xls"', 'Tessaron can show .xlsx, .xlsm, .csv and .tsv spreadsheets only.'],
    ['localwatch: file exceeds maximum allowed size', 'That spreadsheet is too large to show (over 64 MB).'],
    ['localfs: failed to open local file: no such file or directory', 'The file could not be opened in its application.'],
    ['localfs: failed to open local file: opener: no application is set to open this kind of file',
      'No application on this computer is set to open this kind of file. Choose one in your system settings, or open the file from its folder.'],
    ['read "/home/a/Work/s.csv": localwatch: file is locked by another process',
      'Another program is holding the file. Save or close it there, then try again.'],
    ['localfs: something new happened', 'Something new happened.'],
    ['open the desktop application to select a local folder', 'open the desktop application to select a local folder'],
    ['LocalFSSearch failed unexpectedly. The problem was reported.', 'LocalFSSearch failed unexpectedly. The problem was reported.'],
  ])('%s', (text, sentence) => {
    expect(localfsSentence(new Error(text))).toBe(sentence);
  });
});

describe('folders preview', () => {
  const inv = (files: number): InventorySnapshot => ({
    roots: ['/r'], folders: [{ path: '/r', rel_path: '', root_path: '/r', parent_path: '', name: 'r', status: 'watching', file_count: files }],
    files: Array.from({ length: files }, (_, i) => ({
      path: `/r/${'f'.repeat(200)}${i}.csv`, rel_path: `${i}.csv`, root_path: '/r', parent_path: '/r', name: `${i}.csv`,
      ext: '.csv', dir_cluster: 'r', size: 1, mod_time: '2026-12-19T10:00:00Z', cloud_only: false, is_spreadsheet: true,
      recency_score: 1, status: 'watching',
    })),
    paused_paths: [], excluded_paths: [], auto_skipped: { denied_skipped: 0, cloud_placeholders_skipped: 0, temp_skipped: 0 },
    watched_dir_cap_hit: false, last_checked_at: '', unavailable_roots: [],
  });

  it('keeps the folders and the pins within its budget, dropping files first', () => {
    const text = encodePreview({ inventory: inv(20_000), pinned: ['/r/a.csv'] });
    expect(text.length).toBeLessThanOrEqual(PREVIEW_BUDGET);
    const back = decodePreview(text);
    expect(back.pinned).toEqual(['/r/a.csv']);
    expect(back.inventory?.folders).toHaveLength(1);
    expect(back.inventory!.files.length).toBeGreaterThan(0);
    expect(decodePreview(encodePreview({ inventory: inv(3), pinned: [] })).inventory?.files).toHaveLength(3);
  });

  it('reads a damaged or foreign preview as nothing saved', () => {
    for (const text of [undefined, '', 'not json', '[1]', '{"inventory":{"roots":"x"},"pinned":[1,"/a.csv"]}']) {
      const p = decodePreview(text);
      expect(p.inventory).toBeUndefined();
      expect(p.pinned.filter((x) => x !== '/a.csv')).toEqual([]);
    }
  });
});
