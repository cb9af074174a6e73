// The freshness of the connected sources: GetIngestFreshness once, then every
// "localingest:freshness" the program sends. The store follows the program only while someone
// listens, so a page that never shows the panel never asks.

import { onEvent, type Api } from './api';
import { errorText, type Transport } from './bridge';
import type { FreshnessSnapshot } from './contract.gen';
import { FollowedStore } from './followedStore';

export type { FreshnessSnapshot, SourceFreshness } from './contract.gen';

export const INVALID_FRESHNESS_ANSWER = 'The sources could not be read. Reload and try again.';

export interface IngestSnapshot {
  // The snapshot the program sent last; undefined until the first one.
  readonly freshness?: FreshnessSnapshot;
  // Why the last reading failed; '' once one succeeds.
  readonly error: string;
}

export type IngestListener = (snapshot: IngestSnapshot) => void;

export function isFreshnessSnapshot(v: unknown): v is FreshnessSnapshot {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const s = v as Record<string, unknown>;
  if (typeof s.generated_at !== 'string') return false;
  if (s.sources !== null && !Array.isArray(s.sources)) return false;
  return (s.sources ?? []).every((f: unknown) => {
    if (f === null || typeof f !== 'object') return false;
    const r = f as Record<string, unknown>;
    return typeof r.source_id === 'string' && typeof r.status === 'string' &&
      typeof r.backfill_progress_pct === 'number';
  });
}

export class IngestStore extends FollowedStore<IngestSnapshot> {
  constructor(
    private readonly api: Api,
    private readonly transport: Transport,
  ) {
    super({ error: '' });
  }

  protected follow(): () => void {
    const stop = onEvent(this.transport, 'localingest:freshness', (payload) => this.adopt(payload));
    void this.refresh();
    return stop;
  }

  // Reads the snapshot again. Never rejects: a failure is kept in the error and the last
  // snapshot stays.
  async refresh(): Promise<void> {
    try {
      this.adopt(await this.api.GetIngestFreshness());
    } catch (err) {
      this.publish({ ...this.current, error: errorText(err) });
    }
  }

  private adopt(payload: unknown): void {
    if (!isFreshnessSnapshot(payload)) {
      this.publish({ ...this.current, error: INVALID_FRESHNESS_ANSWER });
      return;
    }
    this.publish({ freshness: payload, error: '' });
  }
}
