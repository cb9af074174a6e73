// A scripted program side for the tests: each call waits until the test answers it (or answers
// at once through `auto`), and the test sends events as the program would.

import type { Transport } from './bridge';

export interface PendingCall {
  name: string;
  args: unknown[];
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export class ScriptedTransport implements Transport {
  // The calls still to be answered by the test, in the order sent.
  readonly calls: PendingCall[] = [];
  // Every call sent, answered at once or not.
  readonly sent: Array<[name: string, args: unknown[]]> = [];
  // When set, calls answer at once with this function's result.
  auto?: (name: string, args: unknown[]) => unknown;
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  call(name: string, ...args: unknown[]): Promise<unknown> {
    this.sent.push([name, args]);
    if (this.auto) {
      try {
        return Promise.resolve(this.auto(name, args));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    return new Promise((resolve, reject) => this.calls.push({ name, args, resolve, reject }));
  }

  on(event: string, listener: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(payload);
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  // The pending call of that name issued last; fails the test when there is none.
  last(name: string): PendingCall {
    const found = [...this.calls].reverse().find((c) => c.name === name);
    if (!found) throw new Error(`no ${name} call was sent (sent: ${this.names().join(', ') || 'nothing'})`);
    return found;
  }
}

export const flush = () => new Promise<void>((r) => setTimeout(r, 0));
