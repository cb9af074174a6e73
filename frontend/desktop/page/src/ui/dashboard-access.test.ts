import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-dashboard-access']>;
afterEach(() => {
  m?.unmount();
  location.hash = '';
});

const id = '0b6c1f7e-3a5d-4c2b-9e8f-1a2b3c4d5e6f';

describe('tess-dashboard-access', () => {
  it('opens the pending invitation and then its document', async () => {
    m = await mount('tess-dashboard-access', (t) => {
      t.auto = (name) => (name === 'PendingDashboardAccess' ? id : name === 'GetAuthState' ? { signed_in: true } : undefined);
    });
    // The acceptance is still out: the banner says so.
    m.t.auto = undefined;
    m.t.emit('dashboard-access:open', id);
    await m.settle();
    expect(m.text()).toBe('Opening a shared dashboard…');
    m.t.last('OpenDashboardAccess').resolve({ message: 'Shared by Ann', document_id: 'doc-9', auth: { signed_in: true } });
    await m.settle();
    expect(location.hash).toBe('#document/doc-9');
    expect(m.text()).toBe('Shared by Ann');
    expect(m.t.sent.filter(([n]) => n === 'OpenDashboardAccess').map(([, a]) => a)).toContainEqual([id]);
  });

  it('shows a refusal as its sentence', async () => {
    m = await mount('tess-dashboard-access', (t) => {
      t.auto = (name) => {
        if (name === 'PendingDashboardAccess') return '';
        if (name === 'OpenDashboardAccess') {
          throw new Error('Choose the company that shared this dashboard, then open the invitation again.');
        }
        return { signed_in: true };
      };
    });
    expect(m.t.sent.some(([n]) => n === 'OpenDashboardAccess')).toBe(false);
    m.t.emit('dashboard-access:open', id);
    await m.settle();
    expect(m.find('.error')?.textContent).toContain('Choose the company that shared this dashboard');
    m.find<HTMLButtonElement>('button.dismiss')!.click();
    await m.settle();
    expect(m.text()).toBe('');
  });
});
