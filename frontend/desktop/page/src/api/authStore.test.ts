import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import { INVALID_AUTH_ANSWER } from './auth';
import { AuthStore, type AuthSnapshot } from './authStore';
import { CallLayer } from './callLayer';
import { signedIn, signedOut } from './testStates';
import { flush, ScriptedTransport } from './testTransport';

function setup() {
  const t = new ScriptedTransport();
  const layer = new CallLayer(t);
  const store = new AuthStore(bindApi(layer), (key) => layer.setAccount(key));
  const seen: AuthSnapshot[] = [];
  store.subscribe((s) => seen.push(s));
  return { t, layer, store, seen };
}

describe('AuthStore', () => {
  it('reads the state at start, follows auth:changed and stops following when asked', async () => {
    const { t, layer, store, seen } = setup();
    const stop = store.start(t);
    expect(seen).toEqual([{ error: '' }]); // heard at once, before any answer
    t.last('GetAuthState').resolve(signedIn);
    await flush();
    expect(store.snapshot).toEqual({ auth: signedIn, error: '' });
    expect(layer.accountKey).toBe('user_1\u0000org_1\u0000t1');
    // The session is lost: the program sends the signed-out state.
    t.emit('auth:changed', signedOut);
    expect(store.snapshot.auth).toEqual(signedOut);
    expect(layer.accountKey).toBe('signed-out');
    stop();
    expect(t.listening('auth:changed')).toBe(0);
    t.emit('auth:changed', signedIn);
    expect(store.snapshot.auth).toEqual(signedOut);
  });

  it('keeps the last state when a reading fails or an event is not a state', async () => {
    const { t, store } = setup();
    const first = store.refresh();
    t.last('GetAuthState').reject(new Error('The service is unreachable.'));
    await first;
    expect(store.snapshot).toEqual({ error: 'The service is unreachable.' });
    t.auto = () => signedIn;
    await store.refresh();
    expect(store.snapshot).toEqual({ auth: signedIn, error: '' });
    store.start(t);
    t.emit('auth:changed', { signed_in: false });
    expect(store.snapshot).toEqual({ auth: signedIn, error: INVALID_AUTH_ANSWER });
  });

  it('signs in with or without an address and resets the call layer for the new identity', async () => {
    const { t, layer, store } = setup();
    t.auto = (name) => (name === 'SignOut' ? signedOut : signedIn);
    layer.setAccount('signed-out');
    await store.signIn('  ann@acme.example ');
    await store.signIn();
    expect(t.sent).toEqual([['SignInWithEmail', ['ann@acme.example']], ['SignIn', []]]);
    expect(layer.accountKey).toBe('user_1\u0000org_1\u0000t1');
    await store.signOut();
    expect(layer.accountKey).toBe('signed-out');
    expect(store.snapshot.auth).toEqual(signedOut);
  });

  it('after a failed transition passes the sentence on and shows the session still in force', async () => {
    const { t, store } = setup();
    t.auto = (name) => {
      if (name === 'SwitchOrganization') throw new Error('Clerk Organizations is not enabled for this app');
      return signedIn;
    };
    await expect(store.switchOrganization()).rejects.toThrow('Clerk Organizations is not enabled for this app');
    expect(t.sent.map(([name]) => name)).toEqual(['SwitchOrganization', 'GetAuthState']);
    expect(store.snapshot).toEqual({ auth: signedIn, error: '' });
    // An answer that is not a state is refused and the state read again as well.
    t.auto = (name) => (name === 'SignOut' ? { signed_in: true } : signedIn);
    await expect(store.signOut()).rejects.toThrow(INVALID_AUTH_ANSWER);
    expect(store.snapshot.auth).toEqual(signedIn);
  });
});
