// The two steps of the page's start that the program's start-up trace logs, sent in this order
// and each once: the first screen painted (the shell's first rendering once the sign-in state is
// read, two frames later, when it is on screen) and the start-up preload settled.

import type { AuthSnapshot, AuthStore } from './authStore';
import type { Transport } from './bridge';

export const FIRST_SCREEN_PAINTED = 'first screen painted';
export const PRELOAD_DONE = 'preload done';

export interface StartupSignals {
  readonly auth: AuthStore;
  // Settles once the start-up preload for the first state read has.
  readonly preloaded: Promise<void>;
  // Settles once the shell has rendered what it has been given.
  rendered(): Promise<unknown>;
  // Runs the function before the next frame is painted (requestAnimationFrame).
  frame?(run: () => void): void;
}

// Settles when the store holds its first answer, a state or an error.
function firstAnswer(auth: AuthStore): Promise<void> {
  const answered = (s: AuthSnapshot) => s.auth !== undefined || s.error !== '';
  return new Promise((resolve) => {
    let done = false;
    let off: (() => unknown) | undefined;
    off = auth.subscribe((s) => {
      if (done || !answered(s)) return;
      done = true;
      resolve();
      off?.();
    });
    // Subscribing tells the current snapshot at once: it may have answered already.
    if (done) off();
  });
}

export async function reportStartup(transport: Transport, signals: StartupSignals): Promise<void> {
  const mark = transport.mark?.bind(transport);
  if (!mark) return;
  const frame = signals.frame ?? ((run: () => void) => requestAnimationFrame(() => run()));
  await firstAnswer(signals.auth);
  await signals.rendered();
  // The second frame begins once the first, which holds the rendering, has been painted.
  await new Promise<void>((resolve) => frame(() => frame(resolve)));
  mark(FIRST_SCREEN_PAINTED);
  await signals.preloaded;
  mark(PRELOAD_DONE);
}
