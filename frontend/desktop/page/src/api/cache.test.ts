import { describe, expect, it } from 'vitest';

import { CallCache } from './cache';

function clockAt(t: { now: number }) {
  return { now: () => t.now };
}

describe('CallCache', () => {
  it('drops the entry added first when full, counting a refreshed key as new', () => {
    const t = { now: 0 };
    const cache = new CallCache(3, 60_000, clockAt(t));
    cache.set('a', 1);
    cache.set('b', 2);
    cache.set('c', 3);
    cache.set('a', 10); // refreshed: now the newest
    cache.set('d', 4); // full: 'b' was added first
    expect(cache.has('b')).toBe(false);
    expect(['a', 'c', 'd'].map((k) => cache.get(k)?.value)).toEqual([10, 3, 4]);
    expect(cache.size).toBe(3);
  });

  it('holds 64 entries by default', () => {
    const cache = new CallCache();
    for (let i = 0; i < 65; i++) cache.set(`k${i}`, i);
    expect(cache.size).toBe(64);
    expect(cache.has('k0')).toBe(false);
    expect(cache.has('k1')).toBe(true);
  });

  it('keeps an entry 60 s from when its result arrived', () => {
    const t = { now: 1_000 };
    const cache = new CallCache(64, 60_000, clockAt(t));
    cache.set('a', 1);
    t.now += 59_999;
    expect(cache.get('a')?.value).toBe(1);
    t.now += 1;
    expect(cache.get('a')).toBeUndefined();
    expect(cache.size).toBe(0);
  });

  it('drops named domains and every entry without a domain', () => {
    const cache = new CallCache();
    cache.set('v', 1, 'views');
    cache.set('q', 2, 'quends');
    cache.set('w', 3, 'work');
    cache.set('none', 4);
    cache.dropDomains(['views', 'work']);
    expect(cache.has('q')).toBe(true);
    expect(['v', 'w', 'none'].some((k) => cache.has(k))).toBe(false);
  });

  it('keys by operation and JSON arguments', () => {
    expect(CallCache.key('Quends', ['ListPeople', '{}'])).not.toBe(CallCache.key('Quends', ['ListPeople', '{ }']));
    expect(CallCache.key('A', [1])).not.toBe(CallCache.key('A1', []));
  });
});
