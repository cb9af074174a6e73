// A scripted program side for the call layer's tests: each call waits until the test answers it.

import type { Transport } from './bridge';

export interface PendingCall {
  name: string;
  args: unknown[];
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export class ScriptedTransport implements Transport {
  readonly calls: PendingCall[] = [];
  // When set, calls answer at once with this function's result.
  auto?: (name: string, args: unknown[]) => unknown;

  call(name: string, ...args: unknown[]): Promise<unknown> {
    if (this.auto) {
      try {
        return Promise.resolve(this.auto(name, args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return new Promise((resolve, reject) => this.calls.push({ name, args, resolve, reject }));
  }

  on(): () => void {
    return () => {};
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }
}

export const flush = () => new Promise<void>((r) => setTimeout(r, 0));
