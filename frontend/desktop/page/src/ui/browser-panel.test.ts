import { afterEach, describe, expect, it, vi } from 'vitest';

import type { BrowserSource, BrowserSourcesResult } from '../api/browserStore';
import { browserSentence } from '../api/browserStore';
import { localRuntimeInfo } from '../api/testStates';
import { CHECK_EVERY_MS, EMPTY_WEBSITES, LOCAL_NO_EXTENSION, NO_EXTENSION_ROUTE, SIGN_IN_SITE } from './browser-panel';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-browser-panel']>;
afterEach(() => {
  m?.unmount();
  vi.useRealTimers();
});

const source = (over: Partial<BrowserSource> = {}): BrowserSource => ({
  id: 's-1',
  origin: 'https://app.slack.com',
  browser_name: 'Chrome',
  device_id: 'd',
  browser_instance_id: 'i',
  grant_id: 'g',
  revision: 4,
  state: 'connected',
  last_seen_at: null,
  local: false,
  observation_version: 0,
  research_ready: false,
  ...over,
});

const list = (over: Partial<BrowserSourcesResult> = {}): BrowserSourcesResult => ({
  allow_all: false,
  connected_browsers: [],
  distribution: { development: true, chrome_extension_id: 'a', edge_extension_id: '' },
  extension_seen: true,
  helper_ready: true,
  public_hn_workflows: false,
  research_workflows: true,
  sources: [],
  ...over,
});

function requests(name = 'BrowserSources') {
  return m.t.sent.filter(([n]) => n === name).map(([, args]) => args[0] as Record<string, unknown>);
}

async function answer(result: BrowserSourcesResult) {
  m.t.last('BrowserSources').resolve(result);
  await m.settle();
}

async function click(selector: string) {
  m.find<HTMLButtonElement>(selector)!.click();
  await m.settle();
}

