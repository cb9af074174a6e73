import { describe, expect, it, vi } from 'vitest';

import { bindApi } from './api';
import { AuthStore } from './authStore';
import { CallLayer } from './callLayer';
import type { NotificationState } from './contract.gen';
import { centreEntries, NotificationStore, targetHash } from './notificationStore';
import { signedIn, signedOut } from './testStates';
import { flush, ScriptedTransport } from './testTransport';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function setup(answers: Record<string, unknown> = {}) {
  const t = new ScriptedTransport();
  const epochs: string[] = [];
  t.auto = (name, args) => {
    if (name === 'RealtimeStart') epochs.push(args[0] as string);
    if (name === 'GetNotificationState') return { epoch: args[0], count: 0, items: [] };
    return answers[name] ?? null;
  };
  const layer = new CallLayer(t);
  const api = bindApi(layer);
  const auth = new AuthStore(api, (key) => layer.setAccount(key));
  const store = new NotificationStore(api, auth, layer);
  const stop = store.start(t);
  return { t, layer, auth, store, epochs, stop };
}

const state = (epoch: string, extra: Partial<NotificationState> = {}): NotificationState => ({
  epoch,
  count: 3,
  items: [
    { id: 'n1', title: 'Older', created_at: { seconds: 100 } },
    { id: 'n2', title: 'Newer', created_at: { seconds: 200 }, service: 'work', run_id: 'r1' },
  ],
  access: [{ id: 'a1', title: 'Shared with you', document_id: 'doc-1' }],
  ...extra,
});

describe('NotificationStore', () => {
  it('starts the live updates under a fresh epoch for each identity, and none signed out', async () => {
    const { t, auth, store, epochs } = setup();
    auth.adopt(signedOut);
    await flush();
    expect(epochs).toEqual([]);
    auth.adopt(signedIn);
    await flush();
    expect(epochs).toHaveLength(1);
    expect(epochs[0]).toMatch(UUID);
    expect(t.sent).toContainEqual(['GetNotificationState', [epochs[0]]]);
    auth.adopt({ ...signedIn, name: 'Ann D.' }); // the same identity read again
    await flush();
    expect(epochs).toHaveLength(1);
    auth.adopt({ ...signedIn, organization_id: 'org_2', tenant_id: 't2' });
    await flush();
    expect(epochs).toHaveLength(2);
    expect(epochs[1]).not.toBe(epochs[0]);
    expect(store.epoch).toBe(epochs[1]);
  });

  it('keeps only the states and statuses of its own epoch', async () => {
    const { t, auth, store } = setup();
    auth.adopt(signedIn);
    await flush();
    const epoch = store.epoch;
    t.emit('notifications:changed', state('another'));
    expect(store.snapshot.count).toBe(0);
    t.emit('notifications:changed', state(epoch));
    expect(store.snapshot.count).toBe(3);
    expect(store.snapshot.entries.map((e) => e.id)).toEqual(['n2', 'n1', 'access:a1']);
    t.emit('realtime:changed', { epoch: 'another', status: 'live' });
    expect(store.snapshot.connection).toBe('');
    t.emit('realtime:changed', { epoch, status: 'reconnecting' });
    expect(store.snapshot.connection).toBe('reconnecting');
  });

  it('answers a lost access by stopping the live updates', async () => {
    const { t, auth, store } = setup();
    auth.adopt(signedIn);
    await flush();
    t.emit('notifications:changed', state(store.epoch));
    t.emit('realtime:changed', { epoch: store.epoch, status: 'access_lost' });
    await flush();
    expect(store.snapshot.connection).toBe('access_lost');
    expect(store.snapshot.count).toBe(0);
    expect(t.sent.map(([name]) => name)).toContain('RealtimeStop');
  });

  it('drops the cache for an invalidation once per id, and only for version 1 with a UUID id', async () => {
    const { t, auth, store, layer } = setup();
    auth.adopt(signedIn);
    await flush();
    const invalidate = vi.spyOn(layer, 'invalidate');
    const id = '0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a';
    const frame = { epoch: store.epoch, status: 'invalidate', id, version: 1, domains: ['views'] };
    t.emit('realtime:changed', frame);
    t.emit('realtime:changed', frame);
    t.emit('realtime:changed', { ...frame, id: 'short', version: 1 });
    t.emit('realtime:changed', { ...frame, id: '1f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a', version: 2 });
    expect(invalidate.mock.calls).toEqual([[{ domains: ['views'] }]]);
  });

  it('marks opened entries read at once and takes a clicked notification once', async () => {
    const target = { service: 'work', action: 'open', source_id: 't1', run_id: 'r1' };
    let pending: unknown = target;
    const { t, auth, store } = setup({});
    t.auto = ((base) => (name: string, args: unknown[]) => {
      if (name === 'TakePendingNotificationOpen') {
        const p = pending;
        pending = null;
        return p;
      }
      return base(name, args);
    })(t.auto!);
    auth.adopt(signedIn);
    await flush();
    t.emit('notifications:changed', state(store.epoch));
    await store.open(store.snapshot.entries[0]);
    expect(t.sent).toContainEqual(['MarkNotificationsRead', [store.epoch, ['n2']]]);
    expect(store.snapshot.count).toBe(2);
    expect(store.snapshot.opened).toEqual(target);
    expect(store.takeOpened()).toEqual(target);
    expect(store.takeOpened()).toBeUndefined();
    t.emit('notifications:open', null);
    await flush();
    expect(store.snapshot.opened).toBeUndefined();
  });
});

describe('centre entries and targets', () => {
  it('orders notifications newest first, then access notices, and skips records without ids', () => {
    const entries = centreEntries({ ...state('e'), items: [...state('e').items!, { title: 'no id' }] });
    expect(entries.map((e) => e.id)).toEqual(['n2', 'n1', 'access:a1']);
    expect(centreEntries({ epoch: 'e', count: 0, items: null })).toEqual([]);
  });

  it.each([
    [{ service: 'views', action: 'access', sourceId: 'doc 1' }, '#document/doc%201'],
    [{ service: 'work', action: 'open', sourceId: 't1' }, '#work'],
    [{ service: 'quends', action: 'open', sourceId: 'c1', runId: 'r1' }, '#work'],
    [{ service: 'Assistant', action: 'open-work-chat', source_id: 'chat-1' }, '#pilot'],
    [{ service: 'quends', action: 'mention', sourceId: 'c1' }, '#home'],
  ])('leads %j to %s', (t, hash) => {
    expect(targetHash(t)).toBe(hash);
  });
});
