import { describe, expect, it } from 'vitest';

import { bindApi, isEvent, isOperation, onEvent, type Api } from './api';
import { sentenceOf } from './bridge';
import { CallLayer } from './callLayer';
import { eventNames, operationNames } from './contract.gen';
import { ScriptedTransport } from './testTransport';

describe('typed calls', () => {
  it('offers exactly the contract operations, each sent under its own name through the call layer', async () => {
    const t = new ScriptedTransport();
    t.auto = (name) => ({ answered: name });
    const layer = new CallLayer(t);
    const api = bindApi(layer);
    expect(Object.keys(api).sort()).toEqual([...operationNames].sort());
    expect(await api.SignInWithEmail('ann@acme.example')).toEqual({ answered: 'SignInWithEmail' });
    await api.HuddleWindow('status', '', '', '');
    expect(t.sent).toEqual([
      ['SignInWithEmail', ['ann@acme.example']],
      ['HuddleWindow', ['status', '', '', '']],
    ]);
    // A write empties the cache like any call through the layer.
    layer.cache.set('k', 1);
    await api.SignOut();
    expect(layer.cache.size).toBe(0);
  });

  it('refuses, when type-checked, an operation or an argument the contract does not hold', () => {
    const api = bindApi(new CallLayer(new ScriptedTransport()));
    const unchecked = () => {
      // @ts-expect-error not an operation of the contract
      void api.NoSuchOperation();
      // @ts-expect-error SignInWithEmail takes the address
      void api.SignInWithEmail();
      // @ts-expect-error GetAuthState takes no argument
      void api.GetAuthState('again');
    };
    expect(typeof unchecked).toBe('function');
    const typed: Api = api;
    expect(typed).toBe(api);
  });

  it('shows a backend status as its sentence and any other failure as it is', () => {
    expect(sentenceOf(new Error('rpc error: code = Unavailable desc = The Work service is unavailable.')))
      .toBe('The Work service is unavailable.');
    expect(sentenceOf(new Error('rpc error: code = NotFound desc = Two lines\nof text'))).toBe('Two lines\nof text');
    expect(sentenceOf(new Error('The run artifact is invalid.'))).toBe('The run artifact is invalid.');
    expect(sentenceOf('plain text')).toBe('plain text');
    expect(sentenceOf(42)).toBe('Something went wrong. Please retry.');
  });

  it('tells contract names from others', () => {
    expect(isOperation('GetAuthState')).toBe(true);
    expect(isOperation('GetNotificationState')).toBe(true);
    expect(isOperation('GetTaskSummary')).toBe(false);
    expect(isOperation('toString')).toBe(false);
    expect(isEvent('auth:changed')).toBe(true);
    expect(isEvent('realtime:changed')).toBe(true);
    expect(isEvent('realtime:lost')).toBe(false);
    expect(eventNames).toContain('tunnel:changed');
  });

  it('subscribes to a named event until unsubscribed', () => {
    const t = new ScriptedTransport();
    const seen: unknown[] = [];
    const off = onEvent(t, 'tunnel:changed', (state) => seen.push(state.status));
    t.emit('tunnel:changed', { enabled: true, status: 'connected', detail: '', forwards: null });
    off();
    t.emit('tunnel:changed', { enabled: false, status: 'off', detail: '', forwards: null });
    expect(seen).toEqual(['connected']);
  });
});