describe('tess-browser-panel', () => {
  it('lists on open and shows the status line, chips and the empty state in its exact words', async () => {
    m = await mount('tess-browser-panel');
    expect(requests()).toEqual([{ action: 'list' }]);
    await answer(list({ allow_all: true, connected_browsers: ['Chrome', 'Microsoft Edge'] }));
    expect(m.find('.helper')?.textContent).toBe('Browser helper running');
    expect([...m.el.shadowRoot!.querySelectorAll('.chip.browser')].map((c) => c.textContent)).toEqual([
      'Chrome',
      'Microsoft Edge',
    ]);
    expect(m.find('.allow-all')?.textContent).toBe('Allowed on all websites');
    expect(m.find('.install')).toBeNull();
    expect(m.find('.empty-text')?.textContent).toBe(EMPTY_WEBSITES);
    expect(EMPTY_WEBSITES).toBe(
      'No websites connected yet. In your browser, click the Tessaron icon, then Connect current site.',
    );
    // Every change notice reads the list again.
    m.t.emit('browser:changed', null);
    await m.settle();
    expect(requests()).toHaveLength(2);
  });

  it('installs, shows the folder and steps, then checks every 2 s until the extension is seen', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    m = await mount('tess-browser-panel');
    await answer(list({ extension_seen: false, helper_ready: false }));
    expect(m.find('.helper')?.textContent).toBe('Browser helper is not running');
    await click('.install-button');
    expect(requests().at(-1)).toEqual({ action: 'install' });
    await answer({ distribution: { development: true }, extension_folder: '/home/u/ext', extension_seen: false });
    expect(m.find('.extension-folder')?.textContent).toBe('/home/u/ext');
    expect(m.text()).toContain('chrome://extensions');
    expect(m.text()).toContain('Developer mode');
    expect(m.text()).toContain('Load unpacked');
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(requests().at(-1)).toEqual({ action: 'check' });
    await answer(list({ extension_seen: false }));
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    await answer(list({ extension_seen: true }));
    expect(m.find('.install')).toBeNull();
    const before = requests().length;
    await vi.advanceTimersByTimeAsync(3 * CHECK_EVERY_MS);
    expect(requests()).toHaveLength(before);
  });

  it('links to the stores for a store distribution', async () => {
    m = await mount('tess-browser-panel');
    await answer(
      list({ extension_seen: false, distribution: { chrome_store_url: 'https://store.example/c', edge_store_url: 'https://store.example/e' } }),
    );
    expect(m.find<HTMLAnchorElement>('.store.chrome')?.href).toBe('https://store.example/c');
    expect(m.find<HTMLAnchorElement>('.store.edge')?.href).toBe('https://store.example/e');
    expect(m.find('.install-button')).toBeNull();
  });

  it('says what is true when the build offers no way to add the extension', async () => {
    m = await mount('tess-browser-panel');
    await answer(list({ extension_seen: false, helper_ready: false, distribution: {} }));
    expect(m.find('.install .no-route')?.textContent).toBe(NO_EXTENSION_ROUTE);
    // In local mode the simulated backend has no browser service at all.
    m.t.last('GetRuntimeInfo').resolve(localRuntimeInfo);
    await m.settle();
    expect(m.find('.install .no-route')?.textContent).toBe(LOCAL_NO_EXTENSION);
    expect(m.find('.install-button')).toBeNull();
  });

  it('shows each website with its state, and stops one after confirmation with one request id', async () => {
    m = await mount('tess-browser-panel');
    await answer(
      list({
        sources: [
          source(),
          source({ id: 's-2', origin: 'https://mail.google.com', local: true, observation_version: 1 }),
          source({ id: 's-3', origin: 'https://work.example', local: true, research_ready: true, browser_name: 'Microsoft Edge' }),
          source({ id: 's-4', state: 'revoked', replaced_by: 's-1' }),
        ],
      }),
    );
    const states = [...m.el.shadowRoot!.querySelectorAll('li .state')].map((s) => s.textContent);
    expect(states).toEqual(['Connected', 'Live here', 'Research ready', 'Revoked']);
    expect(m.find('[data-source="s-1"] .host')?.textContent).toBe('app.slack.com');
    expect(m.find('[data-source="s-4"] .replaced')).not.toBeNull();
    expect(m.find('[data-source="s-4"] .stop')).toBeNull();

    await click('[data-source="s-1"] .stop');
    expect(requests()).toHaveLength(1); // nothing sent before the confirmation
    await click('[data-source="s-1"] .confirm-stop');
    const first = requests().at(-1)!;
    expect(first).toMatchObject({ action: 'stop', source_id: 's-1', expected_revision: 4 });
    expect(first.request_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    m.t.last('BrowserSources').reject(new Error('rpc error: code = Unavailable desc = The backend is unavailable.'));
    await m.settle();
    expect(m.find('.error')?.textContent).toBe('The backend is unavailable.');
    await click('[data-source="s-1"] .confirm-stop');
    expect(requests().at(-1)!.request_id).toBe(first.request_id);
    await answer(list({ sources: [source({ state: 'revoked', revision: 5 })] }));
    expect(m.find('.error')).toBeNull();
    expect(m.find('[data-source="s-1"] .state')?.textContent).toBe('Revoked');
  });

  it('opens a website and shows its check and sync stage', async () => {
    m = await mount('tess-browser-panel');
    await answer(list());
    const input = m.find<HTMLInputElement>('.open input')!;
    input.value = 'https://app.slack.com';
    input.dispatchEvent(new Event('input'));
    await m.settle();
    await click('.open-site');
    expect(requests().at(-1)).toEqual({ action: 'open_site', origin: 'https://app.slack.com' });
    await answer(
      list({
        site_check: { origin: 'https://app.slack.com', state: 'needs_login', signed_in: false, signal_fed: false },
      }),
    );
    expect(m.find('.site-check')?.textContent).toBe(SIGN_IN_SITE);
    await click('.open-site');
    await answer(
      list({
        site_check: { origin: 'https://app.slack.com', state: 'ready', title: '#general', signed_in: true, signal_fed: true },
        site_sync: {
          origin: 'https://app.slack.com', site_id: 'x', provider: 'slack', stage: 'scanning', pages_scanned: 1,
          items_downloaded: 0, local_file: '', uploaded: false, upload_mode: '', analyzed_count: 0, detail: '',
          error: '', updated_at: '',
        },
      }),
    );
    expect(m.find('.site-check')?.textContent).toBe('Ready: #general');
    expect(m.find('.site-sync')?.textContent).toBe('Sync: scanning');
    await click('.open-site');
    m.t.last('BrowserSources').reject(new Error('rpc error: code = InvalidArgument desc = Choose an HTTPS website.'));
    await m.settle();
    expect(m.find('.error')?.textContent).toBe('Choose an HTTPS website.');
    // A plain http address is not sent at all.
    const sent = requests().length;
    input.value = 'http://app.slack.com';
    input.dispatchEvent(new Event('input'));
    await m.settle();
    await click('.open-site');
    expect(requests()).toHaveLength(sent);
    expect(m.find('.open-error')?.textContent).toBe('Choose an HTTPS website.');
  });

  it('keeps a plain error as it is', () => {
    expect(browserSentence(new Error('Browser sources are unavailable.'))).toBe('Browser sources are unavailable.');
  });
});
