import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-notification-settings']> | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function program(t: Mounted<never>['t']) {
  t.auto = (name, args) => {
    switch (name) {
      case 'GetAuthState':
        return signedIn;
      case 'GetUserConfig':
        return JSON.stringify({ configs: [
          { domain: 'badges', revision: '7', doc_json: '{"dock_enabled":false,"muted_source_ids":["c9"]}' },
          { domain: 'notifications', revision: '2', doc_json: '{"suppress_when_focused":false}' },
        ] });
      case 'GetNotificationSettings':
        return JSON.stringify({ settings: [{ service: 'quends', action: 'all', delivery: 'all', enabled: true }] });
      case 'PatchUserConfig':
        return JSON.stringify({ config: { domain: args[0], revision: String((args[4] as number) + 1), doc_json: args[1] } });
      case 'UndoUserConfig':
        return JSON.stringify({ config: { domain: 'badges', revision: '9', doc_json: '{"dock_enabled":false}' } });
      case 'GetNotificationPermission':
        return 'denied';
      case 'RequestNotificationPermission':
        return 'allowed';
      case 'GetNotificationState':
        return { epoch: args[0], count: 0, items: [] };
      default:
        return null;
    }
  };
}

const calls = (name: string) => m!.t.sent.filter(([n]) => n === name).map(([, a]) => a);

describe('tess-notification-settings', () => {
  it('shows the stored preferences and saves a change at its revision, with Undo', async () => {
    m = await mount('tess-notification-settings', program);
    await m.settle();
    expect(m.find<HTMLInputElement>('input.dock')!.checked).toBe(false);
    expect(m.find<HTMLInputElement>('input.suppress')!.checked).toBe(false);
    expect(m.find<HTMLTextAreaElement>('textarea[aria-label="Muted sources"]')!.value).toBe('c9');
    expect(m.text()).toContain('quends · every action');

    const channels = m.find<HTMLInputElement>('input[data-key=quends_channels]')!;
    channels.checked = true;
    channels.dispatchEvent(new Event('change'));
    await m.settle();
    const [domain, doc, , , revision] = calls('PatchUserConfig')[0] as [string, string, string, string, number];
    expect([domain, revision]).toEqual(['badges', 7]);
    expect(JSON.parse(doc)).toMatchObject({ dock_enabled: false, include: { quends_channels: true }, muted_source_ids: ['c9'] });
    m.find<HTMLButtonElement>('button.undo')!.click();
    await m.settle();
    expect(calls('UndoUserConfig')).toEqual([['badges', 0]]);
    expect(m.find<HTMLInputElement>('input[data-key=quends_channels]')!.checked).toBe(false);

    const suppress = m.find<HTMLInputElement>('input.suppress')!;
    suppress.checked = true;
    suppress.dispatchEvent(new Event('change'));
    await m.settle();
    expect(calls('PatchUserConfig').at(-1)?.slice(0, 2)).toEqual(['notifications', '{"suppress_when_focused":true}']);
    expect(calls('PatchUserConfig').at(-1)?.[4]).toBe(2);
  });

  it('turns a service off with a fresh request id, asks for permission and sends a test', async () => {
    m = await mount('tess-notification-settings', program);
    await m.settle();
    const box = m.find<HTMLInputElement>('fieldset input[type=checkbox]')!;
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    await m.settle();
    const change = calls('SetNotificationSettings')[0][0] as Record<string, unknown>;
    expect(change).toMatchObject({ service: 'quends', action: 'all', delivery: 'all', enabled: false });
    expect(change.request_id).toMatch(UUID);

    expect(m.text()).toContain('Desktop notifications: not allowed');
    m.find<HTMLButtonElement>('button.allow')!.click();
    await m.settle();
    expect(m.text()).toContain('Desktop notifications: allowed');
    m.find<HTMLButtonElement>('button.send-test')!.click();
    await m.settle();
    expect(calls('SendTestNotification')[0][0]).toMatch(UUID);
    expect(m.text()).toContain('Test notification sent.');
  });
});
