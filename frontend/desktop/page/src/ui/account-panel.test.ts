import { afterEach, describe, expect, it } from 'vitest';

import type { AuthState } from '../api/auth';
import { localRuntimeInfo, localSignedIn, localSignedOut, signedIn, signedOut } from '../api/testStates';
import type { ScriptedTransport } from '../api/testTransport';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-account']>;
afterEach(() => m?.unmount());

async function panel(state: AuthState) {
  m = await mount('tess-account', (t: ScriptedTransport) => {
    t.auto = (name) => (name === 'GetAuthState' ? state : undefined);
  });
  m.t.auto = undefined; // from here the test answers each call
  return m;
}

// The panel of a program in local mode (its runtime information names the simulated backend).
async function localPanel(state: AuthState) {
  m = await mount('tess-account', (t: ScriptedTransport) => {
    t.auto = (name) => ({ GetAuthState: state, GetRuntimeInfo: localRuntimeInfo })[name];
  });
  m.t.auto = undefined;
  return m;
}

async function typeAddress(address: string) {
  const input = m.find<HTMLInputElement>('input[type=email]')!;
  input.value = address;
  input.dispatchEvent(new Event('input'));
  await m.settle();
  m.find<HTMLFormElement>('form.email')!.requestSubmit();
  await m.settle();
}

function button(label: string): HTMLButtonElement {
  const found = [...m.el.shadowRoot!.querySelectorAll('button')].find((b) => b.textContent?.trim() === label);
  if (!found) throw new Error(`no "${label}" button in: ${m.text()}`);
  return found;
}

