// The page's one road to the program's operations. Cacheable reads come from the cache while
// fresh; writes empty the cache before they are issued and again when they settle; a change of
// account resets everything, and a cached read begun under the previous account fails rather
// than show that account's data.

import { CallCache, type Clock, systemClock } from './cache';
import { classify, type Domain } from './classes';
import { Limiter } from './limiter';
import type { Transport } from './bridge';

export const ACCOUNT_CHANGED = 'The account changed. Reopen this screen.';
export const INVALID_SCREEN_DATA = 'Invalid screen data. Please retry.';

export class AccountChangedError extends Error {
  constructor() {
    super(ACCOUNT_CHANGED);
    this.name = 'AccountChangedError';
  }
}

export interface Invalidation {
  syncAll?: boolean;
  domains?: readonly string[];
}

type JsonObject = Record<string, unknown>;

function isObject(v: unknown): v is JsonObject {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// An object, or a string that holds one, as the object; anything else is not screen data.
function asScreenObject(v: unknown): JsonObject | undefined {
  if (isObject(v)) return v;
  if (typeof v === 'string') {
    try {
      const parsed: unknown = JSON.parse(v);
      if (isObject(parsed)) return parsed;
    } catch {
      return undefined;
    }
  }
  return undefined;
}

// A Quends answer that carries `code` is the gateway's error envelope.
function quendsEnvelopeError(name: string, v: unknown): Error | undefined {
  if (name !== 'Quends') return undefined;
  const obj = asScreenObject(v);
  if (!obj || obj.code === undefined || obj.code === null) return undefined;
  const message = typeof obj.message === 'string' && obj.message.trim() !== ''
    ? obj.message
    : 'The request could not be completed. Please retry.';
  return new Error(message);
}

export class CallLayer {
  readonly cache: CallCache;
  readonly preloadLimiter: Limiter;
  private account: string | undefined;
  private epoch = 0;

  constructor(
    private readonly transport: Transport,
    clock: Clock = systemClock,
  ) {
    this.cache = new CallCache(64, 60_000, clock);
    this.preloadLimiter = new Limiter(4, 10_000);
  }

  async call<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
    const cls = classify(name, args);
    if (cls.kind === 'write') {
      this.cache.clear();
      try {
        return this.checked(name, await this.transport.call(name, ...args)) as T;
      } finally {
        this.cache.clear();
      }
    }
    if (cls.kind === 'read') {
      return this.checked(name, await this.transport.call(name, ...args)) as T;
    }
    return (await this.cachedCall(name, args, cls.domain)) as T;
  }

  // Cached calls issued through the start-up limiter.
  callLimited<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
    return this.preloadLimiter.run(() => this.call<T>(name, ...args));
  }

  invalidate(inv: Invalidation): void {
    if (inv.syncAll || !inv.domains || inv.domains.length === 0) {
      this.cache.clear();
      return;
    }
    this.cache.dropDomains(inv.domains);
  }

  // Called with an identity key whenever the page reads the sign-in state.
  setAccount(key: string): void {
    if (key === this.account) return;
    this.account = key;
    this.epoch++;
    this.cache.clear();
    this.preloadLimiter.rejectWaiting(new AccountChangedError());
  }

  get accountKey(): string | undefined {
    return this.account;
  }

  private checked(name: string, value: unknown): unknown {
    const envelope = quendsEnvelopeError(name, value);
    if (envelope) throw envelope;
    return value;
  }

  private async cachedCall(name: string, args: unknown[], domain?: Domain): Promise<unknown> {
    const key = CallCache.key(name, args);
    const hit = this.cache.get(key);
    if (hit) return hit.value;
    const epoch = this.epoch;
    let raw: unknown;
    try {
      raw = await this.transport.call(name, ...args);
    } catch (err) {
      if (epoch !== this.epoch) throw new AccountChangedError();
      throw err;
    }
    if (epoch !== this.epoch) throw new AccountChangedError();
    const envelope = quendsEnvelopeError(name, raw);
    if (envelope) throw envelope;
    // A list is screen data too: the agents reads answer their records as arrays.
    const value = Array.isArray(raw) ? raw : asScreenObject(raw);
    if (!value) throw new Error(INVALID_SCREEN_DATA);
    this.cache.set(key, value, domain);
    return value;
  }
}

// The realtime wire names of the changed areas, as the cache's domains.
const realtimeBits: Array<[number, string]> = [
  [1, 'quends'], [2, 'work'], [4, 'views'], [8, 'memory'], [16, 'config'], [32, 'alerts'],
];

// Reads a "realtime:changed" payload: { sync_all?, domains? } or { mask? }.
export function realtimeInvalidation(payload: unknown): Invalidation {
  if (!isObject(payload)) return { syncAll: true };
  if (payload.sync_all === true) return { syncAll: true };
  if (Array.isArray(payload.domains)) {
    return { domains: payload.domains.filter((d): d is string => typeof d === 'string') };
  }
  if (typeof payload.mask === 'number') {
    return { domains: realtimeBits.filter(([bit]) => (payload.mask as number) & bit).map(([, d]) => d) };
  }
  return { syncAll: true };
}
