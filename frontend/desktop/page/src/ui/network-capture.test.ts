import { afterEach, describe, expect, it } from 'vitest';

import type { NetworkCaptureState } from '../api/contract.gen';
import { CAPTURE_UNSUPPORTED, STOP_VERIFIED } from './network-capture';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-network-capture']>;
afterEach(() => m?.unmount());

const zero: NetworkCaptureState = {
  collector_rejected: 0, running: false, starting: false, setup: '', startup_phase: '', dataset_id: '',
  policy: { enabled: false, all_hosts: false, include: null, exclude: null }, version: 0,
  certificate_path: '', pending: 0, recorded: 0, dropped: 0, peak_rss_bytes: 0, stop_confirmed: false,
  stopping: false, last_error: '', supported: false, certificate_trusted: false, engine_available: false,
  approval_settings_available: false,
};

describe('tess-network-capture', () => {
  it('says recording is not offered and shows a verified stop', async () => {
    m = await mount('tess-network-capture');
    m.t.last('NetworkCapture').resolve(zero);
    await m.settle();
    expect(m.text()).toContain(CAPTURE_UNSUPPORTED);
    m.find<HTMLButtonElement>('button')!.click();
    await m.settle();
    expect(m.find('progress')).not.toBeNull();
    expect(m.find<HTMLButtonElement>('button')!.disabled).toBe(true);
    m.t.last('NetworkCapture').resolve({ ...zero, stop_confirmed: true, policy: { ...zero.policy, all_hosts: true } });
    await m.settle();
    expect(m.find('progress')).toBeNull();
    expect(m.find('[role=status]')?.textContent).toBe(STOP_VERIFIED);
  });

  it('shows the unverified sentence when the check fails', async () => {
    m = await mount('tess-network-capture');
    m.t.last('NetworkCapture').resolve(zero);
    await m.settle();
    m.find<HTMLButtonElement>('button')!.click();
    m.t.last('NetworkCapture').reject(new Error('Interception shutdown is not verified. Capture remains blocked.'));
    await m.settle();
    expect(m.find('.error')?.textContent).toBe('Interception shutdown is not verified. Capture remains blocked.');
  });
});
