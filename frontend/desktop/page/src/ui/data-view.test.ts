import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-data']>;
afterEach(() => m?.unmount());
beforeEach(() => localStorage.clear());

const setup = { id: 's-1', revision: '4', documentJson: JSON.stringify({
  messages: [{ role: 'assistant', text: 'Sign in to continue.' }],
  authorization_url: 'https://github.com/login/oauth/authorize?client_id=c&state=s',
}), updatedAt: null };
const card = { id: 's-1', expectedRevision: '4', requestId: 'r-1', filename: 'orders.csv', totalBytes: 3145728, sha256: 'ab' };

function program(extra: Record<string, unknown> = {}) {
  return (name: string, args: unknown[]): unknown => {
    if (name === 'GetAuthState') return { configured: true, signed_in: true };
    if (name === 'DataCall') {
      const [op, request] = args as [string, string];
      const answers: Record<string, unknown> = {
        connections: { connections: [{ id: 'c-1', name: 'CRM', artifactId: 'a', state: 'active', lastError: '', lastSyncedAt: null }] },
        catalog: { connectors: [{ artifactId: 'gh', name: 'GitHub', description: '' }], githubOauth: true, boxOauth: false,
          fileImport: true, largeFileImport: true, automaticWebhooks: false, inboundWebhooks: false },
        datasets: { datasets: [{ id: 'd-1', name: 'Orders', collections: ['rows'] }] },
        'create-setup': { setup },
        'setup-action': { setup },
        state: {},
        query: JSON.parse(request).after
          ? { recordsJson: '[{"n":3}]', nextAfter: '', freshAt: null }
          : { recordsJson: '[{"n":1},{"n":2}]', nextAfter: 'p2', freshAt: null },
        'create-key': { keyId: 'k-1', token: 'secret-token', expiresAt: null },
        'revoke-key': {},
        ...extra,
      };
      if (!(op in answers)) throw new Error(`rpc error: code = NotFound desc = no ${op}`);
      return JSON.stringify(answers[op]);
    }
    if (name === 'UploadDataFile') return { handle: 'h-1', request: card, received: 3145728, state: 'ready' };
    return undefined;
  };
}

describe('tess-data', () => {
  it('pauses a connection, adds a source through its conversation and signs in to GitHub', async () => {
    m = await mount('tess-data', (t) => (t.auto = program()));
    expect(m.find('table.connections')?.textContent).toContain('CRM');
    m.find<HTMLButtonElement>('button.pause')!.click();
    await m.settle();
    expect(m.t.sent.find(([n, a]) => n === 'DataCall' && a[0] === 'state')?.[1][1]).toBe('{"id":"c-1","paused":true}');
    m.find<HTMLButtonElement>('button.add-source')!.click();
    await m.settle();
    expect(m.find('.conversation')?.textContent).toContain('Sign in to continue.');
    expect(m.find('button.import-large')?.textContent).toBe('Import CSV (up to 100 MB)');
    expect(m.find('button.import-small')?.textContent).toBe('Import JSON / JSONL');
    m.find<HTMLButtonElement>('button.sign-in')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'OpenDataAuthorization')?.[1]).toEqual([
      'https://github.com/login/oauth/authorize?client_id=c&state=s',
    ]);
  });

  it('offers one import for both formats without the large-file road', async () => {
    m = await mount('tess-data', (t) => (t.auto = program({
      catalog: { connectors: [{ artifactId: 'gh', name: 'GitHub', description: '' }], largeFileImport: false },
    })));
    m.find<HTMLButtonElement>('button.add-source')!.click();
    await m.settle();
    expect(m.find('button.import-large')).toBeNull();
    expect(m.find('button.import-small')?.textContent).toBe('Import CSV / JSON');
  });

  it('moves an upload card with its events and keeps it for a restart', async () => {
    m = await mount('tess-data', (t) => (t.auto = program()));
    m.find<HTMLButtonElement>('button.add-source')!.click();
    await m.settle();
    m.t.emit('data:upload', { handle: 'h-1', request: card, received: 1048576, state: 'uploading' });
    await m.settle();
    expect(m.find<HTMLProgressElement>('.upload-card progress')!.value).toBe(33);
    expect(m.find('.upload-state')?.textContent).toBe('uploading');
    m.find<HTMLButtonElement>('button.stop')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'StopDataUpload')?.[1]).toEqual(['h-1']);
    m.unmount();

    // After a restart the card is there without a handle and resumes by choosing the file.
    m = await mount('tess-data', (t) => (t.auto = program()));
    expect(m.find('.upload-state')?.textContent).toBe('Choose the same file to resume');
    m.find<HTMLButtonElement>('button.resume-upload')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'UploadDataFile')?.[1]).toEqual([card]);
    expect(m.find('.upload-state')?.textContent).toBe('ready');
    m.find<HTMLButtonElement>('button.remove')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'ReleaseDataUpload')?.[1]).toEqual(['h-1']);
    expect(m.find('.upload-card')).toBeNull();
    // The backend had taken it in whole: nothing to cancel there.
    expect(m.t.sent.some(([n, a]) => n === 'DataCall' && a[0] === 'file-upload-cancel')).toBe(false);
  });

  it('pages records by "after" and shows a read key once with Revoke', async () => {
    m = await mount('tess-data', (t) => (t.auto = program()));
    m.find<HTMLAnchorElement>('a.open-dataset')!.click();
    await m.settle();
    expect(m.find('table.records-table tbody')?.textContent).toContain('2');
    m.find<HTMLButtonElement>('button.next-page')!.click();
    await m.settle();
    const queries = m.t.sent.filter(([n, a]) => n === 'DataCall' && a[0] === 'query').map(([, a]) => JSON.parse(a[1] as string).after);
    expect(queries).toEqual(['', 'p2']);
    expect(m.text()).toContain('Page 2');
    m.find<HTMLButtonElement>('button.create-key')!.click();
    await m.settle();
    expect(m.find('.token')?.textContent).toBe('secret-token');
    m.find<HTMLButtonElement>('button.revoke')!.click();
    await m.settle();
    expect(m.find('.token')).toBeNull();
  });

  it('shows a backend failure without its status prefix', async () => {
    m = await mount('tess-data', (t) => (t.auto = (name) => {
      if (name === 'GetAuthState') return { configured: true, signed_in: true };
      throw new Error('rpc error: code = PermissionDenied desc = Only operators manage data.');
    }));
    expect(m.find('.error')?.textContent).toBe('Only operators manage data.');
  });
});
