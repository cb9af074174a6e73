// The Work screens' road to the Work gateway: one request record per action through
// WorkflowsText, the answer's JSON read back, and the few readings of the service's records the
// screens share (a page of items, a run's prep sheet, a review task's draft).

import type { Api, Args } from './api';

export type WorkRequest = Args<'WorkflowsText'>[0];

export type WorkRecord = Record<string, unknown>;

export interface WorkPage {
  items: WorkRecord[];
  next_offset: number;
  has_more: boolean;
}

// The call layer hands a cached read back as the object it keeps, anything else as the text.
export async function work<T = WorkRecord>(api: Api, request: WorkRequest): Promise<T> {
  const answer: unknown = await api.WorkflowsText(request);
  return (typeof answer === 'string' ? JSON.parse(answer) : answer) as T;
}

// A fresh idempotency key for one mutation the user asked for.
export function requestId(): string {
  return crypto.randomUUID();
}

export function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function num(v: unknown): number {
  if (typeof v === 'number') return v;
  // 64-bit integers of message JSON arrive as decimal text.
  if (typeof v === 'string' && /^-?\d+$/.test(v)) return Number(v);
  return 0;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const DIGEST = /^[0-9a-f]{64}$/;
export const PREP_SHEET_FILENAME = 'workflow-demo-prep.html';

// The prep sheet a run offers for saving, as the program checks an artifact entry: its kind and
// name, a UUID, the HTML content type, 1 to 65,536 bytes and a lower-case SHA-256.
export function offeredPrepSheet(run: WorkRecord): string {
  const result = run.result as WorkRecord | undefined;
  const lists = [run.artifacts, result?.artifacts];
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    for (const a of list as WorkRecord[]) {
      const size = a?.size;
      if (
        a?.kind === 'prep_sheet' &&
        a.filename === PREP_SHEET_FILENAME &&
        a.content_type === 'text/html; charset=utf-8' &&
        UUID.test(str(a.artifact_id)) &&
        typeof size === 'number' && Number.isInteger(size) && size >= 1 && size <= 65536 &&
        DIGEST.test(str(a.sha256))
      ) {
        return str(a.artifact_id);
      }
    }
  }
  return '';
}

// A bytes field of message JSON (Base64) holding a JSON document; undefined when it is not one.
export function decodeJsonBytes(b64: unknown): WorkRecord | undefined {
  if (typeof b64 !== 'string' || b64 === '') return undefined;
  try {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const value: unknown = JSON.parse(new TextDecoder().decode(bytes));
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as WorkRecord) : undefined;
  } catch {
    return undefined;
  }
}

// A review task's draft as the Inbox shows and edits it.
export interface Draft {
  subject: string;
  body: string;
  payload: WorkRecord;
}

export function draftOf(task: WorkRecord): Draft {
  const payload = decodeJsonBytes(task.review_payload_json) ?? {};
  return { subject: str(payload.subject), body: str(payload.content) || str(payload.body), payload };
}

// The payload with the person's edits, in the keys the draft came with.
export function editedPayload(d: Draft, subject: string, body: string): string {
  const bodyKey = 'content' in d.payload || !('body' in d.payload) ? 'content' : 'body';
  return JSON.stringify({ ...d.payload, subject, [bodyKey]: body });
}
