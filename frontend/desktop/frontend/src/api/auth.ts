// The sign-in state the program answers (GetAuthState) and the identity key the call layer
// resets on.

export interface AuthState {
  eligible_company: string;
  organizations_enabled: boolean;
  organization_id: string;
  organization_name: string;
  organization_role: string;
  tenant_id: string;
  configured: boolean;
  signed_in: boolean;
  name: string;
  email: string;
  initials: string;
  subject_id: string;
  roles: string[] | null;
  operator: boolean;
  detail: string;
  identity_unavailable: boolean;
  stage_work_quends_pilot?: boolean;
  stage_work_quends_email_entry?: boolean;
}

export function accountKey(a: AuthState): string {
  if (!a.signed_in) return 'signed-out';
  return [a.subject_id, a.organization_id, a.tenant_id].join('\u0000');
}
