import { describe, expect, it } from 'vitest';

import { diagnosticsText, infoSections, type RuntimeInfo } from './runtimeInfo';

const base: RuntimeInfo = {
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

function rows(info: RuntimeInfo): Record<string, string> {
  const out: Record<string, string> = {};
  for (const s of infoSections(info)) for (const r of s.rows) out[`${s.title}/${r.label}`] = r.value;
  return out;
}

describe('runtime info', () => {
  it('shows git details only in a development build', () => {
    expect(rows(base)['Build/Branch']).toBeUndefined();
    expect(rows(base)['Build/Checked out']).toBeUndefined();
    const dev = rows({ ...base, channel: 'development' });
    expect(dev['Build/Branch']).toBe('main');
    expect(dev['Build/Checked out']).toBe('def456');
  });

  it('reads connections and the updater in words', () => {
    const r = rows(base);
    expect(r['Connections/Connection']).toBe('Connected');
    expect(r['Connections/Tunnel issuer']).toBeUndefined();
    expect(r['Updates/Status']).toBe('Automatic updates are off for this installation');
    const off = rows({ ...base, api_endpoint: '', api_connection: '', tunnel_endpoint: 'https://issuer.example.com' });
    expect(off['Connections/Service']).toBe('Not configured');
    expect(off['Connections/Connection']).toBe('Not connected');
    expect(off['Connections/Tunnel issuer']).toBe('https://issuer.example.com');
    const required = rows({ ...base, updates: { ...base.updates!, enabled: true, required_build: 900 } });
    expect(required['Updates/Status']).toBe('Build 900 or later is required');
  });

  it('reads the tunnel as off unless it runs', () => {
    expect(rows(base)['Connections/Tunnel']).toBe('Off');
    const tunnel = { enabled: true, status: 'connecting', detail: 'dialling the bastion', forwards: null };
    const r: Record<string, string> = {};
    for (const s of infoSections(base, (t) => t, tunnel)) for (const row of s.rows) r[`${s.title}/${row.label}`] = row.value;
    expect(r['Connections/Tunnel']).toBe('connecting: dialling the bastion');
    for (const s of infoSections(base, (t) => t, { ...tunnel, enabled: false })) {
      for (const row of s.rows) if (row.label === 'Tunnel') expect(row.value).toBe('Off');
    }
  });

  it('copies every field for support', () => {
    const text = diagnosticsText(base);
    expect(text).toContain('api_endpoint: api.example.com:443\n');
    expect(text).toContain('updates.status: disabled\n');
    expect(text.split('\n').filter(Boolean)).toHaveLength(17 + 11);
  });
});
