import { describe, expect, it } from 'vitest';

import { unreadableOf } from './localfsStore';
import { isSearched, notSearchedSentence, plainReason } from './searchable';

const named = (...names: string[]) => names.map((name) => ({ name, ext: name.includes('.') ? name.slice(name.lastIndexOf('.')) : '' }));

describe('what search can find', () => {
  it('reads the kinds the program reads, whatever the letter case', () => {
    expect(isSearched({ name: 'Q3.PDF', ext: '.PDF' })).toBe(true);
    expect(isSearched({ name: 'a.mbox', ext: '' })).toBe(true);
    expect(isSearched({ name: 'index.html', ext: '.html' })).toBe(false);
  });

  it('names what it does not read by kind, in one sentence', () => {
    expect(notSearchedSentence(named('a.txt'))).toBe('');
    expect(notSearchedSentence(named('x.html'))).toBe('1 HTML page is not searched.');
    expect(notSearchedSentence(named('x.html', 'y.htm', 'Makefile', 'a.tar.gz'))).toBe(
      '2 HTML pages, 1 archive and 1 file without a type are not searched.');
    expect(notSearchedSentence(named('1.html', '2.html', 'a.png', 'b.py', 'c.zip', 'd.json', 'e.bin'))).toBe(
      '2 HTML pages, 1 .bin file, 1 archive and 3 other files are not searched.');
  });

  it('gives every reason a file could not be read as a plain sentence', () => {
    const cases: Array<[string, string]> = [
      ['localsearch: parse eml body: multipart: NextPart: EOF', 'The mail is damaged, so its text could not be read.'],
      ['localsearch: parse eml: malformed MIME header line: x', 'The mail is damaged, so its text could not be read.'],
      ['message 3: localsearch: parse eml: EOF', 'One of its messages could not be read; the others were.'],
      ['took too long to read', 'It took too long to read.'],
      ['localsearch: file exceeds maximum allowed size: 10 bytes exceeds limit 9', 'It is larger than search reads.'],
      ['open /x/a.pdf: permission denied', 'Tessaron is not allowed to open it.'],
      ['something new', 'It could not be read.'],
    ];
    for (const [text, want] of cases) expect(plainReason(text)).toBe(want);
  });

  it('counts unreadable files once, by reason, never repeating the count', () => {
    const u = unreadableOf({ source_id: '', indexed: 0, skipped_unchanged: 0, skipped_cloud_placeholder: 0,
      skipped_denied: 0, skipped_sensitive: 0, skipped_unsupported: 0, needs_ocr: 1, tombstoned: 0, elapsed_ms: 0,
      errors: ['a.eml: localsearch: parse eml body: x', 'b.eml: localsearch: parse eml: y', 'c.docx: took too long to read'] });
    expect(u.count).toBe(4);
    expect(u.reasons).toEqual(['1 scanned PDF without a text layer', '2 damaged mails', '1 file that took too long']);
  });
});
