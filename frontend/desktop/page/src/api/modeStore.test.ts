import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import { CallLayer } from './callLayer';
import { isLocalMockPilot, ModeStore } from './modeStore';
import { localRuntimeInfo, runtimeInfo } from './testStates';
import { flush, ScriptedTransport } from './testTransport';

describe('isLocalMockPilot', () => {
  it('needs the simulated service in a build that has the mode', () => {
    const cases: Array<[Partial<typeof runtimeInfo>, boolean]> = [
      [{}, true],
      [{ channel: 'development' }, true],
      [{ channel: 'production' }, false],
      [{ channel: 'stage' }, false],
      [{ api_endpoint: 'api.example.com:443' }, false],
      [{ api_endpoint: '' }, false],
    ];
    for (const [change, local] of cases) {
      expect(isLocalMockPilot({ ...localRuntimeInfo, ...change }), JSON.stringify(change)).toBe(local);
    }
    expect(isLocalMockPilot(runtimeInfo)).toBe(false);
  });
});

describe('ModeStore', () => {
  it('reads the mode once and takes a program that cannot say for the normal mode', async () => {
    const t = new ScriptedTransport();
    const store = new ModeStore(bindApi(new CallLayer(t)));
    const seen: boolean[] = [];
    store.subscribe((s) => seen.push(s.localMock));
    expect(store.snapshot.known).toBe(false);
    void store.refresh();
    await flush();
    t.last('GetRuntimeInfo').resolve(localRuntimeInfo);
    await flush();
    expect(store.snapshot).toEqual({ known: true, localMock: true });

    void store.refresh();
    await flush();
    t.last('GetRuntimeInfo').reject(new Error('GetRuntimeInfo is only available inside Tessaron.'));
    await flush();
    expect(store.snapshot).toEqual({ known: true, localMock: false });
    expect(seen).toEqual([false, true, false]);
  });
});
