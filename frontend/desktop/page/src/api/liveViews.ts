// What the live query cards, the Export menu and Share outside the company read and send: the
// source line of a described live query, the export of a file the page built (whole, or in
// 1 MiB parts behind a progress bar that can be cancelled), and the requests of the shares list.

import type { Api } from './api';
import { base64, CHUNK_BYTES, newId } from './views';
import { joinParts, plural } from '../format';

// The source record the program writes into every live query.
export interface LiveSource {
  name?: string;
  connection?: string;
  kind?: string;
  synced_at?: string;
  location?: string;
  dataset_id?: string;
}

export interface LiveQuery {
  title?: string;
  definition?: string;
  source?: LiveSource;
}

// The live queries of document content ("live_data" → "queries"), objects only.
export function liveQueries(content: unknown): LiveQuery[] {
  const live = (content as { live_data?: { queries?: unknown } } | null)?.live_data;
  const queries = Array.isArray(live?.queries) ? live.queries : [];
  return queries.filter((q): q is LiveQuery => !!q && typeof q === 'object' && !Array.isArray(q));
}

// "synced 5 minutes ago", "synced just now"; '' without a time.
export function syncedWords(iso: string | undefined, now: number): string {
  if (!iso || iso.startsWith('0001-')) return '';
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const minutes = Math.floor(Math.max(0, now - t) / 60_000);
  if (minutes < 1) return 'synced just now';
  if (minutes < 60) return `synced ${plural(minutes, 'minute')} ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `synced ${plural(hours, 'hour')} ago`;
  return `synced ${plural(Math.floor(hours / 24), 'day')} ago`;
}

// "Sales DB · Postgres · synced 5 minutes ago": the name, the kind when it says more, the sync.
export function liveSourceLine(source: LiveSource | undefined, now: number): string {
  if (!source) return '';
  const kind = source.kind && source.kind !== source.name ? source.kind : '';
  return joinParts([source.name, kind, syncedWords(source.synced_at, now)]);
}

// Where the source line leads: the Data area's page of the source.
export function sourceHref(source: LiveSource | undefined): string {
  return source?.location?.includes('Your data sources') ? '#data/sources' : '#data';
}

export type ExportKind = 'xlsx' | 'csv' | 'json' | 'png';
export const EXPORT_KINDS: ReadonlyArray<{ kind: ExportKind; label: string }> = [
  { kind: 'xlsx', label: 'Excel' },
  { kind: 'csv', label: 'CSV' },
  { kind: 'json', label: 'JSON' },
  { kind: 'png', label: 'PNG' },
];

export interface ExportOptions {
  documentId?: string;
  open?: boolean;
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
}

// Saves bytes the page built where the user picks: one call up to 1 MiB, otherwise "begin",
// the chunks in order and "finish". True when saved; false when the user cancelled the dialog or
// the signal stopped the export (its parts are then cancelled). A failure is the program's
// sentence.
export async function exportWorkbook(
  api: Api,
  name: string,
  bytes: Uint8Array,
  options: ExportOptions = {},
): Promise<boolean> {
  const document_id = options.documentId;
  const open = options.open ?? false;
  if (bytes.length <= CHUNK_BYTES) {
    const saved = await api.SaveWorkbookFile({ name, data: base64(bytes), open, document_id });
    options.onProgress?.(bytes.length, bytes.length);
    return saved;
  }
  const export_id = newId();
  const begun = await api.SaveWorkbookFile({ mode: 'begin', export_id, total_bytes: bytes.length, name, open, document_id });
  if (!begun) return false;
  const cancel = () => api.SaveWorkbookFile({ mode: 'cancel', export_id }).catch(() => false);
  try {
    for (let offset = 0; offset < bytes.length; offset += CHUNK_BYTES) {
      if (options.signal?.aborted) {
        await cancel();
        return false;
      }
      const piece = bytes.subarray(offset, offset + CHUNK_BYTES);
      await api.SaveWorkbookFile({ mode: 'chunk', export_id, offset, data: base64(piece), document_id });
      options.onProgress?.(offset + piece.length, bytes.length);
    }
    if (options.signal?.aborted) {
      await cancel();
      return false;
    }
    return await api.SaveWorkbookFile({ mode: 'finish', export_id, document_id });
  } catch (e) {
    await cancel();
    throw e;
  }
}

// The shares list's filters and page, as ListExternalShares takes them.
export const SHARES_PAGE = 20;
export function sharesRequest(kind: string, status: string, page: number) {
  return { kind, status, limit: SHARES_PAGE, offset: page * SHARES_PAGE };
}
