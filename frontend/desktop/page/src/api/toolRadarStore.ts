// The tools Tessaron has spotted: GetToolRadarSnapshot once (with the hidden ones when asked),
// then every "toolradar:updated" the program sends. An event carries the filtered list only, so
// while the hidden tools are shown an event is followed by a fresh read of the whole list.

import { onEvent, type Api } from './api';
import { errorText, type Transport } from './bridge';
import type { ToolRadarSnapshot } from './contract.gen';
import { FollowedStore } from './followedStore';

export type { ToolCandidate, ToolRadarSnapshot } from './contract.gen';

export type ToolRadarAction = 'ignore' | 'snooze' | 'connect' | 'never_ask';

export interface ToolRadarState {
  readonly radar?: ToolRadarSnapshot;
  readonly includeAll: boolean;
  readonly error: string;
}

export function isToolRadarSnapshot(v: unknown): v is ToolRadarSnapshot {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const s = v as Record<string, unknown>;
  return Array.isArray(s.candidates) && s.candidates.every((c: unknown) => {
    if (c === null || typeof c !== 'object') return false;
    const r = c as Record<string, unknown>;
    return typeof r.tool_id === 'string' && typeof r.display_name === 'string' &&
      typeof r.confidence === 'number' && typeof r.status === 'string';
  });
}

export const INVALID_RADAR_ANSWER = 'The spotted tools could not be read. Reload and try again.';

export class ToolRadarStore extends FollowedStore<ToolRadarState> {
  constructor(
    private readonly api: Api,
    private readonly transport: Transport,
  ) {
    super({ includeAll: false, error: '' });
  }

  protected follow(): () => void {
    const stop = onEvent(this.transport, 'toolradar:updated', (payload) => {
      if (this.current.includeAll) void this.refresh();
      else this.adopt(payload);
    });
    void this.refresh();
    return stop;
  }

  async setIncludeAll(includeAll: boolean): Promise<void> {
    this.publish({ ...this.current, includeAll });
    await this.refresh();
  }

  async refresh(): Promise<void> {
    try {
      this.adopt(await this.api.GetToolRadarSnapshot(this.current.includeAll));
    } catch (err) {
      this.publish({ ...this.current, error: errorText(err) });
    }
  }

  async act(toolID: string, action: ToolRadarAction): Promise<void> {
    try {
      const answer = await this.api.SetToolRadarAction(toolID, action);
      if (this.current.includeAll) await this.refresh();
      else this.adopt(answer);
    } catch (err) {
      this.publish({ ...this.current, error: errorText(err) });
    }
  }

  private adopt(payload: unknown): void {
    if (!isToolRadarSnapshot(payload)) {
      this.publish({ ...this.current, error: INVALID_RADAR_ANSWER });
      return;
    }
    this.publish({ ...this.current, radar: payload, error: '' });
  }
}
