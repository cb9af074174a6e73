// Whether the program runs on its simulated backend (local mode) instead of the product's
// backend. The runtime information says so: its service reads "local-mock-pilot" in a local or
// development build, the only builds that have the mode. Read once when the page starts; the mode
// is fixed for the life of the program. Screens subscribe instead of asking themselves.

import type { Api } from './api';
import type { RuntimeInfo } from './contract.gen';

export const LOCAL_MODE_BADGE = 'Local mode · simulated backend';

export interface ModeSnapshot {
  // True once the runtime information has been read.
  readonly known: boolean;
  readonly localMock: boolean;
}

export type ModeListener = (snapshot: ModeSnapshot) => void;

export function isLocalMockPilot(info: RuntimeInfo): boolean {
  return info.api_endpoint === 'local-mock-pilot' && (info.channel === 'local' || info.channel === 'development');
}

export class ModeStore {
  private current: ModeSnapshot = { known: false, localMock: false };
  private readonly listeners = new Set<ModeListener>();

  constructor(private readonly api: Api) {}

  get snapshot(): ModeSnapshot {
    return this.current;
  }

  // The listener hears the current snapshot at once and every change after it.
  subscribe(listener: ModeListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => this.listeners.delete(listener);
  }

  // Never rejects: a program that cannot say is taken for the normal mode.
  async refresh(): Promise<void> {
    try {
      const info = await this.api.GetRuntimeInfo();
      this.publish({ known: true, localMock: isLocalMockPilot(info) });
    } catch {
      this.publish({ known: true, localMock: false });
    }
  }

  private publish(next: ModeSnapshot): void {
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}
