import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { connectionText, sinceOf } from './notification-centre';
import { badgePrefsOf, idsOf } from './notification-settings';
import { mount, type Mounted } from './testMount';

type Answers = Record<string, (args: unknown[]) => unknown>;

function program(answers: Answers = {}) {
  return (t: Mounted<never>['t']) => {
    t.auto = (name, args) => {
      if (answers[name]) return answers[name](args);
      switch (name) {
        case 'GetAuthState':
          return signedIn;
        case 'GetNotificationState':
          return {
            epoch: args[0],
            count: 3,
            items: [
              { id: 'n1', title: 'Old news', service: 'quends', created_at: { seconds: 100 } },
              { id: 'n2', title: 'Run failed', service: 'work', run_id: 'r1', created_at: { seconds: 200 } },
            ],
            access: [{ id: 'a1', title: 'Budget shared', document_id: 'doc-1' }],
          };
        case 'MarkAllNotificationsRead':
          return 2;
        case 'ExplainNotification':
          return JSON.stringify({ explanation: 'You follow this workflow.' });
        case 'ListNotifications':
          return JSON.stringify({ notifications: [{ id: 'h1', title: 'Earlier', read_at: { seconds: 5 } }], next_page_token: 'p2' });
        default:
          return null;
      }
    };
  };
}

let m: Mounted<HTMLElementTagNameMap['tess-notification-centre']> | undefined;
afterEach(() => {
  m?.unmount();
  m = undefined;
  location.hash = '';
});

const button = (label: string) =>
  [...m!.el.shadowRoot!.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);

describe('tess-notification-centre', () => {
  it('shows the unread count and lists unread items and access notices newest first', async () => {
    m = await mount('tess-notification-centre', program());
    await m.settle();
    expect(m.find('.bell-count')?.textContent).toBe('3');
    m.find<HTMLButtonElement>('button.bell')!.click();
    await m.settle();
    expect([...m.el.shadowRoot!.querySelectorAll('.title')].map((e) => e.textContent)).toEqual(
      ['Run failed', 'Old news', 'Budget shared']);
  });

  it('opens an item: marks it read and goes to its target; an access notice by its "access:" id', async () => {
    m = await mount('tess-notification-centre', program());
    await m.settle();
    m.find<HTMLButtonElement>('button.bell')!.click();
    await m.settle();
    const links = [...m.el.shadowRoot!.querySelectorAll<HTMLButtonElement>('li > button.link')];
    links[0].click();
    await m.settle();
    expect(location.hash).toBe('#work');
    expect(m.t.sent.find(([n]) => n === 'MarkNotificationsRead')?.[1][1]).toEqual(['n2']);
    expect(m.find('.bell-count')?.textContent).toBe('2');
    m.find<HTMLButtonElement>('button.bell')!.click();
    await m.settle();
    [...m.el.shadowRoot!.querySelectorAll<HTMLButtonElement>('li > button.link')].at(-1)!.click();
    await m.settle();
    expect(location.hash).toBe('#document/doc-1');
    expect(m.t.sent.filter(([n]) => n === 'MarkNotificationsRead').at(-1)?.[1][1]).toEqual(['access:a1']);
  });

  it('marks all read, and explains why a notification came', async () => {
    m = await mount('tess-notification-centre', program());
    await m.settle();
    m.find<HTMLButtonElement>('button.bell')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('.why-button')!.click();
    await m.settle();
    expect(m.find('.why')?.textContent).toBe('You follow this workflow.');
    expect(m.t.sent.find(([n]) => n === 'ExplainNotification')?.[1]).toEqual(['n2']);
    m.find<HTMLButtonElement>('button.mark-all')!.click();
    await m.settle();
    // The access notice stays until it is opened.
    expect(m.find('.bell-count')?.textContent).toBe('1');
    expect(m.text()).toContain('Budget shared');
  });

  it('lists the history with its filters and pages on', async () => {
    m = await mount('tess-notification-centre', program());
    await m.settle();
    m.find<HTMLButtonElement>('button.bell')!.click();
    await m.settle();
    button('History')!.click();
    await m.settle();
    expect(m.text()).toContain('Earlier');
    const service = m.find<HTMLInputElement>('input[aria-label=Service]')!;
    service.value = ' work ';
    service.dispatchEvent(new Event('change'));
    const read = m.find<HTMLSelectElement>('select')!;
    read.value = 'unread';
    read.dispatchEvent(new Event('change'));
    const since = m.find<HTMLInputElement>('input[type=date]')!;
    since.value = '2026-12-01';
    since.dispatchEvent(new Event('change'));
    m.find<HTMLButtonElement>('button.apply')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('button.next')!.click();
    await m.settle();
    const lists = m.t.sent.filter(([n]) => n === 'ListNotifications').map(([, a]) => a[0]);
    expect(lists.at(-2)).toEqual({ service: 'work', read: false, since: '2026-12-01T00:00:00Z', page_token: '', limit: 50 });
    expect((lists.at(-1) as { page_token: string }).page_token).toBe('p2');
  });

  it('shows how the live updates stand, and offers Sign in again after access is lost', async () => {
    m = await mount('tess-notification-centre', program());
    await m.settle();
    const epoch = m.program.services.notifications.epoch;
    m.t.emit('realtime:changed', { epoch, status: 'live' });
    await m.settle();
    expect(m.find('.line')?.textContent?.trim()).toBe('Live');
    m.t.emit('realtime:changed', { epoch, status: 'access_lost' });
    await m.settle();
    expect(m.text()).toContain('Live updates stopped');
    expect(button('Sign in again')).toBeTruthy();
    expect(m.t.sent.map(([n]) => n)).toContain('RealtimeStop');
    button('Sign in again')!.click();
    await m.settle();
    // The sign-in draws a fresh epoch and starts again.
    const starts = m.t.sent.filter(([n]) => n === 'RealtimeStart').map(([, a]) => a[0]);
    expect(m.t.sent.map(([n]) => n)).toContain('SignIn');
    expect(starts).toHaveLength(2);
    expect(starts[1]).not.toBe(starts[0]);
  });
});

describe('the centre and card helpers', () => {
  it('reads a date as the start of its day and nothing else', () => {
    expect(sinceOf('2026-12-01')).toBe('2026-12-01T00:00:00Z');
    expect(sinceOf('')).toBe('');
    expect(sinceOf('yesterday')).toBe('');
    expect(connectionText('disabled')).toBe('Live updates paused');
  });

  it('reads the badge document onto the defaults', () => {
    expect(badgePrefsOf('{"include":{"quends_channels":true},"vip_sender_ids":["u1",2]}')).toMatchObject({
      dock_enabled: true, include: { quends_channels: true, work_inbox: true }, vip_sender_ids: ['u1'],
    });
    expect(badgePrefsOf('not json').include.quends_channels).toBe(false);
    expect(idsOf(' a, b\n\n c ,')).toEqual(['a', 'b', 'c']);
  });
});

describe('the foreground context', () => {
  it('is the work chat in front while the Pilot screen shows it, and nothing once it goes', async () => {
    const pilot = await mount('tess-pilot', program());
    await pilot.settle();
    const sent = () => pilot.t.sent.filter(([n]) => n === 'SetForegroundContext').map(([, a]) => a);
    const shown = sent().at(-1)!;
    expect(shown.slice(1, 2)).toEqual(['assistant']);
    expect(shown[2]).toMatch(/.+/);
    pilot.unmount();
    expect(sent().at(-1)).toEqual([false, '', '']);
  });
});
