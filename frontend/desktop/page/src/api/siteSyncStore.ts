// The work-site syncs as the screens see them: the latest record of every origin (read when
// someone starts listening, then every "localfs:site-sync"), and the start of a sync, whose
// first record is shown at once. Setup's Connect steps and Settings' Synced work sites share it;
// it follows the program only while someone listens.

import { onEvent, type Api } from './api';
import type { Transport } from './bridge';
import { browserSentence } from './browserStore';
import type { SiteSyncStatus } from './contract.gen';
import { FollowedStore } from './followedStore';

export type { SiteSyncStatus } from './contract.gen';

export interface SiteSyncSnapshot {
  // The records by site id, then origin, as the program lists them; undefined until read.
  readonly statuses?: readonly SiteSyncStatus[];
  // Why the last reading failed; '' once one succeeds.
  readonly error: string;
}

// What a start answers: the first record, or the program's sentence why it did not start.
export type SiteSyncStart = { status: SiteSyncStatus; error?: undefined } | { status?: undefined; error: string };

// The program keeps one sync per origin, in any letter case; so does the page.
export function siteSyncKey(origin: string): string {
  return origin.trim().toLowerCase();
}

export function isSiteSyncStatus(v: unknown): v is SiteSyncStatus {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const s = v as Record<string, unknown>;
  return typeof s.origin === 'string' && typeof s.stage === 'string' && typeof s.site_id === 'string' &&
    typeof s.items_downloaded === 'number' && typeof s.pages_scanned === 'number';
}

const timeOf = (s: SiteSyncStatus) => Date.parse(s.updated_at) || 0;

const byteOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function sorted(list: SiteSyncStatus[]): SiteSyncStatus[] {
  return list.sort((a, b) => byteOrder(a.site_id, b.site_id) || byteOrder(a.origin, b.origin));
}

export class SiteSyncStore extends FollowedStore<SiteSyncSnapshot> {
  // Raised by every reading, so an answer older than an event that came meanwhile loses.
  private readings = 0;

  constructor(
    private readonly api: Api,
    private readonly transport: Transport,
  ) {
    super({ error: '' });
  }

  protected follow(): () => void {
    const stop = onEvent(this.transport, 'localfs:site-sync', (s) => this.adopt(s));
    void this.refresh();
    return stop;
  }

  // The record of an origin, in any letter case; undefined when the program has none.
  find(origin: string): SiteSyncStatus | undefined {
    const key = siteSyncKey(origin);
    return this.current.statuses?.find((s) => siteSyncKey(s.origin) === key);
  }

  // Reads the list again. Never rejects: a failure is kept in the error and the last list stays.
  async refresh(): Promise<void> {
    const mine = ++this.readings;
    try {
      const list = await this.api.LocalFSGetSiteSyncStatus();
      if (mine !== this.readings) return;
      this.publish({ statuses: sorted((list ?? []).filter(isSiteSyncStatus)), error: '' });
    } catch (err) {
      if (mine !== this.readings) return;
      this.publish({ ...this.current, error: browserSentence(err) });
    }
  }

  // Starts (or joins) the sync of an origin. Never rejects.
  async start(origin: string): Promise<SiteSyncStart> {
    try {
      const status = await this.api.LocalFSStartSiteSync(origin.trim());
      if (!isSiteSyncStatus(status)) return { error: 'The sync could not be started. Reload and try again.' };
      // An event of this sync may already be newer than the answer.
      const seen = this.find(status.origin);
      if (!seen || timeOf(seen) < timeOf(status)) this.adopt(status);
      return { status: this.find(status.origin) ?? status };
    } catch (err) {
      return { error: browserSentence(err) };
    }
  }

  private adopt(payload: unknown): void {
    if (!isSiteSyncStatus(payload)) return;
    this.readings++;
    const key = siteSyncKey(payload.origin);
    const rest = (this.current.statuses ?? []).filter((s) => siteSyncKey(s.origin) !== key);
    this.publish({ ...this.current, statuses: sorted([...rest, payload]) });
  }
}
