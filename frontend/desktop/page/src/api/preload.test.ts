import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bindApi, isOperation } from './api';
import type { AuthState } from './auth';
import { AuthStore } from './authStore';
import { ACCOUNT_CHANGED, CallLayer } from './callLayer';
import { preload, preloadCalls, preloadOnSignIn, shouldPreload } from './preload';
import { ScriptedTransport } from './testTransport';

// A program that binds every operation the plan names.
const all = () => true;
const EPOCH = '3f2b7c1e-9a4d-4e8b-8c61-0d5e2f7a9b10';

const signedIn: AuthState = {
  eligible_company: '', organizations_enabled: true, organization_id: 'org', organization_name: 'Org',
  organization_role: 'member', tenant_id: 'tenant', configured: true, signed_in: true, name: 'Ann',
  email: 'ann@example.com', initials: 'A', subject_id: 'sub', roles: [], operator: false, detail: '',
  identity_unavailable: false,
};

describe('preload', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits for a signed-in user and, with organisations on, a known tenant', () => {
    expect(shouldPreload(signedIn)).toBe(true);
    expect(shouldPreload({ ...signedIn, signed_in: false })).toBe(false);
    expect(shouldPreload({ ...signedIn, tenant_id: '' })).toBe(false);
    expect(shouldPreload({ ...signedIn, tenant_id: '', organizations_enabled: false })).toBe(true);
  });

  it('asks the operator surfaces only for an operator', () => {
    const member = preloadCalls(signedIn, EPOCH).map((c) => c[0]);
    const operator = preloadCalls({ ...signedIn, operator: true }, EPOCH).map((c) => c[0]);
    expect(member).not.toContain('AgentsList');
    expect(member).not.toContain('MeetingsList');
    expect(operator.filter((n) => n.startsWith('Agent'))).toEqual(
      ['AgentsList', 'AgentRuns', 'AgentProposals', 'AgentEvents', 'AgentModels', 'AgentSources']);
    expect(preloadCalls(signedIn, EPOCH)).toContainEqual(['GetNotificationState', EPOCH]);
    expect(preloadCalls({ ...signedIn, operator: true }, EPOCH)).toContainEqual(['DataCall', 'datasets', '{}']);
  });

  it('runs through 4 slots, then asks recent messages of the first 10 conversations', async () => {
    const t = new ScriptedTransport();
    const layer = new CallLayer(t);
    const done = preload(layer, signedIn, EPOCH, all);
    expect(t.names()).toEqual(['Views', 'Views', 'Views', 'Views']);
    const conversations = { conversations: Array.from({ length: 12 }, (_, i) => ({ id: `c${i}` })) };
    // Answer in order until every call, the second wave included, has been issued.
    for (let i = 0; i < t.calls.length; i++) {
      const c = t.calls[i];
      c.resolve(c.name === 'Quends' && c.args[0] === 'ListConversations' ? conversations : {});
      await vi.advanceTimersByTimeAsync(0);
      expect(t.calls.length - i - 1).toBeLessThanOrEqual(4);
    }
    await done;
    const messages = t.calls.filter((c) => c.args[0] === 'ListMessages').map((c) => JSON.parse(c.args[1] as string));
    expect(messages).toEqual(Array.from({ length: 10 }, (_, i) => ({ conversation_id: `c${i}`, limit: 20 })));
    expect(t.calls.length).toBe(preloadCalls(signedIn, EPOCH).length + 10);
  });

  it('does not issue the waiting calls after an account change', async () => {
    const t = new ScriptedTransport();
    const layer = new CallLayer(t);
    layer.setAccount('ann');
    const settled: string[] = [];
    const calls = preloadCalls(signedIn, EPOCH).map(([name, ...args]) =>
      layer.callLimited(name, ...args).catch((e: Error) => settled.push(e.message)));
    expect(t.calls.length).toBe(4);
    layer.setAccount('bob');
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual(Array(calls.length - 4).fill(ACCOUNT_CHANGED));
    for (const c of t.calls) c.resolve({});
    await Promise.all(calls);
    expect(settled).toEqual(Array(calls.length).fill(ACCOUNT_CHANGED));
    expect(t.calls.length).toBe(4);
  });

  it('sends only operations the program binds', async () => {
    const t = new ScriptedTransport();
    t.auto = () => ({ conversations: [{ id: 'c1' }] });
    const operator = { ...signedIn, operator: true };
    await preload(new CallLayer(t), operator, EPOCH, (name) => name !== 'Quends');
    const sent = t.sent.map(([name]) => name);
    expect(sent).not.toContain('Quends'); // nor its second wave
    expect(sent).toHaveLength(preloadCalls(operator, EPOCH).filter(([name]) => name !== 'Quends').length);
    t.sent.length = 0;
    await preload(new CallLayer(t), operator, EPOCH);
    expect(t.sent.filter(([name]) => !isOperation(name))).toEqual([]);
  });

  it('runs when the store finds a new signed-in account, once per account', async () => {
    const t = new ScriptedTransport();
    t.auto = () => ({});
    const layer = new CallLayer(t);
    const store = new AuthStore(bindApi(layer), (key) => layer.setAccount(key));
    const epochs = new Map<string, string>();
    const stop = preloadOnSignIn(store, layer, all, undefined, (a) => epochs.get(a.organization_id) ?? '');
    epochs.set('org', 'e1').set('org_2', 'e2');
    const preloads = () => t.sent.filter(([name]) => name === 'DataCall').length;
    store.adopt({ ...signedIn, signed_in: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sent).toEqual([]);
    store.adopt(signedIn);
    await vi.advanceTimersByTimeAsync(0);
    expect(preloads()).toBe(1);
    store.adopt({ ...signedIn, name: 'Ann D.' }); // the same account read again
    await vi.advanceTimersByTimeAsync(0);
    expect(preloads()).toBe(1);
    store.adopt({ ...signedIn, organization_id: 'org_2', tenant_id: 't2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(preloads()).toBe(2);
    // Each account's preload asks the notification state of that account's epoch.
    expect(t.sent.filter(([name]) => name === 'GetNotificationState').map(([, args]) => args)).toEqual([['e1'], ['e2']]);
    stop();
    store.adopt({ ...signedIn, organization_id: 'org_3', tenant_id: 't3' });
    await vi.advanceTimersByTimeAsync(0);
    expect(preloads()).toBe(2);
  });
});
