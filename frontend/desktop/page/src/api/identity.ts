// What the account panel shows of the sign-in state, and the organisation directory. Signing
// in and out and the company switch are the auth store's (authStore.ts).

import type { Api } from './api';
import type { AuthState } from './auth';

export interface AccountView {
  status: 'Not configured' | 'Signed in' | 'Signed out';
  title: string;
  subtitle: string;
  initials: string;
  canSignIn: boolean;
  canSignInWithEmail: boolean;
  canSignOut: boolean;
  canSwitch: boolean;
  canSeeDirectory: boolean;
}

// Local mode simulates one member: every address signs that member in, with the same folders,
// index and dashboards, so no screen names a person over that member's data.
export const SIMULATED_MEMBER = 'The simulated member';
export const LOCAL_MEMBER_NOTE =
  'Local mode has one simulated member. Any work address signs in that same member, who keeps the same folders, search index and dashboards.';

export function accountView(s: AuthState, localMode = false): AccountView {
  const signedIn = s.configured && s.signed_in;
  const simulated = localMode && signedIn;
  return {
    status: !s.configured ? 'Not configured' : signedIn ? 'Signed in' : 'Signed out',
    title: simulated ? SIMULATED_MEMBER : s.name || s.email || (signedIn ? 'Signed in' : 'No one is signed in'),
    subtitle: simulated
      ? [s.organization_name, s.email ? `signed in with ${s.email}` : ''].filter((p) => p).join(' · ')
      : signedIn
        ? [s.organization_name, s.email].filter((p) => p).join(' · ')
        : 'Sign in to work with your files, mail and meetings.',
    // No one's initials while no one is signed in, nor for the simulated member (the screen draws
    // a person instead).
    initials: signedIn && !simulated ? s.initials : '',
    canSignIn: s.configured && !s.signed_in,
    canSignInWithEmail: s.configured && !s.signed_in && s.stage_work_quends_email_entry === true,
    canSignOut: signedIn,
    canSwitch: signedIn && s.organizations_enabled,
    canSeeDirectory: signedIn && s.organizations_enabled && s.organization_id !== '' && !s.identity_unavailable,
  };
}

// The organisation directory. The program leaves out every field whose value is empty, zero or
// false, so each one is given its empty value here.
export interface DirectoryMember {
  subject_id: string;
  name: string;
  email: string;
  organization_role: string;
}

export interface Team {
  id: string;
  name: string;
  member_subject_ids: string[];
  lead_subject_id: string;
  version: number;
}

export interface Directory {
  members: DirectoryMember[];
  teams: Team[];
  can_manage: boolean;
  organization_id: string;
  organization_name: string;
}

type Json = Record<string, unknown>;

const str = (o: Json, k: string): string => (typeof o[k] === 'string' ? (o[k] as string) : '');
const num = (o: Json, k: string): number => (typeof o[k] === 'number' ? (o[k] as number) : 0);
const objects = (o: Json, k: string): Json[] =>
  Array.isArray(o[k]) ? (o[k] as unknown[]).filter((v): v is Json => v !== null && typeof v === 'object') : [];

export function readDirectory(v: unknown): Directory {
  const o: Json = v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : {};
  return {
    members: objects(o, 'members').map((m) => ({
      subject_id: str(m, 'subject_id'),
      name: str(m, 'name'),
      email: str(m, 'email'),
      organization_role: str(m, 'organization_role'),
    })),
    teams: objects(o, 'teams').map((t) => ({
      id: str(t, 'id'),
      name: str(t, 'name'),
      member_subject_ids: Array.isArray(t.member_subject_ids)
        ? t.member_subject_ids.filter((s): s is string => typeof s === 'string')
        : [],
      lead_subject_id: str(t, 'lead_subject_id'),
      version: num(t, 'version'),
    })),
    can_manage: o.can_manage === true,
    organization_id: str(o, 'organization_id'),
    organization_name: str(o, 'organization_name'),
  };
}

export async function loadDirectory(api: Api): Promise<Directory> {
  return readDirectory(await api.Organizations({ action: 'directory' }));
}
