import { afterEach, describe, expect, it, vi } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-executed-notice']>;
afterEach(() => m?.unmount());

const receipt = {
  task_id: 't1',
  kind: 'inbound_reply',
  status: 'approved_draft_saved',
  executed_at: '2030-01-01T00:00:00Z',
  draft_file: '/home/u/.cache/Tessaron/approved-drafts/approved-draft-t1.txt',
  auto_sent: false,
  next_step: 'Approved draft saved to /home/u/.cache/Tessaron/approved-drafts/approved-draft-t1.txt. Review and send manually (Tessaron never auto-sends).',
};

describe('tess-executed-notice', () => {
  it('shows each receipt in words with its draft path, one per task, until dismissed', async () => {
    m = await mount('tess-executed-notice');
    expect(m.find('.receipt')).toBeNull();
    m.t.emit('localfs:ticket-executed', receipt);
    m.t.emit('localfs:ticket-executed', receipt);
    m.t.emit('localfs:ticket-executed', {
      task_id: 't2',
      kind: 'meeting_ticket',
      status: 'blocked_safety',
      executed_at: '2030-01-01T00:00:00Z',
      issue_url: 'https://example.test/issues/4',
      auto_sent: false,
    });
    await m.settle();
    const notices = m.el.shadowRoot!.querySelectorAll('.receipt');
    expect(notices.length).toBe(2);
    expect(notices[0].querySelector('h2')?.textContent).toBe('Approved reply');
    expect(notices[0].querySelector('.status')?.textContent).toBe('Draft saved on this computer; nothing was sent');
    expect(notices[0].querySelector('.path')?.textContent).toBe(receipt.draft_file);
    expect(notices[0].querySelector('.next')?.textContent).toBe(receipt.next_step);
    expect(notices[1].querySelector('.status')?.textContent).toContain('safety check');
    expect(notices[1].querySelector('.issue code')?.textContent).toBe('https://example.test/issues/4');
    (notices[0].querySelector('.dismiss') as HTMLButtonElement).click();
    await m.settle();
    expect(m.el.shadowRoot!.querySelectorAll('.receipt').length).toBe(1);
  });

  it('shows the feature branch and its worktree, copies the path and opens the folder', async () => {
    const worktree = '/home/u/.local/state/Tessaron/worktrees/fix-login-a1b2c3';
    let refuse = false;
    m = await mount('tess-executed-notice', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return { configured: false, signed_in: false };
        if (name === 'PilotOpenResult' && refuse) {
          throw new Error('Only a feature worktree, a saved reply draft or an email link can be opened from here.');
        }
        return null;
      };
    });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    m.t.emit('localfs:ticket-executed', {
      task_id: 't3',
      kind: 'meeting_ticket',
      status: 'executed_issue_and_worktree',
      executed_at: '2030-01-01T00:00:00Z',
      issue_url: 'https://example.test/issues/9',
      feature_branch: 'feat/fix-login-a1b2c3',
      worktree_path: worktree,
      auto_sent: false,
    });
    await m.settle();
    expect(m.find('.branch code')?.textContent).toBe('feat/fix-login-a1b2c3');
    expect(m.find('.worktree .path')?.textContent).toBe(worktree);

    m.find<HTMLButtonElement>('.copy-worktree')!.click();
    await m.settle();
    expect(writeText).toHaveBeenCalledWith(worktree);
    expect(m.find('.copy-worktree')?.textContent?.trim()).toBe('Copied');

    m.find<HTMLButtonElement>('.open-worktree')!.click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'PilotOpenResult').map(([, a]) => a)).toEqual([[worktree]]);
    expect(m.find('.worktree + .error')).toBeNull();

    refuse = true;
    m.find<HTMLButtonElement>('.open-worktree')!.click();
    await m.settle();
    expect(m.find('.error')?.textContent).toBe(
      'The folder could not be opened: Only a feature worktree, a saved reply draft or an email link can be opened from here.',
    );
  });

  it('lists approvals too old to run here', async () => {
    m = await mount('tess-executed-notice');
    m.t.emit('localfs:approvals-not-run', { tasks: [{ task_id: 'old', title: 'Reply to Ana', decided_at: 'x' }] });
    await m.settle();
    expect(m.find('.not-run')?.textContent).toContain('not run on this computer');
    expect(m.find('.not-run li')?.textContent).toBe('Reply to Ana');
  });
});
