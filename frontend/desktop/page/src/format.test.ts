import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  baseName,
  count,
  elapsed,
  fileSize,
  joinParts,
  longDate,
  monthName,
  plural,
  shortDate,
  when,
} from './format';

describe('format', () => {
  it('writes no time for an unset one and keeps text that is not a time', () => {
    expect(when(undefined)).toBe('');
    expect(when('')).toBe('');
    expect(when('0001-01-01T00:00:00Z')).toBe('');
    expect(when('soon')).toBe('soon');
    expect(when('2024-03-04T10:00:00Z')).toMatch(/2024/);
    expect(shortDate('soon')).toBe('');
    expect(monthName('later')).toBe('later');
  });

  it('joins only the parts there are', () => {
    expect(joinParts(['Local Workbook', 'Readings', when('0001-01-01T00:00:00Z')])).toBe('Local Workbook · Readings');
    expect(joinParts(['', ' Readings ', undefined])).toBe('Readings');
    expect(joinParts([])).toBe('');
  });

  it('dates a time by its day in UTC, wherever the user is', () => {
    // 23:30 in New York on the 4th is the 5th in UTC.
    expect(shortDate('2024-03-04T23:30:00-05:00')).toBe(shortDate('2024-03-05T12:00:00Z'));
    expect(shortDate('2024-03-04T23:30:00-05:00')).not.toBe(shortDate('2024-03-04T12:00:00Z'));
  });

  describe('formatters made once', () => {
    afterEach(() => vi.restoreAllMocks());

    // A formatter made per call holds the locale's data until a collection that its size does
    // not bring on; a list of results dates and counts hundreds of values.
    it('dates and counts without making a formatter per value', () => {
      const perCall = [
        vi.spyOn(Date.prototype, 'toLocaleDateString'),
        vi.spyOn(Date.prototype, 'toLocaleString'),
        vi.spyOn(Number.prototype, 'toLocaleString'),
      ];
      const made = vi.spyOn(Intl, 'DateTimeFormat');
      const madeNumbers = vi.spyOn(Intl, 'NumberFormat');
      for (let i = 0; i < 50; i++) {
        shortDate('2024-03-04T12:00:00Z');
        longDate('2024-03-04T12:00:00Z');
        monthName('2024-03');
        when('2024-03-04T10:00:00Z');
        count(1240 + i);
      }
      for (const spy of perCall) expect(spy).not.toHaveBeenCalled();
      expect(made).not.toHaveBeenCalled();
      expect(madeNumbers).not.toHaveBeenCalled();
    });

    it('writes what the per-call forms wrote', () => {
      const day = new Date('2024-03-04T12:00:00Z');
      expect(shortDate(day.toISOString())).toBe(
        day.toLocaleDateString(undefined, {
          year: 'numeric',
          month: 'short',
          day: 'numeric',
          timeZone: 'UTC',
        }),
      );
      expect(longDate(day.toISOString())).toBe(
        day.toLocaleDateString(undefined, {
          year: 'numeric',
          month: 'long',
          day: 'numeric',
          timeZone: 'UTC',
        }),
      );
      expect(monthName('2024-03')).toBe(
        new Date('2024-03-01T00:00:00Z').toLocaleDateString(undefined, {
          year: 'numeric',
          month: 'short',
          timeZone: 'UTC',
        }),
      );
      expect(count(1240)).toBe('1,240');
    });
  });

  it.each([
    ['fileSize(0)', fileSize(0), '0 B'],
    ['fileSize(1023)', fileSize(1023), '1023 B'],
    ['fileSize(1024)', fileSize(1024), '1.0 KB'],
    ['fileSize(10 * 1024)', fileSize(10 * 1024), '10 KB'],
    ['fileSize(5 * 1024 * 1024)', fileSize(5 * 1024 * 1024), '5.0 MB'],
    ['elapsed(999)', elapsed(999), '999 ms'],
    ['elapsed(1500)', elapsed(1500), '1.5 s'],
    ['elapsed(61_000)', elapsed(61_000), '1 min 1 s'],
    ['elapsed(119_600)', elapsed(119_600), '2 min 0 s'],
    ['plural(1, "file")', plural(1, 'file'), '1 file'],
    ['plural(1240, "file")', plural(1240, 'file'), '1,240 files'],
    ['plural(0, "person", "people")', plural(0, 'person', 'people'), '0 people'],
    ['baseName("/home/ana/Reports/")', baseName('/home/ana/Reports/'), 'Reports'],
    ['baseName("/")', baseName('/'), '/'],
  ])('%s reads %s', (_call, got, want) => {
    expect(got).toBe(want);
  });
});