describe('tess-account', () => {
  it('shows a company member with the actions the state allows', async () => {
    await panel(signedIn);
    expect(m.text()).toContain('Ann Dyke');
    expect(m.text()).toContain('Acme · ann@acme.example');
    expect(m.text()).toContain('Signed in');
    expect(m.find('.avatar')?.textContent).toBe('AD');
    for (const label of ['Switch company', 'Sign out', 'Show people']) expect(button(label).disabled).toBe(false);
    expect(() => button('Sign in')).toThrow();
  });

  it('says why sign-in is not possible when it is not configured', async () => {
    const detail = 'Sign-in is not configured. Set CLERK_FRONTEND_API_URL and CLERK_OAUTH_CLIENT_ID.';
    await panel({ ...signedOut, configured: false, detail });
    expect(m.text()).toContain('Not configured');
    expect(m.find('.detail')?.textContent).toBe(detail);
    expect(m.el.shadowRoot!.querySelectorAll('button')).toHaveLength(0);
  });

  it('signs in through the browser, waiting with the buttons off, then shows the new identity', async () => {
    await panel(signedOut);
    button('Sign in').click();
    await m.settle();
    expect(m.t.last('SignIn').args).toEqual([]);
    expect(m.find('[role=status]')?.textContent).toBe('Finish signing in in your browser.');
    expect(button('Sign in').disabled).toBe(true);
    m.t.last('SignIn').resolve(signedIn);
    await m.settle();
    expect(m.text()).toContain('Ann Dyke');
    expect(m.find('[role=status]')).toBeNull();
  });

  it('shows the sentence of a failed sign-in beside the state read again', async () => {
    await panel(signedOut);
    button('Sign in').click();
    await m.settle();
    m.t.last('SignIn').reject(new Error('Sign-in was cancelled in the browser.'));
    await m.settle();
    m.t.last('GetAuthState').resolve(signedOut);
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('Sign-in was cancelled in the browser.');
    expect(button('Sign in').disabled).toBe(false);
  });

  it('signs in with a work e-mail where the build offers it', async () => {
    await panel({ ...signedOut, stage_work_quends_email_entry: true });
    const input = m.find<HTMLInputElement>('input[type=email]')!;
    expect(button('Continue with e-mail').disabled).toBe(true);
    input.value = ' ann@acme.example ';
    input.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLFormElement>('form.email')!.requestSubmit();
    await m.settle();
    expect(m.t.last('SignInWithEmail').args).toEqual(['ann@acme.example']);
  });

  it('follows the program when the session is lost', async () => {
    await panel(signedIn);
    m.t.emit('auth:changed', signedOut);
    await m.settle();
    expect(m.text()).toContain('Signed out');
    expect(m.text()).toContain('No one is signed in');
    expect(button('Sign in').disabled).toBe(false);
  });

  it('lists the company people and forgets them when the account changes', async () => {
    await panel(signedIn);
    button('Show people').click();
    await m.settle();
    expect(m.t.last('Organizations').args).toEqual([{ action: 'directory' }]);
    m.t.last('Organizations').resolve({
      organization_name: 'Acme',
      members: [
        { subject_id: 'user_1', name: 'Ann Dyke', organization_role: 'admin' },
        { subject_id: 'user_2', email: 'bo@acme.example' },
      ],
      teams: [{ name: 'Ops', member_subject_ids: ['user_1', 'user_2'] }],
    });
    await m.settle();
    expect(m.text()).toContain('Acme · 2 people');
    expect(m.text()).toContain('bo@acme.example');
    expect(m.text()).toContain('Teams');
    m.t.emit('auth:changed', { ...signedIn, organization_id: 'org_2', organization_name: 'Beta', tenant_id: 't2' });
    await m.settle();
    expect(m.text()).not.toContain('bo@acme.example');
    expect(button('Show people').disabled).toBe(false);
  });

  it('signs in on the simulated backend with a work address, at once and with one company', async () => {
    await localPanel(localSignedOut);
    expect(m.text()).toContain('Any work address signs in the one simulated member.');
    expect(button('Use the demo account').disabled).toBe(false);
    await typeAddress('sample.user@example.com');
    expect(m.t.last('SignInWithEmail').args).toEqual(['sample.user@example.com']);
    expect(m.find('[role=status]')?.textContent).toBe('Signing in…');
    m.t.last('SignInWithEmail').resolve(localSignedIn);
    await m.settle();
    // One simulated member, whatever address signed it in: no person's name over its data.
    expect(m.find('.who strong')?.textContent).toBe('The simulated member');
    expect(m.text()).toContain('Tessaron · signed in with sample.user@example.com');
    expect(m.text()).not.toContain('Sample User');
    expect(m.find('.local-member')?.textContent).toContain('Any work address signs in that same member');
    expect(m.find('.avatar')?.textContent?.trim()).not.toBe('SU');
    expect(button('Sign out').disabled).toBe(false);
    // The simulation has one company: nothing to switch to.
    expect(() => button('Switch company')).toThrow();
  });

  it('shows a refused address beside its field and keeps the state in force', async () => {
    await localPanel(localSignedOut);
    await typeAddress('not-an-address');
    m.t.last('SignInWithEmail').reject(new Error('Enter a valid work email.'));
    await m.settle();
    m.t.last('GetAuthState').resolve(localSignedOut);
    await m.settle();
    const alert = m.find('.field [role=alert]');
    expect(alert?.textContent).toBe('Enter a valid work email.');
    expect(m.find('.actions [role=alert]')).toBeNull();
    const input = m.find<HTMLInputElement>('input[type=email]')!;
    expect(input.value).toBe('not-an-address');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(m.text()).toContain('No one is signed in');
  });

  it('uses the demo account without an address', async () => {
    await localPanel(localSignedOut);
    button('Use the demo account').click();
    await m.settle();
    expect(m.t.last('SignIn').args).toEqual([]);
    m.t.last('SignIn').resolve({ ...localSignedIn, name: 'Alex Morgan', email: 'alex.morgan@example.com', initials: 'AM' });
    await m.settle();
    expect(m.text()).toContain('signed in with alex.morgan@example.com');
    expect(m.text()).not.toContain('Alex Morgan');
    button('Sign out').click();
    await m.settle();
    button('Sign out and erase').click();
    await m.settle();
    m.t.last('SignOut').resolve(localSignedOut);
    await m.settle();
    expect(m.text()).toContain('No one is signed in');
    expect(m.find('input[type=email]')).not.toBeNull();
  });
  it('signs out only once the erasure is confirmed, and says what goes and what stays', async () => {
    await panel(signedIn);
    button('Sign out').click();
    await m.settle();
    const dialog = m.find('[role=alertdialog]');
    expect(dialog).not.toBeNull();
    const said = dialog!.textContent!.replace(/\s+/g, ' ');
    for (const line of [
      'the search index of your folders and mail, overwritten and then deleted',
      'your folder choices and the saved list of their files',
      'your pinned live dashboards',
      'the sync status of your connected sources',
      "the pilot's quality records of your questions and of the workflows it found",
      'Your own files stay where they are.',
    ]) {
      expect(said).toContain(line);
    }
    // Nothing this version does not keep is promised.
    expect(said).not.toMatch(/draft|radar/);
    expect(m.el.shadowRoot!.activeElement?.textContent?.trim()).toBe('Cancel');
    expect(button('Sign out').disabled).toBe(true);

    button('Cancel').click();
    await m.settle();
    expect(m.find('[role=alertdialog]')).toBeNull();
    expect(m.t.sent.some(([name]) => name === 'SignOut')).toBe(false);

    button('Sign out').click();
    await m.settle();
    button('Sign out and erase').click();
    await m.settle();
    expect(m.find('[role=alertdialog]')).toBeNull();
    expect(m.text()).toContain('Signing out and erasing…');
    m.t.last('SignOut').resolve(signedOut);
    await m.settle();
    expect(m.text()).toContain('No one is signed in');
  });
});
