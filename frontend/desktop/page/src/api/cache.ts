// The page's call cache: results keyed by operation and arguments, each alive for a fixed time
// from when it arrived, at most a fixed number held; when full, the oldest addition goes first.

import type { Domain } from './classes';

export interface Clock {
  now(): number;
}

export const systemClock: Clock = { now: () => Date.now() };

interface Entry {
  value: unknown;
  domain?: Domain;
  storedAt: number;
}

export class CallCache {
  private readonly entries = new Map<string, Entry>();

  constructor(
    readonly maxEntries = 64,
    readonly ttlMs = 60_000,
    private readonly clock: Clock = systemClock,
  ) {}

  static key(name: string, args: readonly unknown[]): string {
    return `${name}\u0000${JSON.stringify(args)}`;
  }

  get(key: string): { value: unknown } | undefined {
    const e = this.entries.get(key);
    if (!e) return undefined;
    if (this.clock.now() - e.storedAt >= this.ttlMs) {
      this.entries.delete(key);
      return undefined;
    }
    return { value: e.value };
  }

  set(key: string, value: unknown, domain?: Domain): void {
    // A refreshed key counts as a new addition.
    this.entries.delete(key);
    while (this.entries.size >= this.maxEntries) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
    this.entries.set(key, { value, domain, storedAt: this.clock.now() });
  }

  clear(): void {
    this.entries.clear();
  }

  // Drops the entries of the named domains and every entry without a domain.
  dropDomains(domains: readonly string[]): void {
    for (const [key, e] of this.entries) {
      if (!e.domain || domains.includes(e.domain)) this.entries.delete(key);
    }
  }

  get size(): number {
    return this.entries.size;
  }

  has(key: string): boolean {
    return this.get(key) !== undefined;
  }
}
