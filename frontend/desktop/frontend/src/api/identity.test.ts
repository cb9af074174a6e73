import { describe, expect, it } from 'vitest';

import type { AuthState } from './auth';
import { CallLayer } from './callLayer';
import { accountView, INVALID_AUTH_ANSWER, loadDirectory, readDirectory, signIn, signOut, switchOrganization } from './identity';
import { ScriptedTransport } from './testTransport';

const signedOut: AuthState = {
  eligible_company: '', organizations_enabled: true, organization_id: '', organization_name: '',
  organization_role: '', tenant_id: '', configured: true, signed_in: false, name: '', email: '',
  initials: '', subject_id: '', roles: null, operator: false, detail: '', identity_unavailable: false,
};
const signedInState: AuthState = {
  ...signedOut, signed_in: true, name: 'Ann Dyke', email: 'ann@acme.example', initials: 'AD',
  subject_id: 'user_1', organization_id: 'org_1', organization_name: 'Acme', tenant_id: 't1', roles: [],
};

describe('identity', () => {
  it('offers the actions that fit the state', () => {
    const cases: Array<[string, AuthState, Partial<ReturnType<typeof accountView>>]> = [
      ['not configured', { ...signedOut, configured: false },
        { status: 'Not configured', canSignIn: false, canSignOut: false, canSwitch: false }],
      ['signed out', signedOut, { status: 'Signed out', canSignIn: true, canSignInWithEmail: false, canSignOut: false }],
      ['e-mail entry', { ...signedOut, stage_work_quends_email_entry: true }, { canSignInWithEmail: true }],
      ['signed in', signedInState,
        { status: 'Signed in', title: 'Ann Dyke', subtitle: 'Acme · ann@acme.example', canSignIn: false,
          canSignOut: true, canSwitch: true, canSeeDirectory: true }],
      ['organisations off', { ...signedInState, organizations_enabled: false }, { canSwitch: false, canSeeDirectory: false }],
      ['service unavailable', { ...signedInState, identity_unavailable: true }, { canSwitch: true, canSeeDirectory: false }],
    ];
    for (const [name, state, want] of cases) expect(accountView(state), name).toMatchObject(want);
  });

  it('signs in with or without an address and resets the cache for the new identity', async () => {
    const t = new ScriptedTransport();
    const seen: Array<[string, unknown[]]> = [];
    t.auto = (name, args) => {
      seen.push([name, args]);
      return name === 'SignOut' ? signedOut : signedInState;
    };
    const layer = new CallLayer(t);
    layer.setAccount('signed-out');
    await signIn(layer, '  ann@acme.example ');
    await signIn(layer);
    expect(seen).toEqual([['SignInWithEmail', ['ann@acme.example']], ['SignIn', []]]);
    expect(layer.accountKey).toBe('user_1\u0000org_1\u0000t1');
    await signOut(layer);
    expect(layer.accountKey).toBe('signed-out');
  });

  it('passes the program sentence on and refuses an answer that is not a state', async () => {
    const t = new ScriptedTransport();
    const layer = new CallLayer(t);
    t.auto = () => {
      throw new Error('Clerk Organizations is not enabled for this app');
    };
    await expect(switchOrganization(layer)).rejects.toThrow('Clerk Organizations is not enabled for this app');
    t.auto = () => ({ signed_in: true });
    await expect(signOut(layer)).rejects.toThrow(INVALID_AUTH_ANSWER);
    expect(layer.accountKey).toBeUndefined();
  });

  it('fills the fields the directory leaves out when they are empty', async () => {
    expect(readDirectory({})).toEqual({
      members: [], teams: [], can_manage: false, organization_id: '', organization_name: '',
    });
    const t = new ScriptedTransport();
    t.auto = (name, args) => {
      expect([name, args]).toEqual(['Organizations', [{ action: 'directory' }]]);
      return { members: [{ subject_id: 'u1', name: 'Ann' }], teams: [{ name: 'Ops', version: 3 }], can_manage: true };
    };
    const dir = await loadDirectory(new CallLayer(t));
    expect(dir.members[0]).toEqual({ subject_id: 'u1', name: 'Ann', email: '', organization_role: '' });
    expect(dir.teams[0]).toEqual({ id: '', name: 'Ops', member_subject_ids: [], lead_subject_id: '', version: 3 });
    expect(dir.can_manage).toBe(true);
  });
});
