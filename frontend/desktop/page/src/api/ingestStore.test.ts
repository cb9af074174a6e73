import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import { CallLayer } from './callLayer';
import { INVALID_FRESHNESS_ANSWER, IngestStore, type IngestSnapshot } from './ingestStore';
import { mailSource, noSources, withSources } from './testStates';
import { flush, ScriptedTransport } from './testTransport';

function setup() {
  const t = new ScriptedTransport();
  const store = new IngestStore(bindApi(new CallLayer(t)), t);
  return { t, store };
}

describe('IngestStore', () => {
  it('asks nothing until someone listens, then reads once and follows the event', async () => {
    const { t, store } = setup();
    expect(t.sent).toHaveLength(0);
    const seen: IngestSnapshot[] = [];
    const off = store.subscribe((s) => seen.push(s));
    expect(seen).toEqual([{ error: '' }]);
    t.last('GetIngestFreshness').resolve(noSources);
    await flush();
    expect(store.snapshot).toEqual({ freshness: noSources, error: '' });
    const one = withSources(mailSource);
    t.emit('localingest:freshness', one);
    expect(store.snapshot.freshness).toEqual(one);
    // A second listener shares the reading and the subscription.
    const offSecond = store.subscribe(() => {});
    expect(t.sent.filter(([n]) => n === 'GetIngestFreshness')).toHaveLength(1);
    expect(t.listening('localingest:freshness')).toBe(1);
    off();
    expect(t.listening('localingest:freshness')).toBe(1);
    offSecond();
    expect(t.listening('localingest:freshness')).toBe(0);
  });

  it('keeps the last snapshot when a reading fails or an event is not a snapshot', async () => {
    const { t, store } = setup();
    store.subscribe(() => {});
    t.last('GetIngestFreshness').reject(new Error('GetIngestFreshness failed unexpectedly. The problem was reported.'));
    await flush();
    expect(store.snapshot).toEqual({ error: 'GetIngestFreshness failed unexpectedly. The problem was reported.' });
    t.emit('localingest:freshness', noSources);
    expect(store.snapshot).toEqual({ freshness: noSources, error: '' });
    t.emit('localingest:freshness', { generated_at: 'x', sources: [{ source_id: 1 }] });
    expect(store.snapshot).toEqual({ freshness: noSources, error: INVALID_FRESHNESS_ANSWER });
    // The zero snapshot a failed pause answers has no list: still a snapshot.
    t.emit('localingest:freshness', { ...noSources, sources: null });
    expect(store.snapshot.error).toBe('');
  });
});
