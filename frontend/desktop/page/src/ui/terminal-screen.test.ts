import { afterEach, describe, expect, it } from 'vitest';

import { CLEANUP_WARNING } from '../api/terminal';
import { ALLOW_COMMANDS, CONNECT_LABEL, LET_WATCH, STAY_CONNECTED, WHAT_CONNECTING_MEANS } from './terminal-screen';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-terminal-screen']>;
afterEach(() => m?.unmount());

const SOURCE = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee';

function requests(name = 'TerminalSource') {
  return m.t.sent.filter(([n]) => n === name).map(([, args]) => args[0] as Record<string, unknown>);
}

async function click(selector: string) {
  m.find<HTMLButtonElement>(selector)!.click();
  await m.settle();
}

function answers(status: unknown, revoke: unknown = { local_stopped: true, backend_revocation: 'confirmed', local_authorization_cleared: true }) {
  return (t: { auto?: (name: string, args: unknown[]) => unknown }) => {
    t.auto = (name, args) => {
      if (name === 'TerminalLocalStatus') return typeof status === 'function' ? status() : status;
      if (name === 'TerminalSource') {
        const action = (args[0] as { action: string }).action;
        if (action === 'list') return { sources: [{ id: SOURCE, label: 'Work laptop', state: 'revoked', revision: '3' }] };
        if (action === 'revoke') return revoke;
        return { source: { id: SOURCE, state: 'connected' } };
      }
      if (name === 'GetAuthState') return { signed_in: false };
      return null;
    };
  };
}

describe('tess-terminal-screen', () => {
  it('offers to connect through the consent dialog, whose last box is required', async () => {
    m = await mount('tess-terminal-screen', answers({ connected: false, host_name: 'build-box' }));
    await m.settle();
    expect(m.find('.explain')?.textContent).toBe(WHAT_CONNECTING_MEANS);
    expect(m.find('.connect-open')?.textContent).toBe(CONNECT_LABEL);
    expect(m.text()).toContain('Work laptop revoked');
    await click('.connect-open');
    expect(m.find<HTMLInputElement>('.label-input')!.value).toBe('build-box');
    expect(m.text()).toContain(STAY_CONNECTED);
    expect(m.text()).toContain(LET_WATCH);
    expect(m.text()).toContain(ALLOW_COMMANDS);
    expect(m.find<HTMLButtonElement>('.connect')!.disabled).toBe(true);

    const observe = m.find<HTMLInputElement>('.allow-observation')!;
    observe.checked = true;
    observe.dispatchEvent(new Event('change'));
    const allow = m.find<HTMLInputElement>('.allow-commands')!;
    allow.checked = true;
    allow.dispatchEvent(new Event('change'));
    await m.settle();
    expect(m.find<HTMLButtonElement>('.connect')!.disabled).toBe(false);
    m.find<HTMLFormElement>('.dialog')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await m.settle();
    expect(requests().find((r) => r.action === 'connect')).toEqual({
      action: 'connect',
      confirm_local_execution: true,
      allow_scheduled: false,
      allow_observation: true,
      label: 'build-box',
    });
    expect(m.find('.dialog')).toBeNull();
  });

  it('shows an earlier registration to revoke and an unconfirmed clean-up', async () => {
    m = await mount(
      'tess-terminal-screen',
      answers({ connected: false, pending_revoke_source_id: SOURCE, local_cleanup_unknown: true }),
    );
    await m.settle();
    expect(m.find('.cleanup')?.textContent).toBe(CLEANUP_WARNING);
    expect(CLEANUP_WARNING).toBe('Terminal sessions on this computer may still be running. Restart Tessaron to end them.');
    await click('.revoke-pending');
    expect(requests().filter((r) => r.action === 'revoke')).toEqual([{ action: 'revoke', source_id: SOURCE }]);
  });

  it('disconnects behind a confirmation and offers Retry while the backend has not confirmed', async () => {
    m = await mount(
      'tess-terminal-screen',
      answers(
        { connected: true, os_username: 'ada', source: { id: SOURCE, label: 'Work laptop', allow_observation: true, state: 'connected' } },
        { local_stopped: true, backend_revocation: 'unknown', local_authorization_cleared: true, source_id: SOURCE },
      ),
    );
    await m.settle();
    expect(m.find('.source-label')?.textContent).toBe('Work laptop');
    expect(m.find('.os-user')?.textContent).toBe('Runs as ada');
    expect(m.find('.permissions')?.textContent).toBe('Runs commands · Agents may watch sessions');
    await click('.disconnect');
    expect(requests().filter((r) => r.action === 'revoke')).toEqual([]);
    await click('.confirm-disconnect');
    await click('.retry');
    expect(requests().filter((r) => r.action === 'revoke')).toEqual([
      { action: 'revoke', source_id: SOURCE },
      { action: 'revoke', source_id: SOURCE },
    ]);
  });

  it('shows an error object’s message as it is', async () => {
    m = await mount('tess-terminal-screen', answers({ error: { code: 'PermissionDenied', message: 'Terminal access is not allowed.' } }));
    await m.settle();
    expect(m.find('.error')?.textContent).toBe('Terminal access is not allowed.');
  });
});

describe('tess-terminal-screen run opener', () => {
  it('opens a run by its identifier with a step’s terminal', async () => {
    m = await mount('tess-terminal-screen', answers({ connected: false }));
    await m.settle();
    const run = m.find<HTMLInputElement>('.run-input')!;
    run.value = '0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10';
    run.dispatchEvent(new Event('input'));
    const stepInput = m.find<HTMLInputElement>('.step-input')!;
    stepInput.value = 's1';
    stepInput.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('.open-run')!.click();
    await m.settle();
    expect(m.find('tess-run-terminal-panel')?.getAttribute('step-id')).toBe('s1');
    expect(m.find('tess-run-transcripts')?.getAttribute('run-id')).toBe('0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10');
  });
});
