// What search can find among the files of the granted folders, and how the rest is named: the
// kinds of file search does not read ("34 HTML pages are not searched"), and a plain sentence
// for every reason a file could not be read (the program's error texts are for its log, never
// for the screen).

import { plural } from '../format';
import type { InventoryFile } from './contract.gen';
import { searchedExtensions } from './contract.gen';

const searched = new Set(searchedExtensions);
const MAIL = new Set(['.eml', '.mbox']);

function extOf(f: Pick<InventoryFile, 'ext' | 'name'>): string {
  if (f.ext) return f.ext.toLowerCase();
  const dot = f.name.lastIndexOf('.');
  return dot > 0 ? f.name.slice(dot).toLowerCase() : '';
}

export function isSearched(f: Pick<InventoryFile, 'ext' | 'name'>): boolean {
  return searched.has(extOf(f));
}

export function isMail(f: Pick<InventoryFile, 'ext' | 'name'>): boolean {
  return MAIL.has(extOf(f));
}

// A kind of file as a person names it, singular and plural.
type Kind = [one: string, many: string];

const kinds: Array<[exts: string[], kind: Kind]> = [
  [['.html', '.htm', '.xhtml'], ['HTML page', 'HTML pages']],
  [['.doc', '.rtf', '.odt', '.pages'], ['word-processor document', 'word-processor documents']],
  [['.xls', '.ods', '.numbers'], ['older or OpenDocument spreadsheet', 'older or OpenDocument spreadsheets']],
  [['.ppt', '.pptx', '.odp', '.key'], ['presentation', 'presentations']],
  [['.png', '.jpg', '.jpeg', '.gif', '.bmp', '.tif', '.tiff', '.webp', '.svg', '.heic', '.ico'], ['picture', 'pictures']],
  [['.mp3', '.wav', '.m4a', '.ogg', '.flac', '.aac'], ['sound file', 'sound files']],
  [['.mp4', '.mov', '.mkv', '.avi', '.webm'], ['video', 'videos']],
  [['.zip', '.gz', '.tgz', '.tar', '.xz', '.bz2', '.7z', '.rar', '.zst'], ['archive', 'archives']],
  [['.json', '.xml', '.yaml', '.yml', '.toml', '.ini', '.cfg', '.conf'], ['data or settings file', 'data or settings files']],
  [['.py', '.js', '.ts', '.c', '.h', '.cc', '.cpp', '.hpp', '.java', '.go', '.rs', '.rb', '.sh', '.pl', '.php', '.cs', '.swift', '.kt', '.sql', '.css'],
    ['source file', 'source files']],
  [['.log'], ['log file', 'log files']],
  [['.tex', '.bib', '.sty'], ['TeX file', 'TeX files']],
];
const kindByExt = new Map<string, Kind>();
for (const [exts, kind] of kinds) for (const e of exts) kindByExt.set(e, kind);

function kindOf(ext: string): Kind {
  const known = kindByExt.get(ext);
  if (known) return known;
  if (!ext) return ['file without a type', 'files without a type'];
  return [`${ext} file`, `${ext} files`];
}

export interface NotSearched {
  kind: string;
  count: number;
}

// The files search does not read, by kind, the largest group first.
export function notSearchedOf(files: ReadonlyArray<Pick<InventoryFile, 'ext' | 'name'>>): NotSearched[] {
  const counts = new Map<string, { kind: Kind; count: number }>();
  for (const f of files) {
    if (isSearched(f)) continue;
    const kind = kindOf(extOf(f));
    const entry = counts.get(kind[1]) ?? { kind, count: 0 };
    entry.count += 1;
    counts.set(kind[1], entry);
  }
  return [...counts.values()]
    .sort((a, b) => b.count - a.count || a.kind[1].localeCompare(b.kind[1]))
    .map(({ kind, count }) => ({ kind: plural(count, kind[0], kind[1]), count }));
}

// "34 HTML pages and 2 pictures are not searched." ('' when every file is searched); past four
// kinds the rest are counted together.
export function notSearchedSentence(files: ReadonlyArray<Pick<InventoryFile, 'ext' | 'name'>>): string {
  const groups = notSearchedOf(files);
  if (groups.length === 0) return '';
  let parts = groups.map((g) => g.kind);
  if (groups.length > 4) {
    const rest = groups.slice(3).reduce((n, g) => n + g.count, 0);
    parts = [...parts.slice(0, 3), plural(rest, 'other file')];
  }
  const total = groups.reduce((n, g) => n + g.count, 0);
  const list = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
  return `${list} ${total === 1 ? 'is' : 'are'} not searched.`;
}

// Why one file could not be read, from the program's error text, in a sentence; and the same
// reason for several files, as a phrase after their count.
interface Reason {
  test: RegExp;
  sentence: string;
  phrase: Kind;
}

const reasons: Reason[] = [
  { test: /^message \d+:/i, sentence: 'One of its messages could not be read; the others were.',
    phrase: ['unreadable message in a mailbox', 'unreadable messages in mailboxes'] },
  { test: /parse eml|multipart|mime:|quotedprintable/i, sentence: 'The mail is damaged, so its text could not be read.',
    phrase: ['damaged mail', 'damaged mails'] },
  { test: /read mbox/i, sentence: 'Some messages in this mailbox have lines too long to read, so they were left out.',
    phrase: ['mailbox with messages left out', 'mailboxes with messages left out'] },
  { test: /took too long to read/i, sentence: 'It took too long to read.', phrase: ['file that took too long', 'files that took too long'] },
  { test: /needs too much memory/i, sentence: 'Reading it needs more memory than Tessaron allows itself.',
    phrase: ['file too large to read in memory', 'files too large to read in memory'] },
  { test: /reader stopped/i, sentence: 'Its reader stopped on it; the file may be damaged.', phrase: ['damaged file', 'damaged files'] },
  { test: /more text than can be indexed/i, sentence: 'It holds more text than search keeps for one file.',
    phrase: ['file with too much text', 'files with too much text'] },
  { test: /exceeds maximum allowed size|too large/i, sentence: 'It is larger than search reads.', phrase: ['file too large', 'files too large'] },
  { test: /extraction helper/i, sentence: 'Tessaron’s file reader could not run; the file is read again at its next change.',
    phrase: ['file the reader could not take', 'files the reader could not take'] },
  { test: /permission denied|operation not permitted/i, sentence: 'Tessaron is not allowed to open it.',
    phrase: ['file Tessaron may not open', 'files Tessaron may not open'] },
  { test: /no such file|not a regular file/i, sentence: 'It was moved or deleted while it was being read.',
    phrase: ['file moved while read', 'files moved while read'] },
  { test: /zip:|xml:|archive|corrupt|malformed|invalid|pdf:|docx:|xlsx:|workbook/i,
    sentence: 'It is damaged, or not the kind of file its name says, so its text could not be read.',
    phrase: ['damaged file', 'damaged files'] },
];
const other: Reason = { test: /$^/, sentence: 'It could not be read.', phrase: ['file for another reason', 'files for another reason'] };

function reasonOf(text: string): Reason {
  return reasons.find((r) => r.test.test(text)) ?? other;
}

export function plainReason(text: string): string {
  return reasonOf(text).sentence;
}

// "3 damaged mails", "1 file too large", in the order of the first file of each.
export function reasonPhrases(texts: readonly string[]): string[] {
  const counts = new Map<Reason, number>();
  for (const t of texts) {
    const r = reasonOf(t);
    counts.set(r, (counts.get(r) ?? 0) + 1);
  }
  return [...counts].map(([r, n]) => plural(n, r.phrase[0], r.phrase[1]));
}
