// The sign-in state the program answers (GetAuthState, the identity transitions and
// "auth:changed") and the identity key the call layer resets on.

import type { AuthState } from './contract.gen';

export type { AuthState } from './contract.gen';

export const INVALID_AUTH_ANSWER = 'The sign-in answer could not be read. Reload and try again.';

export function isAuthState(v: unknown): v is AuthState {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const a = v as Record<string, unknown>;
  return typeof a.configured === 'boolean' && typeof a.signed_in === 'boolean' &&
    typeof a.detail === 'string' && typeof a.organizations_enabled === 'boolean';
}

// The key of every signed-out state.
export const SIGNED_OUT_ACCOUNT = 'signed-out';

export function accountKey(a: AuthState): string {
  if (!a.signed_in) return SIGNED_OUT_ACCOUNT;
  return [a.subject_id, a.organization_id, a.tenant_id].join('\u0000');
}
