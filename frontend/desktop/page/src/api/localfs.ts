// What the local-file screens share: the plain sentences for the program's refusals, the search
// that answers as the user types, and the form of the "folders" preview.

import { errorText } from './bridge';
import type { DashboardCandidate, InventorySnapshot, RecurringCluster, ScanResult } from './localfsTypes';

// The program's error texts begin with a fixed sentinel, often followed by the path or the
// system's cause; the sentence names what happened and what the user can do.
const sentences: Array<[string, string]> = [
  ['localfs: path is outside authorized roots', 'That file is outside the folders you gave Tessaron. Add its folder first.'],
  ['localfs: no authorized roots', 'Add a folder first: Tessaron only reads the folders you give it.'],
  ['localfs: path matched hard secret denylist', 'Tessaron never reads that place: it holds keys, passwords or tool settings.'],
  ['localfs: blocked system root directory', 'That is a system folder. Choose a folder of your own work instead.'],
  ['localfs: invalid root directory', 'That folder cannot be opened. It may have been moved, renamed or unplugged.'],
  ['localfs: no root directories provided', 'Add a folder first: Tessaron only reads the folders you give it.'],
  ['localfs: path is excluded by user', 'You excluded this file or its folder. Include it again to use it here.'],
  ['localfs: path is paused by user', 'You paused this file or its folder. Resume it to pin it.'],
  ['localfs: cloud-only placeholder cannot be opened or watched without hydrating',
    'This file is only in the cloud. Make it available offline first, then try again.'],
  ['localfs: path is not a regular local file', 'That is not a regular file on this computer.'],
  ['localfs: invalid file path', 'That path is not valid. Choose the file again.'],
  ['opener: no application is set to open this kind of file',
    'No application on this computer is set to open this kind of file. Choose one in your system settings, or open the file from its folder.'],
  ['opener: the file could not be opened', 'The application for this kind of file could not open it.'],
  ['localfs: failed to open local file', 'The file could not be opened in its application.'],
  ['localfs: folder watcher is closed', 'Live updates are stopped. Reopen Tessaron to pin files again.'],
  ['localwatch: unsupported file format', 'Tessaron can show .xlsx, .xlsm, .csv and .tsv spreadsheets only.'],
  ['localwatch: file exceeds maximum allowed size', 'That spreadsheet is too large to show (over 64 MB).'],
  ['localwatch: file is locked by another process', 'Another program is holding the file. Save or close it there, then try again.'],
  ['localwatch: watcher is closed', 'Live updates are stopped. Reopen Tessaron to pin files again.'],
  ['localwatch: invalid file path', 'That path is not valid. Choose the file again.'],
  ['context canceled', 'The scan was stopped.'],
];

// A refusal in words a person reads; any other failure keeps its own sentence.
export function localfsSentence(err: unknown): string {
  const text = errorText(err);
  for (const [sentinel, sentence] of sentences) {
    if (text.startsWith(sentinel) || text.includes(`: ${sentinel}`)) return sentence;
  }
  if (/^(localfs|localwatch): /.test(text)) {
    const rest = text.replace(/^(localfs|localwatch): /, '');
    return rest.charAt(0).toUpperCase() + rest.slice(1) + (/[.!?]$/.test(rest) ? '' : '.');
  }
  return text;
}

export function isCancelled(err: unknown): boolean {
  return errorText(err).startsWith('context canceled');
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export type Answer<T> = { query: string; value: T } | { query: string; error: string };

// Runs the query once the user has stopped typing for `delayMs`, and hands on only the answer
// to the newest query: an older answer that arrives late is dropped, so the hits never jump
// back to what was typed before. A blank query answers at once with `blank`.
export class LatestQuery<T> {
  private seq = 0;
  private timer: unknown;

  constructor(
    private readonly run: (query: string) => Promise<T>,
    private readonly onAnswer: (answer: Answer<T>) => void,
    private readonly blank: T,
    private readonly delayMs = 200,
    private readonly timers: Timers = realTimers,
  ) {}

  set(query: string): void {
    const seq = ++this.seq;
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
    if (query.trim() === '') {
      this.onAnswer({ query, value: this.blank });
      return;
    }
    this.timer = this.timers.set(() => {
      this.timer = undefined;
      void this.fire(seq, query);
    }, this.delayMs);
  }

  // Forgets any query on its way, so no answer arrives after the screen has gone.
  stop(): void {
    this.seq++;
    if (this.timer !== undefined) this.timers.clear(this.timer);
    this.timer = undefined;
  }

  private async fire(seq: number, query: string): Promise<void> {
    let answer: Answer<T>;
    try {
      answer = { query, value: await this.run(query) };
    } catch (err) {
      answer = { query, error: localfsSentence(err) };
    }
    if (seq === this.seq) this.onAnswer(answer);
  }
}

// What the Folders screen keeps between runs, so it can show the folders at once on start: the
// last inventory (files capped), the last scan's suggestions and series, and the pinned files.
export interface FoldersPreview {
  inventory?: InventorySnapshot;
  scan?: Pick<ScanResult, 'scan_id' | 'completed_at' | 'total_files'> & {
    suggestions: DashboardCandidate[];
    clusters: RecurringCluster[];
  };
  pinned: string[];
}

// Stays well below what the program stores for one collection.
export const PREVIEW_BUDGET = 1_000_000;

export function encodePreview(p: FoldersPreview): string {
  let text = JSON.stringify(p);
  if (text.length <= PREVIEW_BUDGET || !p.inventory) return text;
  // The files are the bulk; the folders and the pins matter more at start.
  let files = p.inventory.files.slice(0, 2000);
  for (;;) {
    text = JSON.stringify({ ...p, inventory: { ...p.inventory, files } });
    if (text.length <= PREVIEW_BUDGET || files.length === 0) break;
    files = files.slice(0, Math.floor(files.length / 2));
  }
  if (text.length > PREVIEW_BUDGET) {
    text = JSON.stringify({ ...p, inventory: { ...p.inventory, files: [], folders: [] } });
  }
  return text;
}

function strings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : [];
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function isInventory(v: unknown): v is InventorySnapshot {
  return isObject(v) && Array.isArray(v.roots) && Array.isArray(v.folders) && Array.isArray(v.files);
}

// A damaged or foreign preview reads as nothing saved rather than breaking the screen.
export function decodePreview(text: string | undefined): FoldersPreview {
  if (!text) return { pinned: [] };
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return { pinned: [] };
  }
  if (!isObject(v)) return { pinned: [] };
  const out: FoldersPreview = { pinned: strings(v.pinned) };
  if (isInventory(v.inventory)) out.inventory = v.inventory;
  if (isObject(v.scan) && Array.isArray(v.scan.suggestions) && Array.isArray(v.scan.clusters)) {
    out.scan = v.scan as FoldersPreview['scan'];
  }
  return out;
}
