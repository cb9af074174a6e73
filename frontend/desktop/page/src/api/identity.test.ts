import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import type { AuthState } from './auth';
import { CallLayer } from './callLayer';
import { accountView, loadDirectory, readDirectory } from './identity';
import { signedIn as signedInState, signedOut } from './testStates';
import { ScriptedTransport } from './testTransport';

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

  it('fills the fields the directory leaves out when they are empty', async () => {
    expect(readDirectory({})).toEqual({
      members: [], teams: [], can_manage: false, organization_id: '', organization_name: '',
    });
    const t = new ScriptedTransport();
    t.auto = () => ({ members: [{ subject_id: 'u1', name: 'Ann' }], teams: [{ name: 'Ops', version: 3 }], can_manage: true });
    const dir = await loadDirectory(bindApi(new CallLayer(t)));
    expect(t.sent).toEqual([['Organizations', [{ action: 'directory' }]]]);
    expect(dir.members[0]).toEqual({ subject_id: 'u1', name: 'Ann', email: '', organization_role: '' });
    expect(dir.teams[0]).toEqual({ id: '', name: 'Ops', member_subject_ids: [], lead_subject_id: '', version: 3 });
    expect(dir.can_manage).toBe(true);
  });
});
