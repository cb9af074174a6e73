import { afterEach, describe, expect, it } from 'vitest';

import type { PendingChatAction } from '../api/contract.gen';
import { approveMessage, foldLines, ghIssuePreview, stagingBranchOf } from './pending-action-card';
import { mount, type Mounted } from './testMount';

const signedOut = { configured: false, signed_in: false };
const hash = '0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef';

function terminal(over: Partial<PendingChatAction> = {}): PendingChatAction {
  return {
    action_id: 'act-3',
    conversation_id: 'c',
    payload_hash: hash,
    kind: 'terminal',
    summary: 'Run "git commit" in repo',
    status: 'pending',
    created_at: '2026-03-04T10:20:00Z',
    command: `git commit -m "fix  the\nbuild " ''`,
    cwd: '/home/ann/src/repo',
    purpose: 'Commit the staged fix',
    argv: ['git', 'commit', '-m', 'fix  the\nbuild ', ''],
    reason: 'git commit changes the repository',
    ...over,
  };
}

function browserTyping(): PendingChatAction {
  return {
    action_id: 'act-7',
    conversation_id: 'c',
    payload_hash: hash,
    kind: 'browser_type',
    summary: 'Type a reply',
    status: 'pending',
    created_at: '2026-03-04T10:20:00Z',
    origin: 'https://tracker.example.com',
    url: 'https://tracker.example.com/t/42',
    label: 'Reply',
    text: '  Thanks,\nAnn  ',
    submit: true,
  };
}

describe('card helpers', () => {
  it('binds the approval message to the first 12 digits of the hash, in lower case', () => {
    expect(approveMessage({ action_id: 'act-3', payload_hash: hash })).toBe('Yes, run act-3 (payload 0123456789ab).');
  });

  it('reads a gh issue create from its words, in either flag form', () => {
    expect(
      ghIssuePreview(['gh', 'issue', 'create', '--title', 'Build breaks', '--body=Steps:\n1. run', '-l', 'bug,ci', '-R', 'acme/app']),
    ).toEqual({ title: 'Build breaks', body: 'Steps:\n1. run', bodyFile: '', repo: 'acme/app', labels: ['bug', 'ci'] });
    expect(ghIssuePreview(['/usr/bin/gh', 'issue', 'create', '-t', 'T', '-F', 'notes.md'])?.bodyFile).toBe('notes.md');
    expect(ghIssuePreview(['gh', 'issue', 'list'])).toBeNull();
    expect(ghIssuePreview(['git', 'commit'])).toBeNull();
  });

  it.each([
    ['the body line', 'Meeting: M\nTarget staging branch: develop (main protected)\n\nScope:\nx', 'Create GitHub issue in r (staging: other): T', 'develop'],
    ['the summary when the body has none', 'Scope:\nx', 'Create GitHub issue in r (staging: qa/next): Fix (SSO): again', 'qa/next'],
    ['nothing for any other issue', 'Steps', 'Run "gh issue create" in repo', ''],
  ])('reads the staging branch from %s', (_, body, summary, branch) => {
    const issue = ghIssuePreview(['gh', 'issue', 'create', '--title', 'T', '--body', body])!;
    expect(stagingBranchOf({ summary }, issue)).toBe(branch);
  });

  it('folds output past 20 lines', () => {
    const lines = Array.from({ length: 23 }, (_, i) => `line ${i + 1}`);
    const f = foldLines(lines.join('\n') + '\n');
    expect(f.shown.split('\n')).toEqual(lines.slice(0, 20));
    expect(f.hidden).toBe('line 21\nline 22\nline 23');
    expect(f.hiddenLines).toBe(3);
    expect(foldLines(lines.slice(0, 20).join('\n')).hiddenLines).toBe(0);
  });
});

let m: Mounted<HTMLElementTagNameMap['tess-pending-action']>;
afterEach(() => m?.unmount());

async function mountCard(action: PendingChatAction, answer: (name: string, args: unknown[]) => unknown = () => undefined) {
  m = await mount('tess-pending-action', (t) => {
    t.auto = (name, args) => (name === 'GetAuthState' ? signedOut : answer(name, args));
  });
  m.el.action = action;
  await m.settle();
}

