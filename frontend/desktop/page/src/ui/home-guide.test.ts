import { afterEach, describe, expect, it } from 'vitest';

import type { InventoryFile } from '../api/contract.gen';
import { inventory, LocalProgram, ROOT } from './localTestProgram';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-home-guide']>;
afterEach(() => m?.unmount());

const file = (name: string): InventoryFile => ({
  ...inventory.files[2], path: `${ROOT}/${name}`, rel_path: name, name,
  ext: name.includes('.') ? name.slice(name.lastIndexOf('.')) : '', is_spreadsheet: false,
});

describe('tess-home-guide', () => {
  it('counts only what search can find, names the rest by kind and says why files were not read', async () => {
    const files = [
      ...inventory.files,
      ...Array.from({ length: 34 }, (_, i) => file(`library-${i}.html`)),
      file('logo.png'),
      file('a.eml'),
      file('b.eml'),
      file('report.pdf'),
    ];
    m = await mount('tess-home-guide', (t) => {
      new LocalProgram(t).answers.LocalFSGetInventory = { ...inventory, files };
    });
    await m.settle();
    m.t.emit('localsearch:indexed', { roots: [ROOT], report: { source_id: 'local_fs:default', indexed: 4,
      skipped_unchanged: 0, skipped_cloud_placeholder: 0, skipped_denied: 0, skipped_sensitive: 0,
      skipped_unsupported: 35, needs_ocr: 0, tombstoned: 0, elapsed_ms: 9,
      errors: ['b.eml: localsearch: parse eml body: multipart: NextPart: EOF'] } });
    await m.settle();
    // notes.txt and report.pdf; a.eml (b.eml could not be read); the CSV and the workbook.
    expect(m.find('.documents')?.textContent).toBe('2');
    expect(m.find('.mail')?.textContent).toBe('1');
    expect(m.find('.sheets')?.textContent).toBe('2');
    expect(m.find('.not-searched')?.textContent).toBe('34 HTML pages and 1 picture are not searched.');
    const unreadable = m.find('.unreadable-home')!.textContent!.replace(/\s+/g, ' ').trim();
    expect(unreadable).toBe('1 file could not be read: 1 damaged mail. See which');
    expect(m.text()).not.toContain('localsearch');
  });
});
