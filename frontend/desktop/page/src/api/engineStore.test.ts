import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import { CallLayer } from './callLayer';
import { EngineStore, STALL_MS, type EngineSnapshot } from './engineStore';
import type { Timers } from './localfs';
import { flush, ScriptedTransport } from './testTransport';

class ManualTimers implements Timers {
  pending: Array<{ fn: () => void; at: number } | undefined> = [];
  now = 0;
  set(fn: () => void, ms: number): unknown {
    this.pending.push({ fn, at: this.now + ms });
    return this.pending.length - 1;
  }
  clear(h: unknown): void {
    this.pending[h as number] = undefined;
  }
  advance(ms: number): void {
    this.now += ms;
    this.pending.forEach((p, i) => {
      if (p && p.at <= this.now) {
        this.pending[i] = undefined;
        p.fn();
      }
    });
  }
}

const progress = (run_id: string, stage: string, done = false) => ({
  run_id, stage, detail: stage, files_scanned: 0, threads_analyzed: 0, proposals_found: 0, elapsed_ms: 0, done,
});
const brief = (run_id: string) => ({ run_id, profile: { top_tools: [] }, proposals: [], scan: {} });

function setup() {
  const t = new ScriptedTransport();
  const timers = new ManualTimers();
  const store = new EngineStore(bindApi(new CallLayer(t)), t, timers);
  let last: EngineSnapshot | undefined;
  const off = store.subscribe((s) => (last = s));
  return { t, timers, store, off, snap: () => last! };
}

describe('EngineStore', () => {
  it('follows only the run it started, is stalled after a minute of silence, and keeps the ready brief', async () => {
    const { t, timers, store, snap } = setup();
    t.last('LocalFSGetDiscoveryBrief').resolve(brief(''));
    await flush();
    const started = store.start('x'.repeat(300));
    expect((t.last('LocalFSStartEngineDiscovery').args[0] as { user_pain_goal: string }).user_pain_goal).toHaveLength(240);
    t.last('LocalFSStartEngineDiscovery').resolve(progress('eng_1_2', 'files'));
    await started;
    t.emit('localfs:engine-progress', progress('eng_1_1', 'synthesizing'));
    expect(snap().progress?.stage).toBe('files');
    timers.advance(STALL_MS - 1);
    expect(snap().stalled).toBe(false);
    t.emit('localfs:engine-progress', progress('eng_1_2', 'schemas'));
    timers.advance(STALL_MS - 1);
    expect(snap().stalled).toBe(false);
    timers.advance(1);
    expect(snap().stalled).toBe(true);
    t.emit('localfs:engine-ready', brief('eng_1_1'));
    expect(snap().running).toBe(true);
    t.emit('localfs:engine-progress', progress('eng_1_2', 'ready', true));
    t.emit('localfs:engine-ready', brief('eng_1_2'));
    expect(snap()).toMatchObject({ running: false, stalled: false, brief: { run_id: 'eng_1_2' } });
  });

  it('keeps a refused start as a sentence and stops following when the last listener leaves', async () => {
    const { t, store, snap, off } = setup();
    t.last('LocalFSGetDiscoveryBrief').reject(new Error('LocalFSGetDiscoveryBrief failed unexpectedly. The problem was reported.'));
    await flush();
    expect(snap().error).toBe('Discovery stopped unexpectedly. The problem was reported; try again.');
    const started = store.start('');
    t.last('LocalFSStartEngineDiscovery').reject(new Error('boom'));
    await started;
    expect(snap()).toMatchObject({ running: false, error: 'boom' });
    off();
    expect(t.listening('localfs:engine-progress')).toBe(0);
    expect(t.listening('localfs:engine-ready')).toBe(0);
  });
});
