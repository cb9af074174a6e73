import { describe, expect, it } from 'vitest';

import { diagnosticsText, infoSections, type RuntimeInfo, type TunnelState } from './runtimeInfo';
import { runtimeInfo } from './testStates';

const base = runtimeInfo;

function rows(info: RuntimeInfo, tunnel?: TunnelState): Record<string, string> {
  const out: Record<string, string> = {};
  for (const s of infoSections(info, (t) => t, tunnel)) for (const r of s.rows) out[`${s.title}/${r.label}`] = r.value;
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
    expect(r['Updates/Status']).toBe('Not offered in this build');
    const off = rows({ ...base, api_endpoint: '', api_connection: '', tunnel_endpoint: 'https://issuer.example.com' });
    expect(off['Connections/Service']).toBe('Not configured');
    expect(off['Connections/Connection']).toBe('Not connected');
    expect(off['Connections/Tunnel issuer']).toBe('https://issuer.example.com');
    const required = rows({ ...base, updates: { ...base.updates, enabled: true, required_build: 900 } });
    expect(required['Updates/Status']).toBe('Build 900 or later is required');
    const on = { ...base.updates, enabled: true, can_check: true };
    const words: Array<[Partial<typeof on>, string]> = [
      [{ status: 'current' }, 'Up to date'],
      [{ status: 'checking', checking: true }, 'Checking…'],
      [{ status: 'available' }, 'An update is available'],
      [{ status: 'failed' }, 'The last check failed'],
      [{ enabled: false, can_check: false, status: 'unavailable' }, 'The updater could not start in this installation'],
    ];
    for (const [u, want] of words) expect(rows({ ...base, updates: { ...on, ...u } })['Updates/Status']).toBe(want);
    const checked = rows({ ...base, updates: { ...on, status: 'current', last_checked_at: '2026-12-16T14:06:05Z' } });
    expect(checked['Updates/Last checked']).toBe('2026-12-16T14:06:05Z');
  });

  it('reads the tunnel as off unless it runs', () => {
    const tunnel: TunnelState = { enabled: true, status: 'connecting', detail: 'dialling the bastion', forwards: null };
    const cases: Array<[string, TunnelState | undefined, string]> = [
      ['not asked', undefined, 'Off'],
      ['running', tunnel, 'connecting: dialling the bastion'],
      ['running, no detail', { ...tunnel, detail: '' }, 'connecting'],
      ['not wanted', { ...tunnel, enabled: false }, 'Off'],
      ['stopped', { ...tunnel, status: 'off' }, 'Off'],
    ];
    for (const [name, state, want] of cases) expect(rows(base, state)['Connections/Tunnel'], name).toBe(want);
  });

  it('copies every field for support', () => {
    const text = diagnosticsText(base);
    expect(text).toContain('api_endpoint: api.example.com:443\n');
    expect(text).toContain('updates.status: disabled\n');
    expect(text.split('\n').filter(Boolean)).toHaveLength(17 + 11);
  });
});
