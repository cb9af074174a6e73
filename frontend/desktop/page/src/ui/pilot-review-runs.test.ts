import { afterEach, describe, expect, it } from 'vitest';

import {
  NO_CONVERSATION_RUNS,
  NO_PENDING_RUNS,
  RUN_CHANGED,
  canDecide,
  canResume,
  type ReviewRun,
} from './pilot-review-runs';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-pilot']> | Mounted<HTMLElementTagNameMap['tess-pilot-review-runs']>;
afterEach(() => m?.unmount());

const signedOut = { configured: false, signed_in: false };

const waiting: ReviewRun = {
  id: 'run-1',
  task_id: 'task-1',
  message: 'Answer the renewal mail',
  state: 'waiting_review',
  revision: '2',
  draft: { recipients: ['ana@example.com'], subject: 'Renewal', body: 'Hi <b>Ana</b>' },
  draft_digest: 'd1',
};

type Reply = (req: Record<string, unknown>) => unknown;

function actions(): Array<Record<string, unknown>> {
  return m.t.sent.filter(([n]) => n === 'Assistant').map(([, a]) => a[0] as Record<string, unknown>);
}

async function mountRuns(reply: Reply): Promise<void> {
  m = await mount('tess-pilot-review-runs', (t) => {
    t.auto = (name, args) => {
      if (name === 'GetAuthState') return signedOut;
      if (name === 'Assistant') return reply(args[0] as Record<string, unknown>);
      return undefined;
    };
  });
  await m.settle();
}

function click(selector: string): Promise<void> {
  m.find<HTMLButtonElement>(selector)!.click();
  return m.settle();
}

describe('review run actions', () => {
  it.each([
    ['a complete draft waiting for review', waiting, true, false],
    ['revision 0', { ...waiting, revision: 0 }, false, false],
    ['no digest', { ...waiting, draft_digest: '' }, false, false],
    ['no draft', { ...waiting, draft: undefined }, false, false],
    ['approved', { ...waiting, state: 'approved' }, false, false],
    ['a resumable draft in progress', { id: 'r', state: 'drafting', can_resume: true }, false, true],
    ['resumable while gathering context', { id: 'r', state: 'querying', can_resume: true }, false, true],
    ['not resumable', { id: 'r', state: 'drafting' }, false, false],
    ['resumable flag on a decided run', { id: 'r', state: 'rejected', can_resume: true }, false, false],
  ])('%s', (_, run, decide, resume) => {
    expect(canDecide(run as ReviewRun)).toBe(decide);
    expect(canResume(run as ReviewRun)).toBe(resume);
  });
});

