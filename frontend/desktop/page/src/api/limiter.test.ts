import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Limiter } from './limiter';

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('Limiter', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps at most 4 outstanding and hands a finished slot to the next in order', async () => {
    const lim = new Limiter();
    const jobs = Array.from({ length: 6 }, () => deferred<number>());
    const started: number[] = [];
    const results = jobs.map((j, i) => lim.run(() => {
      started.push(i);
      return j.promise;
    }));
    expect(started).toEqual([0, 1, 2, 3]);
    expect(lim.queued).toBe(2);
    jobs[2].resolve(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toEqual([0, 1, 2, 3, 4]);
    jobs[0].reject(new Error('x'));
    await expect(results[0]).rejects.toThrow('x');
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    expect(await results[2]).toBe(2);
  });

  it('gives up the slot of a call unsettled after 10 s, still delivering its result', async () => {
    const lim = new Limiter();
    const slow = Array.from({ length: 4 }, () => deferred<string>());
    const started: number[] = [];
    const results = slow.map((d, i) => lim.run(() => {
      started.push(i);
      return d.promise;
    }));
    const waiting = lim.run(async () => {
      started.push(4);
      return 'fifth';
    });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(started).toEqual([0, 1, 2, 3]);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(await waiting).toBe('fifth');
    expect(lim.outstanding).toBe(0); // all four gave their slots up at 10 s
    // A released call finishing later neither frees a second slot nor loses its result.
    slow[0].resolve('late');
    expect(await results[0]).toBe('late');
    expect(lim.outstanding).toBe(0);
    const more = Array.from({ length: 5 }, () => deferred<void>());
    more.forEach((d, i) => void lim.run(() => {
      started.push(10 + i);
      return d.promise;
    }));
    expect(started.slice(5)).toEqual([10, 11, 12, 13]);
  });

  it('fails calls not yet issued when asked, leaving outstanding ones alone', async () => {
    const lim = new Limiter(1);
    const first = deferred<string>();
    const a = lim.run(() => first.promise);
    const issued = vi.fn(async () => 'never');
    const b = lim.run(issued);
    lim.rejectWaiting(new Error('The account changed. Reopen this screen.'));
    await expect(b).rejects.toThrow('The account changed. Reopen this screen.');
    first.resolve('kept');
    expect(await a).toBe('kept');
    expect(issued).not.toHaveBeenCalled();
  });
});
