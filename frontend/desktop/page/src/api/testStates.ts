// Answers of the program the tests share: sign-in states and a runtime-information record.

import type { AuthState } from './auth';
import type { FreshnessSnapshot, SourceFreshness } from './ingestStore';
import type { RuntimeInfo } from './runtimeInfo';

export const signedOut: AuthState = {
  eligible_company: '', organizations_enabled: true, organization_id: '', organization_name: '',
  organization_role: '', tenant_id: '', configured: true, signed_in: false, name: '', email: '',
  initials: '', subject_id: '', roles: null, operator: false, detail: '', identity_unavailable: false,
};

export const signedIn: AuthState = {
  ...signedOut, signed_in: true, name: 'Ann Dyke', email: 'ann@acme.example', initials: 'AD',
  subject_id: 'user_1', organization_id: 'org_1', organization_name: 'Acme', organization_role: 'admin',
  tenant_id: 't1', roles: [],
};

export const runtimeInfo: RuntimeInfo = {
  user_id: 'ann', worktree: 'checkout', commit: 'abc123', branch: 'main', version: '0.1.830',
  build_number: '830', built_at: '2026-12-01T10:00:00Z', channel: 'production', dirty: 'false',
  checkout_commit: 'def456', started_at: '2026-12-18T09:00:00Z', api_endpoint: 'api.example.com:443',
  api_connection: 'READY', auth_endpoint: 'https://idp.example.com', tunnel_endpoint: '',
  updates: {
    enabled: false, can_check: false, checking: false, automatic: false, feed_url: '',
    last_checked_at: '', first_opened_at: '', status: 'disabled', available_version: '',
    required_build: 0, required_detail: '',
  },
  reply_reviews_ready: false, workflows_ready: true,
};

// Freshness snapshots: the running program's empty one, and one source of each kind of state.
export const noSources: FreshnessSnapshot = {
  generated_at: '2026-12-19T10:00:00Z', sources: [], active_live_count: 0, backfilling: 0,
  rate_limited: 0, errored: 0, paused: 0,
};

export const mailSource: SourceFreshness = {
  source_id: 'work-mail', provider: 'gmail', status: 'backfilling', live_cursor: 'h-42',
  backfill_cursor: 'p-7', live_delta_count: 12, total_docs: 1250, total_attachments: 87,
  superseded_count: 14, tombstone_count: 3, filtered_count: 9,
  oldest_indexed_at: '2025-12-19T10:00:00Z', newest_indexed_at: '2026-12-19T09:00:00Z',
  backfill_complete: false, backfill_depth_years: 5, backfill_progress_pct: 20,
  last_live_sync_at: '2026-12-19T09:59:30Z', last_backfill_at: '2026-12-19T09:59:50Z',
  consecutive_errors: 0, updated_at: '2026-12-19T09:59:50Z',
};

export function withSources(...sources: SourceFreshness[]): FreshnessSnapshot {
  const count = (status: string) => sources.filter((s) => s.status === status).length;
  return {
    ...noSources, sources,
    active_live_count: count('synced') + count('backfilling'), backfilling: count('backfilling'),
    rate_limited: count('rate_limited'), errored: count('error'), paused: count('paused'),
  };
}

// The program in local mode: its simulated backend and the mock user signed out and in.
export const localRuntimeInfo: RuntimeInfo = {
  ...runtimeInfo, channel: 'local', api_endpoint: 'local-mock-pilot', api_connection: 'READY',
  auth_endpoint: '', reply_reviews_ready: true,
};

export const localSignedOut: AuthState = { ...signedOut, stage_work_quends_email_entry: true };

export const localSignedIn: AuthState = {
  ...signedOut, signed_in: true, name: 'Sample User', email: 'sample.user@example.com', initials: 'SU',
  subject_id: 'local-pilot-member', organization_id: 'org_local_pilot', organization_name: 'Tessaron',
  organization_role: 'member', tenant_id: '00000000-0000-4000-8000-000000000001', roles: ['member'],
  stage_work_quends_pilot: true, stage_work_quends_email_entry: true,
};
