import type { LitElement } from 'lit';
import { afterEach, describe, expect, it } from 'vitest';

import type { SiteSyncStatus } from '../api/siteSyncStore';
import { signedIn } from '../api/testStates';
import { NO_SYNCED_SITES } from './site-sync';
import { mount, type Mounted } from './testMount';

let m: Mounted<LitElement>;
afterEach(() => m?.unmount());

const record = (over: Partial<SiteSyncStatus> = {}): SiteSyncStatus => ({
  origin: 'https://app.fireflies.ai', site_id: 'fireflies', provider: 'fireflies', stage: 'downloading',
  pages_scanned: 1, items_downloaded: 3, local_file: '', uploaded: false, upload_mode: '', analyzed_count: 0,
  detail: 'Downloaded 3 meeting notes from Fireflies…', error: '', updated_at: '2026-12-19T10:00:00Z', ...over,
});

function program(list: SiteSyncStatus[] = [], start?: (origin: string) => unknown) {
  return (name: string, args: unknown[]) => {
    switch (name) {
      case 'GetAuthState': return signedIn;
      case 'LocalFSGetSiteSyncStatus': return list;
      case 'LocalFSStartSiteSync': return start ? start(args[0] as string) : record({ origin: args[0] as string });
      default: return undefined;
    }
  };
}

const q = (sel: string) => m.find(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

function stages(): Record<string, string> {
  const card = m.find('tess-sync-card')?.shadowRoot ?? m.el.shadowRoot!;
  const out: Record<string, string> = {};
  card.querySelectorAll('.stages li').forEach((li) => (out[li.getAttribute('data-stage')!] = li.getAttribute('data-state')!));
  return out;
}

async function card(status: SiteSyncStatus, site = '') {
  m = await mount('tess-sync-card', (t) => (t.auto = program()));
  const el = m.el as HTMLElementTagNameMap['tess-sync-card'];
  el.status = status;
  el.site = site;
  await m.settle();
}

describe('tess-sync-card', () => {
  it.each([
    ['downloading', record(), 'c t t t t', null],
    ['saved', record({ stage: 'saved', local_file: '/x.json' }), 'd c t t t', null],
    ['uploading', record({ stage: 'uploading' }), 'd d c t t', null],
    ['analyzing, uploaded', record({ stage: 'analyzing', uploaded: true, upload_mode: 'backend' }), 'd d d c t', 'Uploaded'],
    ['analyzing, upload failed', record({ stage: 'analyzing', upload_mode: 'queued_local' }), 'd d d c t',
      'Kept on this computer, not uploaded'],
    ['ready, local only', record({ stage: 'ready', upload_mode: 'local_only', analyzed_count: 3 }), 'd d s d d', 'Local only'],
  ])('%s: the stages, counts, sentence and upload in words', async (_, status, want, upload) => {
    await card(status);
    const short: Record<string, string> = { done: 'd', current: 'c', todo: 't', skipped: 's', failed: 'f' };
    expect(Object.values(stages()).map((s) => short[s]).join(' ')).toBe(want);
    expect(q('[data-testid=sync-pages]')).toBe('1');
    expect(q('[data-testid=sync-items]')).toBe('3');
    expect(q('[data-testid=sync-detail]')).toBe(status.detail);
    expect(q('[data-testid=sync-upload]')).toBe(upload);
    expect(m.find('.sync-card')?.getAttribute('aria-busy')).toBe(status.stage === 'ready' ? 'false' : 'true');
    expect(m.find('[data-testid=sync-retry]')).toBeNull();
  });

  it('asks for a sign-in by the name the site was picked by, and Retry starts the sync again', async () => {
    await card(record({ stage: 'error', error: 'needs_login', items_downloaded: 0, pages_scanned: 0,
      detail: 'Fireflies needs you to sign in before Tessaron can sync meeting notes.' }), 'Fireflies');
    expect(q('[data-testid=sync-stage]')).toBe('Needs sign-in');
    expect(q('[data-testid=sync-login]')).toBe('Sign in to Fireflies in your browser, then Retry');
    expect(stages().downloading).toBe('failed');
    m.find<HTMLButtonElement>('[data-testid=sync-retry]')!.click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'LocalFSStartSiteSync')).toEqual([['LocalFSStartSiteSync', ['https://app.fireflies.ai']]]);
  });

  it('says nothing was downloaded and what helps when a sync is ready with no items', async () => {
    await card(record({ origin: 'https://mail.google.com', provider: 'gmail', site_id: 'gmail', stage: 'ready',
      items_downloaded: 0, pages_scanned: 0, upload_mode: 'local_only', detail: 'Ready — synced and analyzed 0 Gmail emails.' }));
    expect(q('[data-testid=sync-empty]')).toBe(
      'Nothing was downloaded from Gmail. What helps: the Tessaron extension in a browser where you are signed in to Gmail, or an API token for Gmail set up for Tessaron. Then sync again.',
    );
  });

  it('shows why a sync stopped after downloading, and a host for a site of no known provider', async () => {
    await card(record({ origin: 'https://notes.example.com', provider: '', stage: 'error', error: 'disk full',
      detail: 'Could not save downloaded items locally.' }));
    expect(m.find('h3')?.textContent).toBe('notes.example.com');
    expect(q('[data-testid=sync-error]')).toBe('disk full');
    expect(stages()).toMatchObject({ downloading: 'done', saved: 'failed', ready: 'todo' });
  });
});

