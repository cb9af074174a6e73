import { afterEach, describe, expect, it } from 'vitest';

import type { RuntimeInfo } from '../api/runtimeInfo';
import { runtimeInfo } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-about']>;
afterEach(() => m?.unmount());

function rows(): Record<string, string> {
  const out: Record<string, string> = {};
  const dts = [...m.el.shadowRoot!.querySelectorAll('dt')];
  for (const dt of dts) out[dt.textContent!.trim()] = dt.nextElementSibling!.textContent!.trim();
  return out;
}

describe('tess-about', () => {
  it('shows a placeholder, then the installation with the tunnel read as off when it cannot be asked', async () => {
    m = await mount('tess-about');
    expect(m.find('.skeleton')).not.toBeNull();
    m.t.last('GetRuntimeInfo').resolve(runtimeInfo);
    m.t.last('GetTunnelState').reject(new Error('no tunnel'));
    await m.settle();
    expect(m.find('.skeleton')).toBeNull();
    expect(rows()).toMatchObject({
      Version: '0.1.830 (build 830)',
      Connection: 'Connected',
      Service: 'api.example.com:443',
      Tunnel: 'Off',
      Status: 'Not offered in this build',
    });
    expect(m.find('dd code')?.textContent).toBe('abc123');
  });

  it('shows the failure with a retry that asks again', async () => {
    m = await mount('tess-about');
    m.t.last('GetRuntimeInfo').reject(new Error('The program is not answering.'));
    m.t.last('GetTunnelState').resolve({ enabled: false, status: 'off', detail: '', forwards: null });
    await m.settle();
    expect(m.find('.error')?.textContent).toBe('The program is not answering.');
    m.find<HTMLButtonElement>('.actions button')!.click();
    await m.settle();
    m.t.last('GetRuntimeInfo').resolve(runtimeInfo);
    m.t.last('GetTunnelState').resolve({ enabled: true, status: 'connected', detail: '', forwards: null });
    await m.settle();
    expect(rows().Tunnel).toBe('connected');
  });

  it('offers the update check only where the updater can check, and reads the record again', async () => {
    const checkable: RuntimeInfo = { ...runtimeInfo, updates: { ...runtimeInfo.updates, enabled: true, can_check: true } };
    m = await mount('tess-about', (t) => {
      t.auto = (name) => (name === 'GetRuntimeInfo' ? checkable : { enabled: false, status: 'off', detail: '', forwards: null });
    });
    const check = [...m.el.shadowRoot!.querySelectorAll('button')].find((b) => b.textContent === 'Check for updates');
    expect(check).toBeDefined();
    m.t.sent.length = 0;
    check!.click();
    await m.settle();
    expect(m.t.sent.map(([name]) => name)).toEqual(['CheckForUpdates', 'GetRuntimeInfo', 'GetTunnelState']);
    expect(m.find('[role=status]')?.textContent).toBe('Checking for updates…');

    m.unmount();
    m = await mount('tess-about', (t) => {
      t.auto = (name) => (name === 'GetRuntimeInfo' ? runtimeInfo : undefined);
    });
    const labels = [...m.el.shadowRoot!.querySelectorAll('button')].map((b) => b.textContent);
    expect(labels).toEqual(['Copy diagnostics', 'Refresh']);
  });
});