describe('tess-pilot review runs', () => {
  it.each([
    ['a channel with review runs', () => ({ reply_reviews_ready: true }), true],
    ['a channel without them', () => ({ reply_reviews_ready: false }), false],
    ['no runtime information', () => { throw new Error('unavailable'); }, false],
  ])('offers them only in %s', async (_, info, shown) => {
    m = await mount('tess-pilot', (t) => {
      t.auto = (name, args) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'GetRuntimeInfo') return info();
        if (name === 'WorkChatCatalog') return { data: {} };
        if (name === 'Assistant') return { runs: [] };
        void args;
        return undefined;
      };
    });
    await m.settle();
    const button = m.find<HTMLButtonElement>('button.review-runs');
    expect(button !== null).toBe(shown);
    if (!button) return;
    button.click();
    await m.settle();
    expect(m.find('[data-testid=no-review-runs]')?.textContent?.trim()).toBe(NO_PENDING_RUNS);
  });

  it('lists pending runs page by page and a conversation’s runs, with plain empty and error states', async () => {
    const page = Array.from({ length: 50 }, (_, i) => ({ id: `p${i}`, message: `m${i}`, state: 'drafting' }));
    let conversationFails = true;
    await mountRuns((req) => {
      if (req.conversation_id !== undefined) {
        if (conversationFails) throw new Error('rpc error: code = NotFound desc = That conversation is gone.');
        return {};
      }
      return { runs: req.offset === 0 ? page : [waiting] };
    });
    expect(actions()[0]).toEqual({ action: 'list-review-runs', pending_only: true, limit: 50, offset: 0 });
    expect(m.find('ul.runs li .status')?.textContent).toBe('Drafting');
    await click('button.more');
    expect(actions()[1]).toMatchObject({ pending_only: true, limit: 50, offset: 50 });
    expect(m.el.shadowRoot!.querySelectorAll('ul.runs li')).toHaveLength(51);
    expect(m.find('button.more')).toBeNull();

    (m.el as HTMLElementTagNameMap['tess-pilot-review-runs']).conversationId = 'conv-1';
    await click('button.scope-conversation');
    expect(actions()[2]).toEqual({ action: 'list-review-runs', conversation_id: 'conv-1', limit: 100 });
    expect(m.find('.error .sentence')?.textContent).toBe('That conversation is gone.');
    expect(m.find('ul.runs')).toBeNull();
    conversationFails = false;
    await click('button.retry');
    expect(m.find('.error')).toBeNull();
    expect(m.find('[data-testid=no-review-runs]')?.textContent?.trim()).toBe(NO_CONVERSATION_RUNS);
  });

  it('opens a run, shows its draft as text and decides it with a stable key', async () => {
    let decideFails = true;
    await mountRuns((req) => {
      if (req.action === 'list-review-runs') return { runs: [waiting] };
      if (req.action === 'get-review-run') return { run: waiting };
      if (req.action === 'decide-review-task') {
        if (decideFails) throw new Error('rpc error: code = Aborted desc = The draft changed; open it again.');
        return { run: { ...waiting, state: 'approved', revision: '3', decided_by: 'me' } };
      }
      return undefined;
    });
    await click('button.run[data-run=run-1]');
    expect(actions().at(-1)).toEqual({ action: 'get-review-run', run_id: 'run-1' });
    expect(m.find('.draft .body')?.textContent).toBe('Hi <b>Ana</b>');
    expect(m.find('.draft b')).toBeNull();
    expect(m.find('button.resume')).toBeNull();

    await click('button.approve');
    const first = actions().at(-1)!;
    expect(first).toMatchObject({
      action: 'decide-review-task', task_id: 'task-1', expected_revision: 2, draft_digest: 'd1', decision: 'approve',
    });
    // The failure leaves no run selected.
    expect(m.find('.detail')).toBeNull();
    expect(m.find('.error .sentence')?.textContent).toBe('The draft changed; open it again.');

    decideFails = false;
    await click('button.run[data-run=run-1]');
    await click('button.approve');
    const again = actions().filter((a) => a.action === 'decide-review-task');
    expect(again).toHaveLength(2);
    expect(again[1].request_id).toBe(first.request_id);
    expect(m.find('.detail .status')?.textContent).toBe('Approved by me');
    expect(m.find('button.approve')).toBeNull();
  });

  it('refuses a run that comes back under another identifier', async () => {
    await mountRuns((req) => {
      if (req.action === 'list-review-runs') return { runs: [waiting] };
      if (req.action === 'get-review-run') return { run: { ...waiting, id: 'run-9' } };
      return undefined;
    });
    await click('button.run[data-run=run-1]');
    expect(m.find('.detail')).toBeNull();
    expect(m.find('.error .sentence')?.textContent).toBe(RUN_CHANGED);
  });

  it('resumes a stopped run and reads it again', async () => {
    const stopped = { id: 'run-2', message: 'Reply to Globex', state: 'drafting', can_resume: true };
    let resumed = false;
    await mountRuns((req) => {
      if (req.action === 'list-review-runs') return { runs: [stopped] };
      if (req.action === 'resume-review-run') {
        resumed = true;
        return { run: { id: 'run-2' } };
      }
      if (req.action === 'get-review-run') return { run: resumed ? { ...waiting, id: 'run-2' } : stopped };
      return undefined;
    });
    await click('button.run[data-run=run-2]');
    expect(m.find('button.approve')).toBeNull();
    await click('button.resume');
    const sent = actions().map((a) => a.action);
    expect(sent.slice(-3, -1)).toEqual(['resume-review-run', 'get-review-run']);
    expect(actions().find((a) => a.action === 'resume-review-run')).toEqual({ action: 'resume-review-run', run_id: 'run-2' });
    expect(m.find('.detail .status')?.textContent).toBe('Waiting for review');
    expect(m.find('button.approve')).not.toBeNull();
  });
});
