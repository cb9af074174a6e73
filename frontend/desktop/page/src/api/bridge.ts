// The program's side of the page: window.tessaron, which the shell injects before any script
// runs. call() resolves with the operation's JSON result or rejects with an Error whose message
// is the operation's error text; on() subscribes to a named event and returns the unsubscribe.

export interface Transport {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  on(event: string, listener: (payload: unknown) => void): () => void;
  // Tells the program that the page reached a step of its start (its start-up trace logs it).
  mark?(step: string): void;
}

declare global {
  interface Window {
    tessaron?: Transport;
  }
}

// The text to show for a failed call: the operation's own sentence where there is one.
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  return 'Something went wrong. Please retry.';
}

// A backend status reaches the page as "rpc error: code = <Name> desc = <sentence>": people see
// the sentence.
export function sentenceOf(err: unknown): string {
  const text = errorText(err);
  const m = /^rpc error: code = \w+ desc = ([\s\S]*)$/.exec(text);
  return m ? m[1] : text;
}

// Outside the program (a plain browser, a test) every call fails plainly instead of hanging.
export function windowTransport(): Transport {
  const t = typeof window !== 'undefined' ? window.tessaron : undefined;
  if (t) return t;
  return {
    call: (name: string) => Promise.reject(new Error(`${name} is only available inside Tessaron.`)),
    on: () => () => {},
  };
}
