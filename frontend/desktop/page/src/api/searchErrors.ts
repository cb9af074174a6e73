// The plain sentences for the refusals of the search screens (search, an opened hit, a timeline).
// The program's texts begin with a fixed sentinel and often go on with a cause; a person reads
// what happened and what to do.

import { errorText } from './bridge';

const sentences: Array<[string, string]> = [
  ['localsearch: permission denied: signed out', 'Sign in to search your folders and mail.'],
  ['localsearch: permission denied: verified identity required',
    'Tessaron could not confirm who is signed in. Sign in again, then search.'],
  ['localsearch: permission denied: unable to verify identity',
    'Tessaron could not confirm who is signed in, so it did not search. Try again in a moment.'],
  ['localsearch: permission denied', 'You do not have access to that.'],
  ['localsearch: resource not found', 'That item is no longer in the search index. Search again to find it.'],
  ['localsearch: store is closed', 'The search index was closed. Try again.'],
  ['localsearch: path is outside authorized roots', 'That file is outside the folders you gave Tessaron.'],
  ['context deadline exceeded', 'The search took too long and was stopped. Try again.'],
];

// A refusal in words; any other failure keeps its own text, without the program's prefix.
export function searchSentence(err: unknown): string {
  const text = errorText(err);
  for (const [sentinel, sentence] of sentences) {
    if (text.startsWith(sentinel) || text.includes(`: ${sentinel}`)) return sentence;
  }
  const rest = text.replace(/^localsearch: /, '');
  if (rest === '') return 'The search did not finish.';
  return rest.charAt(0).toUpperCase() + rest.slice(1) + (/[.!?]$/.test(rest) ? '' : '.');
}
