import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { AuthState } from './auth';
import { ACCOUNT_CHANGED, CallLayer } from './callLayer';
import { preload, preloadCalls, shouldPreload } from './preload';
import { ScriptedTransport } from './testTransport';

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
    const member = preloadCalls(signedIn, 9).map((c) => c[0]);
    const operator = preloadCalls({ ...signedIn, operator: true }).map((c) => c[0]);
    expect(member).not.toContain('AgentsList');
    expect(member).not.toContain('MeetingsList');
    expect(operator.filter((n) => n.startsWith('Agent'))).toEqual(
      ['AgentsList', 'AgentRuns', 'AgentProposals', 'AgentEvents', 'AgentModels', 'AgentSources']);
    expect(preloadCalls(signedIn, 9)).toContainEqual(['GetNotificationState', 9]);
    expect(preloadCalls({ ...signedIn, operator: true })).toContainEqual(['DataCall', 'datasets', '{}']);
  });

  it('runs through 4 slots, then asks recent messages of the first 10 conversations', async () => {
    const t = new ScriptedTransport();
    const layer = new CallLayer(t);
    const done = preload(layer, signedIn);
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
    expect(t.calls.length).toBe(preloadCalls(signedIn).length + 10);
  });

  it('does not issue the waiting calls after an account change', async () => {
    const t = new ScriptedTransport();
    const layer = new CallLayer(t);
    layer.setAccount('ann');
    const settled: string[] = [];
    const calls = preloadCalls(signedIn).map(([name, ...args]) =>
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
});
