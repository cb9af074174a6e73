import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ACCOUNT_CHANGED, CallLayer, INVALID_SCREEN_DATA, realtimeInvalidation } from './callLayer';
import { ScriptedTransport } from './testTransport';

describe('CallLayer', () => {
  let t: ScriptedTransport;
  let layer: CallLayer;
  let count: Record<string, number>;

  beforeEach(() => {
    vi.useFakeTimers();
    t = new ScriptedTransport();
    count = {};
    t.auto = (name, args) => {
      const key = `${name} ${JSON.stringify(args)}`;
      count[key] = (count[key] ?? 0) + 1;
      return { from: name, n: count[key] };
    };
    layer = new CallLayer(t);
  });
  afterEach(() => vi.useRealTimers());

  it('serves a cached read for 60 s after its result arrived, then fetches again', async () => {
    expect(await layer.call('AgentsList')).toEqual({ from: 'AgentsList', n: 1 });
    vi.advanceTimersByTime(59_999);
    expect(await layer.call('AgentsList')).toEqual({ from: 'AgentsList', n: 1 });
    vi.advanceTimersByTime(1);
    expect(await layer.call('AgentsList')).toEqual({ from: 'AgentsList', n: 2 });
  });

  it('never caches reads, and keys cached calls by their arguments', async () => {
    await layer.call('AgentGet', 'a');
    expect(await layer.call('AgentGet', 'a')).toEqual({ from: 'AgentGet', n: 2 });
    await layer.call('Quends', 'ListPeople', '{"page":1}');
    expect(await layer.call('Quends', 'ListPeople', '{"page":2}')).toMatchObject({ n: 1 });
    expect(await layer.call('Quends', 'ListPeople', '{"page":1}')).toMatchObject({ n: 1 });
  });

  it('empties the cache before a write is issued and again when it settles', async () => {
    await layer.call('AgentsList');
    t.auto = undefined;
    const write = layer.call('SaveView', '{}');
    expect(layer.cache.size).toBe(0);
    // A read cached while the write is outstanding is dropped when the write settles.
    t.auto = () => ({ fresh: true });
    await layer.call('AgentModels');
    expect(layer.cache.size).toBe(1);
    t.calls[0].reject(new Error('Could not save.'));
    await expect(write).rejects.toThrow('Could not save.');
    expect(layer.cache.size).toBe(0);
  });

  it('accepts only objects, lists, or strings holding an object, as cached screen data', async () => {
    t.auto = (name) => ({ AgentsList: '{"agents":[]}', AgentEvents: [1, 2], AgentRuns: '[1]', AgentModels: 'null', AgentSources: 7 })[name];
    expect(await layer.call('AgentsList')).toEqual({ agents: [] });
    expect(await layer.call('AgentEvents')).toEqual([1, 2]);
    for (const name of ['AgentRuns', 'AgentModels', 'AgentSources']) {
      await expect(layer.call(name)).rejects.toThrow(INVALID_SCREEN_DATA);
    }
    expect(layer.cache.size).toBe(2);
    t.auto = () => ({ ok: true });
    expect(await layer.call('AgentRuns')).toEqual({ ok: true }); // fetched again
  });

  it('turns a Quends error envelope into its message and caches nothing', async () => {
    t.auto = () => JSON.stringify({ code: 7, message: 'You cannot see this conversation.' });
    await expect(layer.call('Quends', 'ListMessages', '{}')).rejects.toThrow('You cannot see this conversation.');
    await expect(layer.call('Quends', 'GetConversation', '{}')).rejects.toThrow('You cannot see this conversation.');
    expect(layer.cache.size).toBe(0);
    // Other gateways may carry a code field of their own.
    t.auto = () => ({ code: 'ok', rows: [] });
    expect(await layer.call('DataCall', 'setups', '{}')).toEqual({ code: 'ok', rows: [] });
  });

  it('invalidates named domains plus undomained entries, or everything', async () => {
    await layer.call('Quends', 'ListPeople', '{}');
    await layer.call('WorkflowsText', { action: 'find-workflows' });
    await layer.call('GetNotificationState', 1);
    layer.invalidate({ domains: ['work'] });
    expect(layer.cache.size).toBe(2);
    expect(await layer.call('WorkflowsText', { action: 'find-workflows' })).toMatchObject({ n: 2 });
    layer.invalidate({ domains: [] });
    expect(layer.cache.size).toBe(0);
    await layer.call('GetNotificationState', 1);
    layer.invalidate({ syncAll: true, domains: ['quends'] });
    expect(layer.cache.size).toBe(0);
  });

  it('resets on an account change and fails a cached call begun under the old account', async () => {
    layer.setAccount('ann');
    await layer.call('AgentsList');
    t.auto = undefined;
    const stale = layer.call('AgentRuns', '', '', 50);
    const staleFailure = layer.call('AgentModels');
    layer.setAccount('bob');
    expect(layer.cache.size).toBe(0);
    t.calls[0].resolve({ runs: ['ann'] });
    t.calls[1].reject(new Error('boom'));
    await expect(stale).rejects.toThrow(ACCOUNT_CHANGED);
    await expect(staleFailure).rejects.toThrow(ACCOUNT_CHANGED);
    expect(layer.cache.size).toBe(0);
    layer.setAccount('bob'); // the same account again changes nothing
    t.auto = () => ({ runs: ['bob'] });
    await layer.call('AgentRuns', '', '', 50);
    layer.setAccount('bob');
    expect(layer.cache.size).toBe(1);
  });
});

describe('realtimeInvalidation', () => {
  it.each([
    [{ sync_all: true, domains: ['views'] }, { syncAll: true }],
    [{ domains: ['views', 3, 'quends'] }, { domains: ['views', 'quends'] }],
    [{ mask: 1 | 4 | 32 }, { domains: ['quends', 'views', 'alerts'] }],
    [{ mask: 0 }, { domains: [] }],
    [null, { syncAll: true }],
    [{}, { syncAll: true }],
  ])('%j', (payload, want) => {
    expect(realtimeInvalidation(payload)).toEqual(want);
  });
});