describe('tess-pending-action', () => {
  it('shows each word as the program receives it, the full folder, the reason and the purpose', async () => {
    await mountCard(terminal());
    const chips = [...m.el.shadowRoot!.querySelectorAll('.argv .chip')];
    expect(chips.map((c) => c.textContent)).toEqual(['git', 'commit', '-m', 'fix  the\nbuild ', '']);
    // The line break and the trailing space are marked; the empty word says it is empty.
    expect(chips[3].querySelectorAll('.line-break')).toHaveLength(1);
    expect(chips[3].querySelector('.edge-space')?.textContent).toBe(' ');
    expect(chips[4].classList.contains('empty-word')).toBe(true);
    expect(m.find('.cwd')?.textContent).toBe('/home/ann/src/repo');
    expect(m.find('.reason')?.textContent).toBe('git commit changes the repository');
    expect(m.find('.purpose')?.textContent).toBe('Commit the staged fix');
    expect(m.find('h3')?.textContent).toBe('Run a command in repo');
    expect(m.find('.hash')?.textContent).toBe('0123456789ab');
    expect(m.find('time')?.getAttribute('datetime')).toBe('2026-03-04T10:20:00Z');
  });

  it('previews a gh issue create as the issue it makes, its body formatted and escaped', async () => {
    const body = [
      '## Scope',
      'Fix the **login** flow; see [the log](https://example.test/log) and `a**b**`.',
      'Second line <img src=x onerror="alert(1)"><script>alert(2)</script>',
      '',
      '## Source Meeting',
      '- **Meeting:** Sprint review',
      '- **Target branch:** `release/2.0` (`main` protected)',
      '',
      '## Acceptance Criteria',
      '- [ ] Tests pass',
      '',
      '---',
      '_Created after explicit human approval in Tessaron._',
    ].join('\n');
    await mountCard(
      terminal({
        summary: 'Create GitHub issue in repo (staging: release/2.0): Login fails',
        command: 'gh issue create --title "Login fails" --body "…"',
        argv: ['gh', 'issue', 'create', '--title', 'Login fails', '--body', body],
      }),
    );
    const root = m.el.shadowRoot!;
    expect(m.find('.issue-title')?.textContent).toBe('Login fails');
    const issue = m.find('.issue-body')!;
    expect([...issue.querySelectorAll('h5')].map((h) => h.textContent)).toEqual(['Scope', 'Source Meeting', 'Acceptance Criteria']);
    expect([...issue.querySelectorAll('strong')].map((b) => b.textContent)).toEqual(['login', 'Meeting:', 'Target branch:']);
    // Code keeps its stars; a link is its words, the address only on hover.
    expect([...issue.querySelectorAll('code')].map((c) => c.textContent)).toEqual(['a**b**', 'release/2.0', 'main']);
    expect(issue.querySelector('.link')?.textContent).toBe('the log');
    expect(issue.querySelector('.link')?.getAttribute('title')).toBe('https://example.test/log');
    expect(root.querySelector('a, img, script')).toBeNull();
    expect(issue.textContent).toContain('<img src=x onerror="alert(1)"><script>alert(2)</script>');
    expect(issue.querySelector('p br')).not.toBeNull();
    expect(issue.querySelector('.task')?.getAttribute('aria-label')).toBe('To do');
    expect(issue.querySelector('hr')).not.toBeNull();
    expect(issue.querySelector('em')?.textContent).toBe('Created after explicit human approval in Tessaron.');
    // The repository by its folder's name, the whole folder on hover.
    expect(m.find('.issue-repo')?.textContent).toBe('repo');
    expect(m.find('.issue-repo')?.getAttribute('title')).toBe('/home/ann/src/repo');
    expect(m.find('.staging-branch')?.textContent).toBe('release/2.0');
    expect(m.find('.main-protected')?.textContent).toBe('Main is protected: the work is to target release/2.0, never main or master.');
    expect(m.find('.approve')).not.toBeNull();
    expect(m.find('.show-changes')).toBeNull();
  });

  it('keeps the line breaks of a proposed ticket and reads its branch from the body', async () => {
    const body =
      'Meeting: Sprint review\nQuote: "we keep losing sessions"\nTarget staging branch: staging (main protected)\n\n' +
      'Scope:\nFix session loss\n\nAcceptance Criteria:\n- Fix session loss\n- Verify tests pass';
    await mountCard(
      terminal({
        summary: 'Create GitHub issue in repo (staging: staging): Fix session loss',
        argv: ['gh', 'issue', 'create', '--title', 'Fix session loss', '--body', body],
      }),
    );
    const issue = m.find('.issue-body')!;
    const paragraphs = [...issue.querySelectorAll('p')];
    expect(paragraphs[0].querySelectorAll('br')).toHaveLength(2);
    expect(paragraphs[0].textContent).toBe('Meeting: Sprint reviewQuote: "we keep losing sessions"Target staging branch: staging (main protected)');
    expect([...issue.querySelectorAll('li')].map((l) => l.textContent)).toEqual(['Fix session loss', 'Verify tests pass']);
    expect(m.find('.staging-branch')?.textContent).toBe('staging');
  });

  it('loads the changes of a git command on request, and says so in words when it cannot', async () => {
    await mountCard(terminal(), (name) =>
      name === 'PilotPreviewPendingAction'
        ? { ok: true, status: 'ok', exit_code: 0, stdout: ' notes.txt | 1 +\n', preview_command: 'git diff --cached --stat' }
        : undefined,
    );
    m.find<HTMLButtonElement>('.show-changes')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'PilotPreviewPendingAction')?.[1]).toEqual(['act-3']);
    expect(m.find('.preview-output')?.textContent).toContain('notes.txt | 1 +');
    m.unmount();
    await mountCard(terminal(), (name) => {
      if (name === 'PilotPreviewPendingAction') throw new Error('pending chat action "act-3" not found');
      return undefined;
    });
    m.find<HTMLButtonElement>('.show-changes')!.click();
    await m.settle();
    expect(m.find('.card-error')?.textContent).toBe('The changes could not be read: pending chat action "act-3" not found');
    m.unmount();
    await mountCard(terminal(), (name) =>
      name === 'PilotPreviewPendingAction' ? { ok: false, status: 'error', error: 'git: not found', preview_command: 'git status --short' } : undefined,
    );
    m.find<HTMLButtonElement>('.show-changes')!.click();
    await m.settle();
    expect(m.find('.card-error')?.textContent).toBe('The changes could not be read: git: not found');
  });

  it('shows the text to type exactly, edge spaces and line breaks included, and that it submits', async () => {
    await mountCard(browserTyping());
    const box = m.find('.exact-text')!;
    expect(box.textContent).toBe('  Thanks,\nAnn  ');
    expect([...box.querySelectorAll('.edge-space')].map((e) => e.textContent)).toEqual(['  ', '  ']);
    expect(box.querySelectorAll('.line-break')).toHaveLength(1);
    expect(m.find('.site')?.textContent).toBe('https://tracker.example.com');
    expect(m.find('.page')?.textContent).toBe('https://tracker.example.com/t/42');
    expect(m.find('.field')?.textContent).toBe('Reply');
    expect(m.find('.submits')?.textContent).toBe('Then submits the form.');
  });

  it('rejects through the program and then says the action will not run', async () => {
    await mountCard(terminal(), (name) => (name === 'PilotRejectPendingAction' ? { ...terminal(), status: 'rejected' } : undefined));
    let updated: PendingChatAction | undefined;
    m.el.addEventListener('action-updated', (e) => (updated = (e as CustomEvent<PendingChatAction>).detail));
    m.find<HTMLButtonElement>('.reject')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'PilotRejectPendingAction')?.[1]).toEqual(['act-3']);
    expect(updated?.status).toBe('rejected');
    m.el.action = updated!;
    await m.settle();
    expect(m.find('.verdict')?.textContent).toBe('You rejected this action. It will not run.');
    expect(m.find('.approve')).toBeNull();
  });

  it.each([
    [{ ok: true, status: 'ok', exit_code: 0, stdout: 'done\n' }, 'ran', 'Ran with exit code 0.'],
    [{ ok: false, status: 'ok', exit_code: 1, stderr: 'nothing to commit' }, 'failed', 'Failed with exit code 1.'],
    [{ ok: false, status: 'blocked', error: 'pushing to main is blocked' }, 'blocked', 'Blocked: pushing to main is blocked. Nothing ran.'],
  ])('reads the run from the record: %j', async (result, outcome, sentence) => {
    await mountCard(terminal({ status: 'executed', result }));
    expect(m.find('.outcome')?.getAttribute('data-outcome')).toBe(outcome);
    expect(m.find('.verdict')?.textContent).toBe(sentence);
    expect(m.find('.approve')).toBeNull();
  });

  it('folds long output, keeping the rest a click away', async () => {
    const out = Array.from({ length: 25 }, (_, i) => `file${i}.txt`).join('\n');
    await mountCard(terminal({ status: 'executed', result: { ok: true, status: 'ok', exit_code: 0, stdout: out } }));
    expect(m.find('pre.stdout')?.textContent?.split('\n')).toHaveLength(20);
    expect(m.find('details.more summary')?.textContent).toBe('Show 5 more lines');
    expect(m.find('details.more pre')?.textContent).toBe('file20.txt\nfile21.txt\nfile22.txt\nfile23.txt\nfile24.txt');
  });
});

