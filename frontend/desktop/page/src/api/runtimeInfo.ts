// The about-and-diagnostics record (GetRuntimeInfo) and how the view lays it out: rows for the
// build, the connections and the updater, and a plain-text copy for support requests.

import type { RuntimeInfo, TunnelState, UpdateInfo } from './contract.gen';

export type { RuntimeInfo, TunnelState, UpdateInfo } from './contract.gen';

// The tunnel's own state (GetTunnelState) reads "off" until a tunnel is wanted and started.
export function tunnelText(t: TunnelState | undefined): string {
  if (!t || !t.enabled || !t.status || t.status === 'off') return 'Off';
  return t.detail ? `${t.status}: ${t.detail}` : t.status;
}

export interface InfoRow {
  label: string;
  value: string;
  code?: boolean; // an identifier or address, shown in a fixed-width face
}

export interface InfoSection {
  title: string;
  rows: InfoRow[];
}

const connectionWords: Record<string, string> = {
  IDLE: 'Idle',
  CONNECTING: 'Connecting',
  READY: 'Connected',
  TRANSIENT_FAILURE: 'Unreachable, retrying',
  SHUTDOWN: 'Closed',
};

export function connectionText(state: string): string {
  if (!state) return 'Not connected';
  return connectionWords[state] ?? state;
}

const updateStatusWords: Record<string, string> = {
  unknown: 'Waiting for the first check',
  checking: 'Checking…',
  available: 'An update is available',
  current: 'Up to date',
  failed: 'The last check failed',
  cancelled: 'The update was put off',
  unavailable: 'The updater could not start in this installation',
  disabled: 'Not offered in this build',
};

export function updatesText(u: UpdateInfo): string {
  if (u.required_build > 0) return u.required_detail || `Build ${u.required_build} or later is required`;
  if (u.checking) return 'Checking…';
  if (!u.enabled && (!u.status || u.status === 'disabled')) return updateStatusWords.disabled;
  return updateStatusWords[u.status] ?? u.status;
}

export function infoSections(
  info: RuntimeInfo,
  formatTime: (iso: string) => string = (t) => t,
  tunnel?: TunnelState,
): InfoSection[] {
  const dev = info.channel === 'development';
  const build: InfoRow[] = [
    { label: 'Version', value: info.build_number ? `${info.version} (build ${info.build_number})` : info.version },
    { label: 'Channel', value: info.channel },
    { label: 'Built', value: info.built_at ? formatTime(info.built_at) : '—' },
    { label: 'Commit', value: (info.commit || '—') + (info.dirty === 'true' ? ' (modified)' : ''), code: true },
  ];
  if (dev) {
    if (info.branch) build.push({ label: 'Branch', value: info.branch, code: true });
    if (info.worktree) build.push({ label: 'Worktree', value: info.worktree, code: true });
    if (info.checkout_commit) build.push({ label: 'Checked out', value: info.checkout_commit, code: true });
  }
  build.push({ label: 'Running since', value: info.started_at ? formatTime(info.started_at) : '—' });
  build.push({ label: 'System user', value: info.user_id || 'unknown' });

  const connections: InfoRow[] = [
    { label: 'Service', value: info.api_endpoint || 'Not configured', code: !!info.api_endpoint },
    { label: 'Connection', value: connectionText(info.api_connection) },
    { label: 'Sign-in', value: info.auth_endpoint || 'Not configured', code: !!info.auth_endpoint },
  ];
  connections.push({ label: 'Tunnel', value: tunnelText(tunnel) });
  if (info.tunnel_endpoint) connections.push({ label: 'Tunnel issuer', value: info.tunnel_endpoint, code: true });

  const u = info.updates;
  const updates: InfoRow[] = [{ label: 'Status', value: updatesText(u) }];
  if (u.feed_url) updates.push({ label: 'Feed', value: u.feed_url, code: true });
  if (u.last_checked_at) updates.push({ label: 'Last checked', value: formatTime(u.last_checked_at) });

  return [
    { title: 'Build', rows: build },
    { title: 'Connections', rows: connections },
    { title: 'Updates', rows: updates },
  ];
}

// Every field, one "key: value" line each, in the record's order: what support asks for.
export function diagnosticsText(info: RuntimeInfo): string {
  const lines: string[] = [];
  for (const [key, value] of Object.entries(info)) {
    if (key === 'updates') continue;
    lines.push(`${key}: ${String(value)}`);
  }
  for (const [key, value] of Object.entries(info.updates)) lines.push(`updates.${key}: ${String(value)}`);
  return lines.join('\n') + '\n';
}
