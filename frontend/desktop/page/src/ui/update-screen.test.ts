import { afterEach, describe, expect, it } from 'vitest';

import { INSTALL_CANCELLED, pageHasUnsavedText, SAVE_FIRST } from '../api/updatesStore';
import { mount, type Mounted } from './testMount';
import { downloadLink } from './update-screen';

let m: Mounted<HTMLElementTagNameMap['tess-update-screen']>;
afterEach(() => {
  m?.unmount();
  document.body.replaceChildren();
});

const required = {
  minimum_build: 900,
  current_build: '830',
  version: '0.1.830',
  channel: 'production',
  detail: 'This version is no longer supported. Download the latest version from https://downloads.tessaron.app/downloads/production/linux/Tessaron-linux.tar.gz',
  can_update: false,
};

describe('tess-update-screen', () => {
  it('covers the window while an update is required, with the builds, the detail and the download link', async () => {
    m = await mount('tess-update-screen');
    expect(m.find('.cover')).toBeNull();
    m.t.emit('updates:required', required);
    await m.settle();
    expect(m.find('h2')?.textContent).toBe('This version of Tessaron needs an update');
    expect(m.text()).toContain('build 900 or later');
    expect(m.text()).toContain('0.1.830 (build 830)');
    expect(m.find('.detail')?.textContent).toBe(required.detail);
    expect(m.find<HTMLAnchorElement>('a')?.href).toBe(
      'https://downloads.tessaron.app/downloads/production/linux/Tessaron-linux.tar.gz');
    // A build that can update itself is sent to the updater's window: no link.
    m.t.emit('updates:required', { ...required, can_update: true, detail: 'Install the update from the Tessaron updater window to continue.' });
    await m.settle();
    expect(m.find('a')).toBeNull();
    m.t.emit('updates:cleared', null);
    await m.settle();
    expect(m.find('.cover')).toBeNull();
  });

  it('tries again through RetryForcedUpdate and goes away once nothing is required', async () => {
    m = await mount('tess-update-screen');
    m.t.emit('updates:required', required);
    await m.settle();
    m.find<HTMLButtonElement>('button')!.click();
    await m.settle();
    m.t.last('RetryForcedUpdate').resolve(false);
    await m.settle();
    expect(m.find('.cover')).not.toBeNull();
    m.find<HTMLButtonElement>('button')!.click();
    await m.settle();
    m.t.last('RetryForcedUpdate').resolve(true);
    await m.settle();
    expect(m.find('.cover')).toBeNull();
  });

  it('answers the install question at once, no while a form holds unsaved text', async () => {
    m = await mount('tess-update-screen');
    m.t.emit('updates:prepare-install', { request_id: 'r1', forced: false });
    expect(m.t.last('ConfirmUpdateInstall').args).toEqual(['r1', true]);
    const box = document.createElement('textarea');
    document.body.append(box);
    box.value = 'a half-written reply';
    m.t.emit('updates:prepare-install', { request_id: 'r2', forced: true });
    expect(m.t.last('ConfirmUpdateInstall').args).toEqual(['r2', false]);
    await m.settle();
    expect(m.find('[role=status]')?.textContent).toContain(SAVE_FIRST);
    m.t.emit('updates:install-cancelled', { request_id: 'r2', forced: true });
    await m.settle();
    expect(m.find('[role=status]')?.textContent).toContain(SAVE_FIRST);
  });

  it('shows a cancelled install as a notice until dismissed', async () => {
    m = await mount('tess-update-screen');
    m.t.emit('updates:install-cancelled', { request_id: 'r1', forced: false });
    await m.settle();
    expect(m.find('[role=status]')?.textContent).toContain(INSTALL_CANCELLED);
    m.find<HTMLButtonElement>('[role=status] button')!.click();
    await m.settle();
    expect(m.find('[role=status]')).toBeNull();
  });
});

describe('pageHasUnsavedText', () => {
  it('finds typed text in the page and in shadow roots, not text a field was given', () => {
    const host = document.createElement('div');
    document.body.append(host);
    const shadow = host.attachShadow({ mode: 'open' });
    const field = document.createElement('input');
    field.defaultValue = 'given';
    shadow.append(field);
    expect(pageHasUnsavedText()).toBe(false);
    field.value = 'typed';
    expect(pageHasUnsavedText()).toBe(true);
    field.value = '   ';
    expect(pageHasUnsavedText()).toBe(false);
  });

  it('reads the download link off the sentence', () => {
    expect(downloadLink(required.detail)).toBe('https://downloads.tessaron.app/downloads/production/linux/Tessaron-linux.tar.gz');
    expect(downloadLink('This version is no longer supported. Download the latest version of Tessaron.')).toBe('');
  });
});
