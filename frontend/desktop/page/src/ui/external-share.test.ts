import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-external-share']>;
afterEach(() => m?.unmount());

const share = (id: string, status: string) => ({
  id, public_id: `p-${id}`, title: `Share ${id}`, kind: 'packet', scope: 'result', mode: 'frozen', status,
  recipient_email: 'ana@client.example', created_at: '2026-12-01T10:00:00Z',
});

async function screen(answers: Record<string, (args: unknown[]) => unknown>) {
  m = await mount('tess-external-share', (t) => {
    t.auto = (name, args) => {
      if (name === 'GetAuthState') return signedIn;
      const fn = answers[name];
      if (!fn) throw new Error(`unexpected ${name}`);
      return fn(args);
    };
  });
  await m.settle();
  return m;
}

const type = async (selector: string, value: string) => {
  const el = m.find<HTMLInputElement>(selector)!;
  el.value = value;
  el.dispatchEvent(new Event('input'));
  await m.settle();
};
const tick = async (selector: string) => {
  const el = m.find<HTMLInputElement>(selector)!;
  el.checked = !el.checked;
  el.dispatchEvent(new Event('change'));
  await m.settle();
};
const click = async (selector: string) => {
  m.find<HTMLButtonElement>(selector)!.click();
  await m.settle();
};

describe('tess-external-share', () => {
  it('compiles, shares after the double check, lists and revokes', async () => {
    let created: Record<string, unknown> = {};
    let revoked: Record<string, unknown> = {};
    let list = [share('s-1', 'active')];
    await screen({
      CompileExternalShareSpec: () => ({
        compiled_spec: { scope: 'result', rules: [], excluded_fields: [] },
        feedback: '', preview_projection_json: '',
        warnings: [{ code: 'margin', message: 'Margins are visible.', suggested_rule_kind: 'hide', suggested_fix_label: 'Hide margins' }],
        included_summary: ['Revenue by region'], excluded_summary: ['Customer names'],
      }),
      CreateExternalShare: (a) => {
        created = a[0] as Record<string, unknown>;
        list = [share('s-2', 'active'), ...list];
        return { share: share('s-2', 'active'), share_url: 'https://share.example/s-2', capability_token: '', warnings: [] };
      },
      ListExternalShares: () => ({ shares: list, next_offset: 0, has_more: false }),
      RevokeExternalShare: (a) => {
        revoked = a[0] as Record<string, unknown>;
        list = list.map((s) => (s.id === 's-2' ? share('s-2', 'revoked') : s));
        return { share: share('s-2', 'revoked'), share_url: '', capability_token: '', warnings: [] };
      },
    });
    expect(m.text()).toContain('Share s-1');
    await type('.instruction', 'Revenue by region, no customer names');
    await click('.compile');
    expect(m.find('.included')?.textContent).toContain('Revenue by region');
    expect(m.find('.excluded')?.textContent).toContain('Customer names');
    expect(m.find('.warnings')?.textContent).toContain('Suggested: Hide margins');
    expect(m.find<HTMLButtonElement>('.create')?.disabled).toBe(true);
    await type('.recipient-email', 'ana@client.example');
    await tick('.mount');
    await tick('.confirm');
    await click('.create');
    expect(created).toMatchObject({ recipient_email: 'ana@client.example', double_check_confirmed: true });
    expect(created.spec).toMatchObject({ allow_live_mount: true, require_email_otp: true, expires_in_hours: 168 });
    expect(m.find('.link code')?.textContent).toBe('https://share.example/s-2');
    expect(m.find('[data-share="s-2"]')).not.toBeNull();

    await click('[data-share="s-2"] .revoke');
    await type('[data-share="s-2"] .reason', 'sent to the wrong person');
    await click('[data-share="s-2"] .confirm-revoke');
    expect(revoked).toEqual({ id: 's-2', reason: 'sent to the wrong person' });
    expect(m.find('[data-share="s-2"]')?.textContent).toContain('revoked');
  });

  it('pages and filters the list, and shows the sentence of a failure', async () => {
    const asked: unknown[] = [];
    await screen({
      ListExternalShares: (a) => {
        asked.push(a[0]);
        return { shares: [share('s-1', 'active')], next_offset: 20, has_more: true };
      },
      CompileExternalShareSpec: () => {
        throw new Error('Sign in again to manage sharing.');
      },
    });
    await click('.next');
    const status = m.find<HTMLSelectElement>('.status-filter')!;
    status.value = 'revoked';
    status.dispatchEvent(new Event('change'));
    await m.settle();
    expect(asked).toEqual([
      { kind: '', status: '', limit: 20, offset: 0 },
      { kind: '', status: '', limit: 20, offset: 20 },
      { kind: '', status: 'revoked', limit: 20, offset: 0 },
    ]);
    await type('.instruction', 'anything');
    await click('.compile');
    expect(m.find('.error')?.textContent).toBe('Sign in again to manage sharing.');
  });
});