describe('tess-pending-action refused when proposed', () => {
  it('shows the issue it would have made and why it was refused, with nothing to approve', async () => {
    const body = 'Meeting: Sync\nScope: Run $(make seed) <b>first</b>\nTarget staging branch: staging (main protected)';
    await mountCard(
      terminal({
        status: 'refused',
        summary: 'Create GitHub issue in repo (staging: staging): Seed the demo',
        command: `gh issue create --title "Seed the demo" --body "${body}"`,
        argv: ['gh', 'issue', 'create', '--title', 'Seed the demo', '--body', body],
        reason: 'command substitution is not allowed',
        purpose: 'Create GitHub ticket from "Sync"',
      }),
    );
    expect(m.find('h3')?.textContent).toBe('Not staged: a command for repo');
    expect(m.find('.badge')?.textContent).toBe('Refused');
    expect(m.find('.issue-title')?.textContent).toBe('Seed the demo');
    expect(m.find('.staging-branch')?.textContent).toBe('staging');
    expect(m.find('.reason')?.textContent).toBe('command substitution is not allowed');
    expect(m.find('.reason')?.previousElementSibling?.textContent).toBe('Why it was refused');
    // The line as written, never words a program would receive.
    expect(m.find('.argv')).toBeNull();
    expect(m.find('.command-line')?.textContent).toContain('$(make seed)');
    expect(m.find('.verdict')?.textContent).toBe('Refused when it was proposed, so there is nothing to approve. Nothing ran.');
    expect(m.find('.approve, .reject, .show-changes')).toBeNull();
    expect(m.find('.issue-body b')).toBeNull();
  });
});

