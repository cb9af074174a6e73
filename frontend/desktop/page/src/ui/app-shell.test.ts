import { afterEach, describe, expect, it } from 'vitest';

import { localRuntimeInfo, localSignedOut, noSources, runtimeInfo, signedIn } from '../api/testStates';
import { emptyInventory } from './localTestProgram';
import { NO_SYNCED_SITES } from './site-sync';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-app']>;
afterEach(() => m?.unmount());

describe('tess-app', () => {
  it('holds the account card until the sign-in state is known, then shows the panel', async () => {
    m = await mount('tess-app');
    expect(m.find('#account-h + .skeleton')).not.toBeNull();
    expect(m.find('tess-account')).toBeNull();
    m.t.last('GetAuthState').resolve(signedIn);
    await m.settle();
    expect(m.find('tess-account')).not.toBeNull();
    expect(m.text()).toContain('Ann Dyke');
    // One reading serves the shell and the panel.
    expect(m.t.sent.filter(([name]) => name === 'GetAuthState')).toHaveLength(1);
  });

  it('shows why the state could not be read', async () => {
    m = await mount('tess-app');
    m.t.last('GetAuthState').reject(new Error('GetAuthState is only available inside Tessaron.'));
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('GetAuthState is only available inside Tessaron.');
    expect(m.find('tess-account')).toBeNull();
  });

  it('lays out the account, the diagnostics and the feedback form for the home screen', async () => {
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo })[name];
    });
    const headings = [...m.el.shadowRoot!.querySelectorAll('h2')].map((h) => h.textContent);
    expect(headings).toEqual(['Account', 'Your work in Tessaron', 'About and diagnostics', 'Send feedback']);
    expect(m.find('tess-feedback')?.getAttribute('page')).toBe('Home');
    expect(m.text()).toContain('0.1.830 (build 830)');
    expect(m.find('nav [aria-current=page]')?.textContent).toBe('Home');
  });

  it('opens another screen at its top, wherever the last one was scrolled to', async () => {
    location.hash = '';
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo, GetIngestFreshness: noSources })[name];
    });
    const main = m.el.shadowRoot!.querySelector('main')!;
    main.scrollTop = 480;
    expect(main.scrollTop).toBe(480);
    location.hash = '#settings';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await m.settle();
    expect(main.scrollTop).toBe(0);
    location.hash = '';
  });

  it('opens the settings with the connected sources and the synced work sites from the navigation', async () => {
    location.hash = '';
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({
        GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo, GetIngestFreshness: noSources, LocalFSGetSiteSyncStatus: [],
      })[name];
    });
    expect(m.find('tess-connected-sources')).toBeNull();
    expect(m.t.sent.some(([name]) => name === 'GetIngestFreshness')).toBe(false);
    location.hash = '#settings';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await m.settle();
    expect(m.find('nav [aria-current=page]')?.textContent).toBe('Settings');
    expect([...m.el.shadowRoot!.querySelectorAll('h2')].map((h) => h.textContent)).toEqual([
      'Connected sources', 'Synced work sites', 'Tool radar', 'Setup', 'Notifications', 'Network capture',
    ]);
    expect(m.text()).toContain('No connected sources.');
    expect(m.text()).toContain(NO_SYNCED_SITES);
    location.hash = '';
  });

  it('opens the Folders, Live dashboards, Discovery and Pilot quality screens from the navigation', async () => {
    location.hash = '';
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo, LoadLocalPreview: {},
        LocalFSGetInventory: emptyInventory, LocalFSDefaultRoots: [], LocalFSListWatched: [] })[name];
    });
    expect([...m.el.shadowRoot!.querySelectorAll('nav a')].map((a) => a.textContent)).toEqual([
      'Home', 'Pilot', 'Search', 'Views', 'Folders', 'Live dashboards', 'Discovery', 'Pilot quality', 'Work', 'Agents',
      'Data', 'Memory', 'Meetings', 'Dashboards', 'Settings',
    ]);
    for (const [hash, label, screen] of [['#folders', 'Folders', 'tess-folders'], ['#dashboards', 'Live dashboards', 'tess-dashboards'],
      ['#discovery', 'Discovery', 'tess-discovery'], ['#quality', 'Pilot quality', 'tess-pilot-quality'],
      ['#pilot', 'Pilot', 'tess-pilot'], ['#work', 'Work', 'tess-work'], ['#agents', 'Agents', 'tess-agents'], ['#library', 'Views', 'tess-library'],
      ['#data', 'Data', 'tess-data'], ['#memory', 'Memory', 'tess-memory'], ['#meetings', 'Meetings', 'tess-meetings'],
      ['#saved', 'Dashboards', 'tess-saved-dashboards'],
      ['#document/d-1', 'Views', 'tess-document']]) {
      location.hash = hash;
      window.dispatchEvent(new HashChangeEvent('hashchange'));
      await m.settle();
      expect(m.find('nav [aria-current=page]')?.textContent).toBe(label);
      expect(m.find(screen)).not.toBeNull();
      if (screen === 'tess-dashboards') expect(m.text()).toContain('No live dashboards yet.');
    }
    location.hash = '';
  });

  it('opens the search with the cursor in its box on Ctrl+K', async () => {
    location.hash = '';
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo })[name];
    });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true }));
    await m.settle();
    expect(location.hash).toBe('#search');
    expect(m.find('nav [aria-current=page]')?.textContent).toBe('Search');
    const search = m.find('tess-search')!;
    expect(search.shadowRoot!.activeElement?.getAttribute('type')).toBe('search');

    // Coming back from the navigation puts the cursor there too.
    location.hash = '#settings';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await m.settle();
    location.hash = '#search';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await m.settle();
    expect(m.find('tess-search')!.shadowRoot!.activeElement?.getAttribute('type')).toBe('search');
    location.hash = '';
  });

  it('shows the local-mode badge only while the program runs its simulated backend', async () => {
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: localSignedOut, GetRuntimeInfo: localRuntimeInfo })[name];
    });
    expect(m.find('nav .mode-badge')?.textContent?.trim()).toBe('Local mode · simulated backend');
    // Nothing reaches the team in local mode, so no form offers to send it.
    expect(m.find('tess-feedback')).toBeNull();
    m.unmount();
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo })[name];
    });
    expect(m.find('.mode-badge')).toBeNull();
    expect(m.text()).not.toContain('Local mode');
  });

  it('brings up the Work screen when a task invitation arrives', async () => {
    location.hash = '';
    m = await mount('tess-app', (t) => {
      t.auto = (name) => ({ GetAuthState: signedIn, GetRuntimeInfo: runtimeInfo, LoadLocalPreview: {},
        LocalFSGetInventory: emptyInventory, LocalFSDefaultRoots: [], LocalFSListWatched: [], PendingTaskInvitation: '' })[name];
    });
    expect(m.find('tess-work')).toBeNull();
    m.t.emit('task-invitation:open', '0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e');
    await m.settle();
    expect(location.hash).toBe('#work');
    expect(m.text()).toContain('You were invited to a shared task');
    location.hash = '';
  });
});
