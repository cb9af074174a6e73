// The start-up preload: once the page finds the user signed in (and, with organisations on, a
// company tenant known), it warms the cache for the first screens through the limiter.

import type { AuthState } from './auth';
import type { CallLayer } from './callLayer';

type Call = [name: string, ...args: unknown[]];

export function preloadCalls(auth: AuthState, realtimeEpoch?: number | string): Call[] {
  const op = auth.operator;
  const page = JSON.stringify({ page: { limit: 100, offset: 0 } });
  const calls: Call[] = [
    ['Views', { action: 'library', surface: 'views' }],
    ['Views', { action: 'library', surface: 'work' }],
    ['Views', { action: 'library', surface: 'all' }],
    ['Views', { action: 'home-library', surface: 'views' }],
    ['DataCall', 'setups', '{}'],
  ];
  if (op) {
    calls.push(
      ['DataCall', 'catalog', '{}'],
      ['DataCall', 'connections', '{}'],
      ['DataCall', 'datasets', '{}'],
      ['AgentsList'],
      ['AgentRuns', '', '', 50],
      ['AgentProposals', '', 50],
      ['AgentEvents', 50],
      ['AgentModels'],
      ['AgentSources'],
    );
  }
  calls.push(
    ['Quends', 'ListConversations', page],
    ['Quends', 'ListPeople', page],
    ['Quends', 'ListSupportCases', page],
    ['WorkflowsText', { action: 'find-workflows', query: '', limit: 50, offset: 0 }],
    ['WorkflowsText', { action: 'find-tasks', query: '', task_state: '', limit: 50, offset: 0 }],
    realtimeEpoch !== undefined ? ['GetNotificationState', realtimeEpoch] : ['GetNotificationState'],
  );
  if (op) calls.push(['MeetingsList', 100]);
  return calls;
}

export function shouldPreload(auth: AuthState): boolean {
  return auth.signed_in && (!auth.organizations_enabled || auth.tenant_id !== '');
}

function conversationIds(result: unknown): string[] {
  const list = (result as { conversations?: unknown })?.conversations;
  if (!Array.isArray(list)) return [];
  return list
    .map((c) => (c as { id?: unknown; conversation_id?: unknown }) ?? {})
    .map((c) => (typeof c.id === 'string' ? c.id : typeof c.conversation_id === 'string' ? c.conversation_id : ''))
    .filter((id) => id !== '');
}

// Issues the preload all at once and settles when every call (and the second wave of recent
// messages for the first 10 conversations) has. Failures only leave the cache cold.
export async function preload(layer: CallLayer, auth: AuthState, realtimeEpoch?: number | string): Promise<void> {
  if (!shouldPreload(auth)) return;
  const settled: Promise<unknown>[] = preloadCalls(auth, realtimeEpoch).map(([name, ...args]) => {
    const p = layer.callLimited(name, ...args);
    if (name === 'Quends' && args[0] === 'ListConversations') {
      return p.then((result) =>
        Promise.allSettled(
          conversationIds(result)
            .slice(0, 10)
            .map((id) => layer.callLimited('Quends', 'ListMessages', JSON.stringify({ conversation_id: id, limit: 20 }))),
        ),
      );
    }
    return p;
  });
  await Promise.allSettled(settled);
}