describe('tess-site-sync', () => {
  it('syncs the picked site and follows its card through the events to Ready', async () => {
    m = await mount('tess-site-sync', (t) => (t.auto = program()), { kind: 'meeting' });
    m.find<HTMLButtonElement>('[data-testid=site-suggestion][data-origin="https://app.fireflies.ai"]')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('[data-testid=site-sync-start]')!.click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'LocalFSStartSiteSync')).toEqual([['LocalFSStartSiteSync', ['https://app.fireflies.ai']]]);
    expect(m.find('.sync-card')?.getAttribute('data-stage')).toBe('downloading');
    // Another site's record leaves this card alone; this site's, in another letter case, moves it.
    m.t.emit('localfs:site-sync', record({ origin: 'https://zoom.us', site_id: 'zoom', provider: 'zoom', stage: 'ready' }));
    m.t.emit('localfs:site-sync', record({ origin: 'https://APP.fireflies.ai', stage: 'ready', items_downloaded: 7,
      pages_scanned: 2, upload_mode: 'local_only', updated_at: '2026-12-19T10:01:00Z' }));
    await m.settle();
    expect(m.find('.sync-card')?.getAttribute('data-stage')).toBe('ready');
    expect(m.find('.sync-card')?.getAttribute('data-upload')).toBe('local_only');
    expect(q('[data-testid=sync-items]')).toBe('7');
    expect(m.find('tess-sync-card h3')?.textContent).toBe('Fireflies');
  });

  it("shows the program's sentence for an address it refuses", async () => {
    m = await mount('tess-site-sync', (t) => (t.auto = program([], () => {
      throw new Error('rpc error: code = InvalidArgument desc = Choose a valid HTTPS work website.');
    })), { kind: 'email' });
    const input = m.find<HTMLInputElement>('input[name=site-origin]')!;
    input.value = 'http://mail.example.com';
    input.dispatchEvent(new Event('input'));
    m.find<HTMLButtonElement>('[data-testid=site-sync-start]')!.click();
    await m.settle();
    expect(q('[data-testid=site-sync-error]')).toBe('Choose a valid HTTPS work website.');
    expect(m.find('tess-sync-card')).toBeNull();
  });
});

describe('tess-synced-sites', () => {
  it('says so in a sentence when nothing was synced', async () => {
    m = await mount('tess-synced-sites', (t) => (t.auto = program([])));
    expect(m.text()).toBe(NO_SYNCED_SITES);
  });

  it('lists every site by site id with its stage, counts, upload, time and error, and syncs one again', async () => {
    const zoom = record({ origin: 'https://zoom.us', site_id: 'zoom', provider: 'zoom', stage: 'ready',
      items_downloaded: 12, pages_scanned: 2, upload_mode: 'backend', uploaded: true });
    const gmail = record({ origin: 'https://mail.google.com', site_id: 'gmail', provider: 'gmail', stage: 'error',
      error: 'needs_login', items_downloaded: 0, pages_scanned: 0 });
    const running = record();
    m = await mount('tess-synced-sites', (t) => (t.auto = program([zoom, running, gmail])));
    const rows = [...m.el.shadowRoot!.querySelectorAll('li')];
    expect(rows.map((r) => r.getAttribute('data-origin'))).toEqual(['https://app.fireflies.ai', 'https://mail.google.com', 'https://zoom.us']);
    const text = rows.map((r) => r.textContent!.replace(/\s+/g, ' ').trim());
    expect(text[2]).toMatch(/^Zoom zoom\.us Ready 12 items · 2 pages · Uploaded Updated .+ Sync again$/);
    expect(text[1]).toContain('Sign in to Gmail in your browser, then Sync again.');
    expect(rows[0].querySelector<HTMLButtonElement>('.sync-again')!.disabled).toBe(true);
    rows[2].querySelector<HTMLButtonElement>('.sync-again')!.click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'LocalFSStartSiteSync')).toEqual([['LocalFSStartSiteSync', ['https://zoom.us']]]);
  });
});
