import { afterEach, describe, expect, it } from 'vitest';

import { decodePreview, encodePreview } from '../api/localfs';
import { NO_DEFAULT_FOLDERS, SCAN_STOPPED } from '../api/localfsStore';
import { flush } from '../api/testTransport';
import { NO_FOLDERS, RESET_WARNING, WATCH_CAP_NOTICE, disconnectQuestion } from './folders-view';
import { CSV, emptyInventory, hit, inventory, LocalProgram, ROOT, scanResult, snapshot } from './localTestProgram';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-folders']>;
let p: LocalProgram;
afterEach(() => m?.unmount());

async function screen(setup: (p: LocalProgram) => void = () => {}) {
  m = await mount('tess-folders', (t) => {
    p = new LocalProgram(t);
    setup(p);
  });
  await m.settle();
  return m;
}

function click(selector: string) {
  const b = m.find<HTMLButtonElement>(selector);
  if (!b) throw new Error(`no ${selector} on screen: ${m.text()}`);
  b.click();
}

const progress = (files: number, root = ROOT) => ({
  scan_id: 'scan_1_1', scanned_files: files, matched_spreadsheets: 2, cloud_placeholders_skipped: 1,
  denied_skipped: 3, elapsed_ms: 1500, current_root: root, done: false,
});