describe('tess-pilot with staged actions', () => {
  let p: Mounted<HTMLElementTagNameMap['tess-pilot']>;
  afterEach(() => p?.unmount());

  it('shows the stored record after the turn, approves by message and then shows how it ran', async () => {
    let stage: 'none' | 'staged' | 'ran' = 'none';
    p = await mount('tess-pilot', (t) => {
      t.auto = (name, args) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'WorkChatCatalog') return { data: {} };
        if (name === 'Assistant') {
          const message = (args[0] as { message: string }).message;
          stage = message.startsWith('Yes, run') ? 'ran' : 'staged';
          // What the model says is never what the card shows.
          return { intent: 'chat', message: 'I will run act-99 for you.' };
        }
        if (name === 'PilotPendingActions') return stage === 'staged' ? [terminal()] : [];
        if (name === 'PilotChatAction') {
          return terminal({ status: 'executed', result: { ok: true, status: 'ok', exit_code: 0, stdout: '[main 1a2b3c] x' } });
        }
        return undefined;
      };
    });
    const composer = p.find<HTMLTextAreaElement>('#composer')!;
    composer.value = 'Commit it';
    composer.dispatchEvent(new Event('input'));
    await p.settle();
    p.find<HTMLButtonElement>('button.send')!.click();
    await p.settle();
    await p.settle();
    const card = p.find('tess-pending-action')!;
    const inCard = (sel: string) => card.shadowRoot!.querySelector<HTMLElement>(sel);
    expect(inCard('.card')?.getAttribute('data-action')).toBe('act-3');
    expect(p.text()).not.toContain('act-99 for you. The pilot can run');
    inCard('.approve')!.click();
    await p.settle();
    await p.settle();
    const sent = p.t.sent.filter(([n]) => n === 'Assistant').map(([, a]) => (a[0] as { message: string }).message);
    expect(sent).toEqual(['Commit it', 'Yes, run act-3 (payload 0123456789ab).']);
    expect(p.t.sent.find(([n]) => n === 'PilotChatAction')?.[1]).toEqual(['act-3']);
    expect(inCard('.verdict')?.textContent).toBe('Ran with exit code 0.');
    expect(inCard('pre.stdout')?.textContent).toBe('[main 1a2b3c] x');
  });

  it('shows a queued draft under the turn that asked for it and sends the decision with the edit', async () => {
    const review = {
      task_id: 'task-draft-4',
      title: 'Lisbon pricing',
      request_id: '',
      state: 'open',
      decision: '',
      payload: { kind: 'inbound_reply', to: ['dana@example.com'], subject: 'Lisbon pricing', content: 'Hi Dana, [TBD].', audience_class: 'external_new' },
      internal_domains: ['example.org'],
    };
    let queued = false;
    p = await mount('tess-pilot', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'Assistant') {
          queued = true;
          return { intent: 'chat', message: 'I queued the draft for your review.' };
        }
        if (name === 'PilotDraftReviews') {
          const requestId = (p.t.sent.find(([n]) => n === 'Assistant')?.[1][0] as { request_id?: string })?.request_id ?? '';
          return queued ? [{ ...review, request_id: requestId }] : [];
        }
        if (name === 'PilotDecideDraftReview') return { draft_file: '/home/ann/.cache/Tessaron/approved-drafts/approved-draft-task-draft-4.txt', compose_hint: 'mailto:dana@example.com' };
        return undefined;
      };
    });
    const composer = p.find<HTMLTextAreaElement>('#composer')!;
    composer.value = 'Draft a note to Dana';
    composer.dispatchEvent(new Event('input'));
    await p.settle();
    p.find<HTMLButtonElement>('button.send')!.click();
    await p.settle();
    await p.settle();
    const panel = p.find('.turn tess-draft-review')!;
    expect(panel).not.toBeNull();
    const inPanel = <T extends HTMLElement>(sel: string) => panel.shadowRoot!.querySelector<T>(sel);
    const body = inPanel<HTMLTextAreaElement>('#draft-body')!;
    body.value = 'Hi Dana, the date is Friday.';
    body.dispatchEvent(new Event('input'));
    await p.settle();
    inPanel<HTMLButtonElement>('.approve')!.click();
    await p.settle();
    await p.settle();
    expect(p.t.sent.find(([n]) => n === 'PilotDecideDraftReview')?.[1]).toEqual([
      'task-draft-4', 'approve', true, 'Lisbon pricing', 'Hi Dana, the date is Friday.',
    ]);
    expect(inPanel('.path')?.textContent).toBe('/home/ann/.cache/Tessaron/approved-drafts/approved-draft-task-draft-4.txt');
    // Read again after the decision, the panel stays and says how it went.
    p.t.emit('work:changed', null);
    await p.settle();
    expect(p.find('.turn tess-draft-review')).toBe(panel);
  });

  it('reads the cards again when work changes', async () => {
    let listed: PendingChatAction[] = [];
    p = await mount('tess-pilot', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'PilotPendingActions') return listed;
        return undefined;
      };
    });
    expect(p.find('tess-pending-action')).toBeNull();
    listed = [browserTyping()];
    p.t.emit('work:changed', null);
    await p.settle();
    expect(p.find('tess-pending-action')).not.toBeNull();
  });
});
