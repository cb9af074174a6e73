// The start-up preload: once the page finds the user signed in (and, with organisations on, a
// company tenant known), it warms the cache for the first screens through the limiter.
//
// The plan names screens' operations that the program does not bind yet. Their calls are
// planned but never issued: the preload sends only what the page contract holds. Once one of
// them is bound it joins the contract, `notYetBound` below stops compiling until its name is
// taken out, and from then on its planned calls are checked against the contract's arguments.

import { isOperation, type Args, type OperationName } from './api';
import { accountKey, type AuthState } from './auth';
import type { AuthStore } from './authStore';
import type { CallLayer } from './callLayer';

const notYetBoundNames = [] as const;
type NotYetBound = (typeof notYetBoundNames)[number];
type OutsideContract<T extends readonly string[]> = { [K in keyof T]: T[K] extends OperationName ? never : T[K] };
// A name here that the contract now holds fails to compile ("not assignable to type 'never'").
export const notYetBound: OutsideContract<typeof notYetBoundNames> = notYetBoundNames;

export type PlannedCall =
  | { [N in OperationName]: [N, ...Args<N>] }[OperationName]
  | [NotYetBound, ...unknown[]];

// Whether the program binds an operation; the tests stand in a program that binds them all.
export type Bound = (name: string) => boolean;

export function preloadCalls(auth: AuthState, realtimeEpoch: string): PlannedCall[] {
  const op = auth.operator;
  const page = JSON.stringify({ page: { limit: 100, offset: 0 } });
  const calls: PlannedCall[] = [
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
    ['GetNotificationState', realtimeEpoch],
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
export async function preload(
  layer: CallLayer,
  auth: AuthState,
  realtimeEpoch: string,
  bound: Bound = isOperation,
): Promise<void> {
  if (!shouldPreload(auth)) return;
  const issue = (name: string, ...args: unknown[]): Promise<unknown> =>
    bound(name) ? layer.callLimited(name, ...args) : Promise.resolve(undefined);
  const settled: Promise<unknown>[] = preloadCalls(auth, realtimeEpoch).map(([name, ...args]) => {
    const p = issue(name, ...args);
    if (name === 'Quends' && args[0] === 'ListConversations') {
      return p.then((result) =>
        Promise.allSettled(
          conversationIds(result)
            .slice(0, 10)
            .map((id) => issue('Quends', 'ListMessages', JSON.stringify({ conversation_id: id, limit: 20 }))),
        ),
      );
    }
    return p;
  });
  await Promise.allSettled(settled);
}

// Preloads each time the signed-in account changes to one the preload waits for; the returned
// function stops it. The store has reset the call layer for the account before it tells.
// firstSettled runs once, when the preload for the first state read has settled (at once when
// that state asks for none). epochOf gives the realtime epoch the page holds for the account.
export function preloadOnSignIn(
  store: AuthStore,
  layer: CallLayer,
  bound: Bound = isOperation,
  firstSettled?: () => void,
  epochOf: (auth: AuthState) => string = () => '',
): () => void {
  let last: string | undefined;
  let first = true;
  return store.subscribe(({ auth }) => {
    if (!auth) return;
    const key = accountKey(auth);
    if (key === last) return;
    last = key;
    const settled = preload(layer, auth, epochOf(auth), bound);
    if (first && firstSettled) void settled.then(firstSettled, firstSettled);
    first = false;
  });
}