describe('tess-folders', () => {
  it('with nothing granted offers the usual folders, scans them and shows the result', async () => {
    await screen((p) => {
      p.answers.LocalFSGetInventory = emptyInventory;
      p.answers.LocalFSDefaultRoots = ['/home/ana/Documents', '/home/ana/Desktop'];
      p.held.add('LocalFSAutoScan');
    });
    expect(m.find('.empty-text')?.textContent).toBe(NO_FOLDERS);
    expect([...m.el.shadowRoot!.querySelectorAll('[data-default]')].map((e) => e.getAttribute('data-default'))).toEqual([
      '/home/ana/Documents', '/home/ana/Desktop',
    ]);
    click('.scan-defaults');
    await m.settle();
    expect(p.last('LocalFSAutoScan').args).toEqual([{ max_depth: 0, max_files: 0, include_hidden: false }]);
    expect(m.find('.scan-root')?.textContent).toBe('Starting the scan…');
    m.t.emit('localfs:scan-progress', progress(120, '/home/ana/Documents'));
    await m.settle();
    expect(m.find('[data-count=files]')?.textContent).toBe('120');
    expect(m.find('[data-count=skipped]')?.textContent).toBe('4');
    expect(m.find('[data-count=elapsed]')?.textContent).toBe('1.5 s');
    expect(m.find('.scan-root')?.textContent).toContain('/home/ana/Documents');
    p.answers.LocalFSGetInventory = inventory;
    p.last('LocalFSAutoScan').d.resolve(scanResult);
    await m.settle();
    expect(m.find('.scan')).toBeNull();
    expect(m.find(`[data-root="${ROOT}"] .meta`)?.textContent).toContain('2 folders · 3 files search can read · 2 spreadsheets');
    expect(m.find('.skipped')?.textContent).toBe(
      'Skipped: 2 private or tooling entries left out · 1 temporary or lock file ignored.',
    );
    expect(m.find('[data-suggestion] .title')?.textContent).toBe('Sales');
    expect(m.text()).toContain('edited this week');
    // The inventory and the suggestions are saved for the next start.
    await m.program.services.localFiles.saved();
    const saved = decodePreview(p.sent('SaveLocalPreview').at(-1)![1] as string);
    expect(saved.inventory?.roots).toEqual([ROOT]);
    expect(saved.scan?.suggestions[0].primary_file).toBe(CSV);
    expect(p.sent('SaveLocalPreview').at(-1)![0]).toBe('folders');
  });

  it('says so when none of the usual folders exists', async () => {
    await screen((p) => {
      p.answers.LocalFSGetInventory = emptyInventory;
      p.answers.LocalFSDefaultRoots = ['/home/ana/Documents'];
      p.answers.LocalFSAutoScan = { ...scanResult, roots: [], suggestions: [], spreadsheets: [] };
      p.answers.LocalFSGetInventory = emptyInventory;
    });
    click('.scan-defaults');
    await m.settle();
    expect(m.find('[role=status]')?.textContent).toContain(NO_DEFAULT_FOLDERS);
  });

  it('adds a folder through the picker; a cancelled pick changes nothing', async () => {
    await screen((p) => {
      p.answers.LocalFSGetInventory = emptyInventory;
      p.answers.LocalFSSelectFolder = '';
      p.answers.LocalFSStartScan = scanResult;
    });
    click('.add-folder');
    await m.settle();
    expect(p.sent('LocalFSStartScan')).toEqual([]);
    p.answers.LocalFSSelectFolder = ROOT;
    p.answers.LocalFSGetInventory = inventory;
    click('.add-folder');
    await m.settle();
    expect(p.sent('LocalFSStartScan')).toEqual([[[ROOT], { max_depth: 0, max_files: 0, include_hidden: false }]]);
    expect(m.find(`[data-root="${ROOT}"]`)).not.toBeNull();
  });

  it('a newer scan replaces the running one; Cancel ends with a plain sentence', async () => {
    await screen((p) => p.held.add('LocalFSStartScan'));
    click(`[data-root="${ROOT}"] .rescan`);
    await m.settle();
    const first = p.last('LocalFSStartScan');
    // A second scan while the first runs (the screen holds its buttons, the assistant may
    // not): the program cancels the first.
    void m.program.services.localFiles.rescan(ROOT);
    await m.settle();
    const second = p.last('LocalFSStartScan');
    first.d.reject(new Error('context canceled'));
    await m.settle();
    m.t.emit('localfs:scan-progress', progress(7));
    await m.settle();
    expect(m.find('[data-count=files]')?.textContent).toBe('7');
    expect(m.find('[role=status]')).toBeNull();
    click('.cancel-scan');
    await m.settle();
    expect(p.sent('LocalFSCancelScan')).toHaveLength(1);
    second.d.reject(new Error('context canceled'));
    await m.settle();
    expect(m.find('.scan')).toBeNull();
    expect(m.find('.notice.info')?.textContent).toContain(SCAN_STOPPED);
  });

  it('turns refusals into plain sentences', async () => {
    await screen((p) => {
      p.answers.LocalFSGetInventory = emptyInventory;
      p.answers.LocalFSSelectFolder = '/etc';
      p.answers.LocalFSStartScan = () => {
        throw new Error('localfs: blocked system root directory: "/etc"');
      };
    });
    click('.add-folder');
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toContain('That is a system folder. Choose a folder of your own work instead.');
  });

  it('shows the saved preview at once, then the live inventory, and follows inventory events', async () => {
    await screen((p) => {
      p.answers.LoadLocalPreview = { folders: encodePreview({ inventory, pinned: [] }) };
      p.held.add('LocalFSGetInventory');
    });
    expect(m.find('.from-preview')).not.toBeNull();
    expect(m.find(`[data-root="${ROOT}"]`)).not.toBeNull();
    expect(p.sent('SaveLocalPreview')).toEqual([]);
    p.last('LocalFSGetInventory').d.resolve({ ...inventory, watched_dir_cap_hit: true });
    await m.settle();
    expect(m.find('.from-preview')).toBeNull();
    expect(m.find('.watch-cap')?.textContent).toBe(WATCH_CAP_NOTICE);
    m.t.emit('localfs:inventory-changed', {
      ...inventory, paused_paths: [`${ROOT}/Finance`],
      folders: inventory.folders.map((f) => (f.rel_path === 'Finance' ? { ...f, status: 'paused' } : f)),
      files: inventory.files.map((f) => (f.parent_path.endsWith('Finance') ? { ...f, status: 'paused' } : f)),
    });
    await m.settle();
    const finance = m.find(`[data-path="${ROOT}/Finance"]`)!;
    // A folder counts the files of its subfolders too: the root holds one file of its own.
    expect(m.find(`[data-path="${ROOT}"] .count`)?.textContent).toBe('3');
    expect(finance.querySelector('.count')?.textContent).toBe('2');
    expect(finance.querySelector('.pill')?.textContent).toBe('Paused');
    expect(finance.querySelector('button.resume')).not.toBeNull();
    expect(m.find(`[data-path="${CSV}"]`)?.textContent).toContain('Paused with its folder');
  });

  it('pauses, excludes and disconnects through the data mutations', async () => {
    await screen((p) => {
      p.answers.LocalFSMutateData = (req: unknown) => ({ ...inventory, excluded_paths: [(req as { paths: string[] }).paths[0]] });
    });
    click(`[data-path="${ROOT}/Finance"] button.exclude`);
    await m.settle();
    expect(p.sent('LocalFSMutateData')[0]).toEqual([{ action: 'exclude', paths: [`${ROOT}/Finance`] }]);
    expect(m.find(`[data-path="${ROOT}/Finance"] button.include`)).not.toBeNull();
    click(`[data-path="${CSV}"] button.pause`);
    await m.settle();
    expect(p.sent('LocalFSMutateData')[1]).toEqual([{ action: 'pause', paths: [CSV] }]);
    p.answers.LocalFSMutateData = emptyInventory;
    p.answers.LocalFSDefaultRoots = ['/home/ana/Documents'];
    click(`[data-root="${ROOT}"] .disconnect`);
    await m.settle();
    // Disconnect asks first, naming the dashboards it unpins; Cancel keeps the folder.
    expect(p.sent('LocalFSMutateData')).toHaveLength(2);
    expect(m.find('.confirm-disconnect')?.textContent).toContain('Tessaron stops reading it');
    click('.confirm-disconnect .keep-folder');
    await m.settle();
    expect(m.find('.confirm-disconnect')).toBeNull();
    click(`[data-root="${ROOT}"] .disconnect`);
    await m.settle();
    click('.confirm-disconnect-button');
    await m.settle();
    expect(p.sent('LocalFSMutateData')[2]).toEqual([{ action: 'disconnect_root', paths: [ROOT] }]);
    expect(m.find('.empty-text')?.textContent).toBe(NO_FOLDERS);
    expect(m.find('[data-default="/home/ana/Documents"]')).not.toBeNull();
  });

  it('shows how far an index run is, the mail file being read, and nothing once the run ends', async () => {
    await screen();
    expect(m.find('.indexing')).toBeNull();
    const bar = () => m.find('.indexing [role=progressbar]');
    m.t.emit('localsearch:index-progress', { roots: [ROOT], files_done: 120, files_found: 400 });
    await m.settle();
    expect(m.find('.index-count')?.textContent).toBe('Reading 120 of 400 files into search');
    expect(bar()?.classList.contains('indeterminate')).toBe(false);
    expect(bar()?.getAttribute('aria-valuenow')).toBe('120');
    expect(m.find<HTMLElement>('.indexing .progress-fill')?.style.width).toBe('30%');
    expect(m.find('.index-mail')).toBeNull();
    m.t.emit('localsearch:index-progress', {
      roots: [ROOT], files_done: 121, files_found: 400, mail_file: `${ROOT}/mail/inbox.mbox`,
    });
    await m.settle();
    expect(m.find('.index-mail')?.textContent).toBe('Reading mail: inbox.mbox');
    // A count past the guess of the files there are never shows more done than found.
    m.t.emit('localsearch:index-progress', { roots: [ROOT], files_done: 1, files_found: 0 });
    await m.settle();
    expect(m.find('.index-count')?.textContent).toBe('Reading 1 of 1 file into search');
    expect(m.find('.index-mail')).toBeNull();
    m.t.emit('localsearch:index-progress', { roots: [ROOT], files_found: 3 });
    await m.settle();
    expect(m.find('.index-count')?.textContent).toBe('Reading 1 of 1 file into search');
    m.t.emit('localsearch:indexed', { roots: [ROOT], report: { source_id: 'local_fs:default', indexed: 1,
      skipped_unchanged: 0, skipped_cloud_placeholder: 0, skipped_denied: 0, skipped_sensitive: 0, skipped_unsupported: 0,
      needs_ocr: 0, tombstoned: 0, elapsed_ms: 9 } });
    await m.settle();
    expect(m.find('.indexing')).toBeNull();
  });

  it('says how many files the last index run could not read and why, the list one click away', async () => {
    await screen();
    m.t.emit('localsearch:indexed', { roots: [ROOT], report: { source_id: 'local_fs:default', indexed: 30,
      skipped_unchanged: 0, skipped_cloud_placeholder: 0, skipped_denied: 0, skipped_sensitive: 0, skipped_unsupported: 0,
      needs_ocr: 8, tombstoned: 0, errors: ['broken.docx: zip: not a valid archive'], elapsed_ms: 90 } });
    await m.settle();
    expect(m.find('.unreadable-count')?.textContent).toBe('9 files could not be read into search:');
    expect(m.find('.unreadable .reasons')?.textContent).toBe('8 scanned PDFs without a text layer; 1 damaged file.');
    expect(m.find('.unreadable-files li')?.textContent).toBe(
      'broken.docx It is damaged, or not the kind of file its name says, so its text could not be read.');
    expect(m.find('.unreadable-files li .muted')?.getAttribute('title')).toBe('zip: not a valid archive');
    expect(disconnectQuestion(`${ROOT}/Finance`, 2)).toContain('It also unpins the 2 live dashboards of files in it.');
  });

  it('searches as the user types, newest answer shown, and pins or opens a hit', async () => {
    await screen((p) => {
      p.held.add('LocalFSSearch');
      p.answers.LocalFSWatchFile = snapshot(1, '$300', [['Jan', '100'], ['Feb', '200']]);
    });
    const input = m.find<HTMLInputElement>('input[type=search]')!;
    const type = (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
    };
    type('sa');
    type('sales');
    await new Promise((r) => setTimeout(r, 260));
    await flush();
    expect(p.sent('LocalFSSearch')).toEqual([['sales', 25]]);
    type('sales x');
    await new Promise((r) => setTimeout(r, 260));
    p.last('LocalFSSearch').d.resolve([]);
    p.pending.find((c) => c.args[0] === 'sales')!.d.resolve([hit(CSV), hit(`${ROOT}/notes.txt`)]);
    await m.settle();
    expect(m.find('.no-hits')?.textContent).toBe('No file matches “sales x”.');
    type('sales');
    await new Promise((r) => setTimeout(r, 260));
    p.last('LocalFSSearch').d.resolve([hit(CSV), hit(`${ROOT}/notes.txt`)]);
    await m.settle();
    expect(m.find(`.hit[data-path="${CSV}"] .pin`)).not.toBeNull();
    expect(m.find(`.hit[data-path="${ROOT}/notes.txt"] .pin`)).toBeNull();
    click(`.hit[data-path="${ROOT}/notes.txt"] .open`);
    click(`.hit[data-path="${CSV}"] .pin`);
    await m.settle();
    expect(p.sent('LocalFSOpenFile')).toEqual([[`${ROOT}/notes.txt`]]);
    expect(p.sent('LocalFSWatchFile')).toEqual([[CSV]]);
    expect(location.hash).toBe('#dashboards');
    expect(m.program.services.localFiles.state.pinned).toEqual([CSV]);
    await m.program.services.localFiles.saved();
    expect(decodePreview(p.sent('SaveLocalPreview').at(-1)![1] as string).pinned).toEqual([CSV]);
  });

  it('resets local data only after a confirmation', async () => {
    await screen((p) => {
      p.answers.LocalFSReset = null;
    });
    click('.reset');
    await m.settle();
    expect(p.sent('LocalFSReset')).toEqual([]);
    expect(m.find('.reset-warning')?.textContent).toBe(RESET_WARNING);
    click('.keep-data');
    await m.settle();
    expect(m.find('.reset-warning')).toBeNull();
    click('.reset');
    await m.settle();
    p.answers.LocalFSGetInventory = emptyInventory;
    click('.confirm-reset');
    await m.settle();
    expect(p.sent('LocalFSReset')).toHaveLength(1);
    expect(m.find('.empty-text')?.textContent).toBe(NO_FOLDERS);
  });
});
