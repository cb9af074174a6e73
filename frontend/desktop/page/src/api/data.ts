// The data sources as the screens reach them: the data and memory gateways' JSON texts, their
// backend failures without the status prefix, the large-CSV upload cards ("data:upload" moves
// their progress; kept across a restart so the card can ask for the same file again), and the
// dashboard-access flow of an invitation link ("dashboard-access:open").

import { onEvent, type Api } from './api';
import { sentenceOf, type Transport } from './bridge';
import type { DashboardDestination, DataUploadCard, DataUploadResult } from './contract.gen';

// A backend status as the gateways pass it on: "rpc error: code = NotFound desc = <message>".
export function withoutStatus(message: string): string {
  return sentenceOf(message);
}

export function failureText(e: unknown): string {
  return sentenceOf(e);
}

// The gateways answer JSON text, which the call layer hands on already read.
function answerOf<T>(answer: unknown): T {
  return (typeof answer === 'string' ? JSON.parse(answer) : answer) as T;
}

// One data operation with its request object; the answer parsed.
export async function dataCall<T = Record<string, unknown>>(
  api: Api,
  operation: string,
  request: Record<string, unknown> = {},
): Promise<T> {
  return answerOf<T>(await api.DataCall(operation, JSON.stringify(request)));
}

export async function memoryCall<T = Record<string, unknown>>(
  api: Api,
  operation: string,
  request: Record<string, unknown> = {},
): Promise<T> {
  return answerOf<T>(await api.MemoryCall(operation, JSON.stringify(request)));
}

// ---- Upload cards ----

export interface UploadCard {
  request: DataUploadCard;
  handle: string; // empty after a restart: the file must be chosen again
  received: number;
  state: string;
  error: string;
  running: boolean;
}

export type UploadsListener = (cards: readonly UploadCard[]) => void;

const STORAGE_KEY = 'tessaron.data-uploads';

function storage(): Storage | undefined {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : undefined;
  } catch {
    return undefined;
  }
}

export class DataUploadsStore {
  private cards: UploadCard[] = [];
  private readonly listeners = new Set<UploadsListener>();

  constructor(private readonly api: Api, transport: Transport) {
    const saved = storage()?.getItem(STORAGE_KEY);
    if (saved) {
      try {
        const requests = JSON.parse(saved) as DataUploadCard[];
        this.cards = requests.map((request) => ({
          request, handle: '', received: 0, state: '', error: '', running: false,
        }));
      } catch {
        this.cards = [];
      }
    }
    onEvent(transport, 'data:upload', (r) => this.apply(r, true));
  }

  get snapshot(): readonly UploadCard[] {
    return this.cards;
  }

  subscribe(listener: UploadsListener): () => void {
    this.listeners.add(listener);
    listener(this.cards);
    return () => this.listeners.delete(listener);
  }

  // A new large CSV for a source at its revision; the dialog chooses the file.
  async start(setupID: string, revision: string): Promise<void> {
    const requestId = crypto.randomUUID();
    const result = await this.api.UploadDataFile({ id: setupID, expectedRevision: revision, requestId });
    this.apply(result, false);
  }

  stop(card: UploadCard): Promise<void> {
    return card.handle ? this.api.StopDataUpload(card.handle).then(() => undefined) : Promise.resolve();
  }

  // From the acknowledged position; after a restart the same file is chosen again.
  async resume(card: UploadCard): Promise<void> {
    this.update(card.request.requestId, { running: true, error: '' });
    try {
      const result = card.handle
        ? await this.api.ContinueDataUpload(card.handle)
        : await this.api.UploadDataFile({ ...card.request });
      this.apply(result, false);
    } catch (e) {
      this.update(card.request.requestId, { running: false, error: failureText(e) });
    }
  }

  // Forgets the card; an upload the backend has not taken in whole is cancelled there too.
  async remove(card: UploadCard): Promise<void> {
    if (card.handle) await this.api.ReleaseDataUpload(card.handle);
    if (!['queued', 'validating', 'ready'].includes(card.state)) {
      try {
        await dataCall(this.api, 'file-upload-cancel', { ...card.request });
      } catch {
        // The card goes either way; an upload the backend still holds expires there.
      }
    }
    this.cards = this.cards.filter((c) => c.request.requestId !== card.request.requestId);
    this.publish();
  }

  private apply(r: DataUploadResult, running: boolean): void {
    if (!r.request || !r.handle) return; // a cancelled dialog
    const fields = { handle: r.handle, received: r.received, state: r.state, error: r.error ?? '', running };
    if (this.cards.some((c) => c.request.requestId === r.request!.requestId)) {
      this.update(r.request.requestId, { ...fields, request: r.request });
    } else {
      this.cards = [...this.cards, { request: r.request, ...fields }];
      this.publish();
    }
  }

  private update(requestId: string, fields: Partial<UploadCard>): void {
    this.cards = this.cards.map((c) => (c.request.requestId === requestId ? { ...c, ...fields } : c));
    this.publish();
  }

  private publish(): void {
    storage()?.setItem(STORAGE_KEY, JSON.stringify(this.cards.map((c) => c.request)));
    for (const l of this.listeners) l(this.cards);
  }
}

// ---- Dashboard-access links ----

export interface AccessSnapshot {
  opening: boolean;
  error: string;
  destination?: DashboardDestination;
}

export type AccessListener = (s: AccessSnapshot) => void;

export class DashboardAccessStore {
  private current: AccessSnapshot = { opening: false, error: '' };
  private readonly listeners = new Set<AccessListener>();

  constructor(private readonly api: Api, transport: Transport) {
    onEvent(transport, 'dashboard-access:open', (id) => void this.open(id));
  }

  get snapshot(): AccessSnapshot {
    return this.current;
  }

  subscribe(listener: AccessListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => this.listeners.delete(listener);
  }

  // An invitation that arrived before the page ran.
  async checkPending(): Promise<void> {
    try {
      const id = await this.api.PendingDashboardAccess();
      if (id) await this.open(id);
    } catch {
      // Nothing pending can be read: nothing to open.
    }
  }

  async open(id: string): Promise<void> {
    this.set({ opening: true, error: '' });
    try {
      const destination = await this.api.OpenDashboardAccess(id);
      this.set({ opening: false, error: '', destination });
    } catch (e) {
      this.set({ opening: false, error: failureText(e) });
    }
  }

  dismiss(): void {
    this.set({ opening: false, error: '' });
  }

  private set(next: AccessSnapshot): void {
    this.current = next;
    for (const l of this.listeners) l(next);
  }
}
