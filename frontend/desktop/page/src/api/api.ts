// The page's typed road to the program: one function per operation of the page contract, each
// taking that operation's arguments and answering its result, and typed event subscriptions.
// Screens reach the program only through these, so a call to an operation the program does
// not bind does not compile.

import type { Transport } from './bridge';
import type { CallLayer } from './callLayer';
import { eventNames, operationNames, type EventName, type Events, type OperationName, type Operations } from './contract.gen';

export type { EventName, Events, OperationName, Operations } from './contract.gen';

export type Args<N extends OperationName> = Operations[N]['args'];
export type Answer<N extends OperationName> = Operations[N]['result'];

export type Api = { readonly [N in OperationName]: (...args: Args<N>) => Promise<Answer<N>> };

const operations: ReadonlySet<string> = new Set(operationNames);
const events: ReadonlySet<string> = new Set(eventNames);

export function isOperation(name: string): name is OperationName {
  return operations.has(name);
}

export function isEvent(name: string): name is EventName {
  return events.has(name);
}

// Every call goes through the call layer, so the cache, its classes and the account reset
// apply to typed calls as to any other.
export function bindApi(layer: CallLayer): Api {
  const api: Record<string, (...args: unknown[]) => Promise<unknown>> = {};
  for (const name of operationNames) api[name] = (...args) => layer.call(name, ...args);
  return Object.freeze(api) as unknown as Api;
}

export function onEvent<E extends EventName>(
  transport: Transport,
  name: E,
  listener: (payload: Events[E]) => void,
): () => void {
  return transport.on(name, (payload) => listener(payload as Events[E]));
}
