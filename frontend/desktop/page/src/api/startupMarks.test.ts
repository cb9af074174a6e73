import { describe, expect, it } from 'vitest';

import { connectProgram } from './services';
import { FIRST_SCREEN_PAINTED, PRELOAD_DONE, reportStartup } from './startupMarks';
import { signedIn, signedOut } from './testStates';
import { flush, ScriptedTransport } from './testTransport';

class MarkingTransport extends ScriptedTransport {
  readonly marks: string[] = [];
  mark(step: string): void {
    this.marks.push(step);
  }
}

// Frames run when the test says, as the window paints them.
function frames() {
  const queued: Array<() => void> = [];
  return {
    frame: (run: () => void) => void queued.push(run),
    paint: () => queued.splice(0).forEach((run) => run()),
  };
}

describe('reportStartup', () => {
  it('marks the first screen once it is painted after the first answer, then the settled preload', async () => {
    const t = new MarkingTransport();
    const program = connectProgram(t);
    const f = frames();
    let rendered!: () => void;
    let preloaded!: () => void;
    const done = reportStartup(t, {
      auth: program.services.auth,
      preloaded: new Promise<void>((r) => (preloaded = r)),
      rendered: () => new Promise<void>((r) => (rendered = r)),
      frame: f.frame,
    });
    program.start();
    await flush();
    f.paint();
    expect(t.marks).toEqual([]); // no answer yet: the skeleton is not the first screen
    t.last('GetAuthState').resolve(signedIn);
    await flush();
    rendered();
    await flush();
    f.paint();
    expect(t.marks).toEqual([]); // the frame holding the rendering is not painted yet
    f.paint();
    await flush();
    expect(t.marks).toEqual([FIRST_SCREEN_PAINTED]); // the preload is still out
    preloaded();
    await done;
    expect(t.marks).toEqual([FIRST_SCREEN_PAINTED, PRELOAD_DONE]);
  });

  it('sends the preload step right after the paint when the state asks for no preload, or fails', async () => {
    for (const answer of [signedOut, new Error('The service is unreachable.')]) {
      const t = new MarkingTransport();
      t.auto = (name) => {
        if (name !== 'GetAuthState') return {};
        if (answer instanceof Error) throw answer;
        return answer;
      };
      const program = connectProgram(t);
      program.start();
      await reportStartup(t, {
        auth: program.services.auth,
        preloaded: program.preloaded,
        rendered: () => Promise.resolve(),
        frame: (run) => setTimeout(run, 0),
      });
      expect(t.marks).toEqual([FIRST_SCREEN_PAINTED, PRELOAD_DONE]);
    }
  });

  it('does nothing outside the program', async () => {
    const t = new ScriptedTransport();
    t.auto = () => signedOut;
    const program = connectProgram(t);
    program.start();
    await expect(
      reportStartup(t, { auth: program.services.auth, preloaded: program.preloaded, rendered: () => Promise.resolve() }),
    ).resolves.toBeUndefined();
  });
});
