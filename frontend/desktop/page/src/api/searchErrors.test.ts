import { describe, expect, it } from 'vitest';

import { searchSentence } from './searchErrors';

describe('searchSentence', () => {
  it('puts the refusals in words and keeps other failures readable', () => {
    const cases: Array<[string, string]> = [
      ['localsearch: permission denied: signed out', 'Sign in to search your folders and mail.'],
      ['localsearch: permission denied: unable to verify identity',
        'Tessaron could not confirm who is signed in, so it did not search. Try again in a moment.'],
      ['localsearch: permission denied: caller may not see it', 'You do not have access to that.'],
      ['localsearch: resource not found: doc x', 'That item is no longer in the search index. Search again to find it.'],
      ['localsearch: invalid argument: query, person, or date range is required',
        'Invalid argument: query, person, or date range is required.'],
      ['invalid fts5 file format', 'Invalid fts5 file format.'],
      ['', 'The search did not finish.'],
    ];
    for (const [text, sentence] of cases) expect(searchSentence(new Error(text))).toBe(sentence);
  });
});
