// The Views records as the screens read them (the library, a document with its blocks, history,
// file versions and invitations: the interface's and the backend's formats, read leniently),
// and the two long roads of the Views operation: staging a file in 1 MiB chunks before its
// import, and reading a large workbook's content page by page.

import type { Api } from './api';

export { newId } from './assistant';

export interface LibraryDoc {
  id: string;
  title?: string;
  kind?: string;
  surface?: string;
  folder_id?: string;
  updated_at?: string;
  version?: number;
  pinned?: boolean;
}

export interface LibraryFolder {
  id: string;
  name?: string;
  surface?: string;
  version?: number;
}

export interface Library {
  documents: LibraryDoc[];
  folders: LibraryFolder[];
  companyHome: string;
}

export interface ViewItem {
  label?: string;
  value?: string;
  detail?: string;
  status?: string;
}

export interface ViewSeriesPoint {
  label?: string;
  value?: number;
  color?: string;
}

export interface ViewBinding {
  dataset?: string;
  path?: string;
  columns?: Array<{ header?: string; path?: string }>;
  fields?: Record<string, string>;
}

// One block of a view's content (the block model of the dashboards definition).
export interface ViewBlock {
  id?: string;
  type?: string;
  title?: string;
  subtitle?: string;
  text?: string;
  label?: string;
  value?: string;
  tone?: string;
  columns?: number;
  items?: ViewItem[];
  headers?: string[];
  rows?: string[][];
  series?: ViewSeriesPoint[];
  binding?: ViewBinding;
  children?: ViewBlock[];
}

export interface ViewComment {
  id?: string;
  author?: string;
  text?: string;
  created_at?: string;
}

export interface ViewSchedule {
  enabled?: boolean;
  cadence?: string;
  timezone?: string;
  notify?: boolean;
}

export interface ViewDocument {
  id: string;
  title?: string;
  kind?: string;
  surface?: string;
  version?: number;
  saved?: boolean;
  updated_at?: string;
  folder_id?: string;
  content?: unknown;
  saved_content?: unknown;
  comments?: ViewComment[];
  schedule?: ViewSchedule;
  sharing?: unknown;
  has_original?: boolean;
  _content_pages?: { handle: string; fields: string[]; same_saved: boolean };
}

export interface HistoryEntry {
  version?: number;
  author?: string;
  created_at?: string;
  summary?: string;
}

export interface FileVersion {
  version?: number;
  filename?: string;
  size?: number;
  created_at?: string;
}

export interface Invitation {
  id?: string;
  email?: string;
  role?: string;
  state?: string;
}

// The sentence after which the interface offers to open the workbook again.
export const REOPEN = 'Reopen this workbook to continue.';
export const CHUNK_BYTES = 1_048_576;

const obj = (v: unknown): Record<string, unknown> =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function readLibrary(value: unknown): Library {
  const o = obj(value);
  const docs = list<LibraryDoc>(o.documents).filter((d) => d && typeof d.id === 'string');
  const folders = list<LibraryFolder>(o.folders).filter((f) => f && typeof f.id === 'string');
  const companyHome = typeof o.company_home === 'string' ? o.company_home : '';
  return { documents: docs, folders, companyHome };
}

export function readList<T>(value: unknown, key?: string): T[] {
  return key ? list<T>(obj(value)[key]) : list<T>(value);
}

// The blocks of a view's content: {"blocks": [...]}, or a list of blocks.
export function contentBlocks(content: unknown): ViewBlock[] {
  if (Array.isArray(content)) return content as ViewBlock[];
  return list<ViewBlock>(obj(content).blocks);
}

// The error's sentence, as the program wrote it.
export function sentence(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return 'The Views service could not complete this request.';
}

// Base64 of bytes, in pieces small enough for the argument list of fromCharCode.
export function base64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

export interface Progress {
  done: number;
  total: number;
}

// Stages a file in chunks of 1 MiB ("original-" actions, or "workbook-" for saved content) and
// gives its handle; a failure cancels what was staged.
export async function stageFile(
  api: Api,
  file: Blob & { name?: string },
  name: string,
  onProgress: (p: Progress) => void,
  kind: 'original' | 'workbook' = 'original',
): Promise<string> {
  const begun = (await api.Views({ action: `${kind}-begin`, file_name: name, file_size: file.size })) as {
    handle?: string;
  };
  const handle = begun?.handle ?? '';
  try {
    for (let offset = 0; offset < file.size; offset += CHUNK_BYTES) {
      const piece = new Uint8Array(await file.slice(offset, offset + CHUNK_BYTES).arrayBuffer());
      await api.Views({
        action: `${kind}-chunk`,
        original_handle: handle,
        chunk_offset: offset,
        chunk_data: base64(piece),
      });
      onProgress({ done: Math.min(offset + piece.length, file.size), total: file.size });
    }
  } catch (e) {
    await api.Views({ action: `${kind}-cancel`, original_handle: handle }).catch(() => undefined);
    throw e;
  }
  return handle;
}

// Reads one paged member back from offset 0 to its end; onProgress gets the bytes read so far.
export async function readPagedMember(
  api: Api,
  handle: string,
  field: string,
  onProgress: (bytes: number) => void,
): Promise<string> {
  let offset = 0;
  const parts: string[] = [];
  for (;;) {
    const page = obj(await api.Views({ action: 'read-content', content_handle: handle, content_field: field, content_offset: offset }));
    parts.push(typeof page.chunk === 'string' ? page.chunk : '');
    offset = typeof page.next_offset === 'number' ? page.next_offset : offset;
    onProgress(offset);
    if (page.done === true) return parts.join('');
  }
}

// A document whose content came in pages, made whole: each paged member read and parsed, the
// pages closed.
export async function wholeDocument(
  api: Api,
  doc: ViewDocument,
  onProgress: (bytes: number) => void,
): Promise<ViewDocument> {
  const pages = doc._content_pages;
  if (!pages) return doc;
  const out: ViewDocument = { ...doc };
  delete out._content_pages;
  let before = 0;
  for (const field of pages.fields) {
    const text = await readPagedMember(api, pages.handle, field, (n) => onProgress(before + n));
    before += text.length;
    (out as unknown as Record<string, unknown>)[field] = JSON.parse(text);
  }
  if (pages.same_saved) out.saved_content = out.content;
  await api.Views({ action: 'close-content', content_handle: pages.handle }).catch(() => undefined);
  return out;
}
