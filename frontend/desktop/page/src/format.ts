// How the screens write times, dates, sizes, durations and counts, so that one value reads the
// same on every screen.

// Each formatter is made once: one made per call (as toLocaleDateString and toLocaleString with
// options do) holds the locale's names and symbols, a few hundred kilobytes outside the script
// heap that its collector does not count, so a list of many dates kept tens of megabytes alive.
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });
const utcShortDay = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'short',
  day: 'numeric',
  timeZone: 'UTC',
});
const utcLongDay = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'long',
  day: 'numeric',
  timeZone: 'UTC',
});
const utcMonth = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'short',
  timeZone: 'UTC',
});
const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const englishCount = new Intl.NumberFormat('en-US');

// A time the program sent, as a date and time in the user's locale. The program writes an unset
// time as the zero time ("0001-01-01T00:00:00Z"), which reads as no time: ''. Text that is not a
// time is shown as it stands.
export function when(text: string | undefined): string {
  if (!text || text.startsWith('0001-')) return '';
  const t = Date.parse(text);
  return Number.isNaN(t) ? text : dateTime.format(new Date(t));
}

// The time of day of a time the program sent, in the user's time zone: "14:05" ('' for no time
// or text that is not one).
export function clockTime(text: string | undefined): string {
  if (!text || text.startsWith('0001-')) return '';
  const t = Date.parse(text);
  return Number.isNaN(t) ? '' : clock.format(new Date(t));
}

// The calendar day of a time as it falls in UTC, where the program dates documents and
// sightings: "Mar 4, 2024" ('' for no time or text that is not one).
export function shortDate(iso: string): string {
  return utcDate(iso, utcShortDay);
}

// The same day spelt out: "March 4, 2024".
export function longDate(iso: string): string {
  return utcDate(iso, utcLongDay);
}

// A month key ("2024-03") as "Mar 2024"; a key that is no month as it stands.
export function monthName(key: string): string {
  const d = new Date(`${key}-01T00:00:00Z`);
  if (Number.isNaN(d.getTime())) return key;
  return utcMonth.format(d);
}

function utcDate(iso: string, format: Intl.DateTimeFormat): string {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return format.format(d);
}

export function fileSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(n < 10 * 1024 ? 1 : 0)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// Past a minute the seconds are rounded before the minutes are split off, so 119.6 s reads
// "2 min 0 s", never "1 min 60 s".
export function elapsed(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  const s = ms / 1000;
  if (s < 60) return `${s.toFixed(1)} s`;
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)} min ${whole % 60} s`;
}

// A count with thousands separators: "1,240". The page's sentences are English, so their
// numbers are too, whatever the system's locale.
export function count(n: number): string {
  return englishCount.format(n);
}

// A count and its noun: "1 file", "1,240 files".
// The parts that are not blank, joined: "Gmail · Budget", never "Gmail · Budget ·".
export function joinParts(parts: ReadonlyArray<string | undefined>, separator = ' · '): string {
  return parts.map((p) => (p ?? '').trim()).filter((p) => p !== '').join(separator);
}

export function plural(n: number, one: string, many = `${one}s`): string {
  return `${count(n)} ${n === 1 ? one : many}`;
}

// The last name of a path: "/home/ana/Reports" reads "Reports".
export function baseName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}
