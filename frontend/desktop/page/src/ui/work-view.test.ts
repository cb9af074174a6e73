import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-work']>;
afterEach(() => m?.unmount());

type Req = { action: string } & Record<string, unknown>;

const wfA = { id: 'wf-a', title: 'Weekly digest', revision: 3, enabled: true, trigger_summary: 'Mondays 09:00',
  next_run_at: '2026-12-28T09:00:00Z', owner_subject_id: 'ana' };
const wfB = { id: 'wf-b', title: 'Lead triage', revision: 1, enabled: false, trigger_summary: 'Hourly', owner_subject_id: 'bo' };

const SIGNED_IN = { ...signedIn, organization_id: 'org-a' };

function b64(value: unknown): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(value))));
}

const review = {
  id: 't-1', kind: 'TASK_KIND_REVIEW', state: 'TASK_STATE_OPEN', revision: '4', title: 'Reply to Ana',
  review_digest: 'd4', review_payload_json: b64({ subject: 'Re: plan', content: 'Thanks, Ana.' }),
};

// Answers Work requests with `work` (by action) and everything else with `other`.
function program(work: (r: Req) => unknown, other: Record<string, unknown> = {}) {
  return (name: string, args: unknown[]) => {
    if (name === 'GetAuthState') return SIGNED_IN;
    if (name === 'PendingTaskInvitation') return other.PendingTaskInvitation ?? '';
    if (name === 'WorkflowsText') {
      const answer = work(args[0] as Req);
      if (answer instanceof Error) throw answer;
      return JSON.stringify(answer);
    }
    if (name in other) {
      const answer = other[name];
      if (answer instanceof Error) throw answer;
      return answer;
    }
    throw new Error(`unexpected ${name}`);
  };
}

function workSent(t: Mounted<HTMLElementTagNameMap['tess-work']>['t']): Req[] {
  return t.sent.filter(([n]) => n === 'WorkflowsText').map(([, a]) => a[0] as Req);
}

describe('tess-work', () => {
  it('lists workflows, searches as you type, loads more and deletes after the impact', async () => {
    m = await mount('tess-work', (t) => {
      t.auto = program((r) => {
        switch (r.action) {
          case 'find-workflows':
            if (r.offset === 0 && !r.query) return { items: [wfA], next_offset: 1, has_more: true };
            if (r.offset === 1) return { items: [wfB], next_offset: 0, has_more: false };
            return { items: [], next_offset: 0, has_more: false };
          case 'set-workflow-enabled':
            return { ...wfA, enabled: false, revision: 4 };
          case 'deletion-impact':
            return { digest: 'imp-1', runs: 2 };
          case 'delete-workflow':
            return {};
          default:
            return new Error(`unexpected ${r.action}`);
        }
      });
    });
    expect(m.find('table.workflows tbody')?.textContent).toContain('Weekly digest');
    expect(m.find('table.workflows tbody')?.textContent).toContain('Mondays 09:00');
    m.find<HTMLButtonElement>('button.more')!.click();
    await m.settle();
    expect(m.find('table.workflows tbody')?.textContent).toContain('Lead triage');
    expect(m.find('button.more')).toBeNull();

    m.find<HTMLInputElement>('input.enabled')!.dispatchEvent(new Event('change'));
    await m.settle();
    expect(workSent(m.t).find((r) => r.action === 'set-workflow-enabled')).toMatchObject({
      id: 'wf-a', expected_revision: 3, enabled: false,
    });

    m.find<HTMLButtonElement>('button.delete')!.click();
    await m.settle();
    expect(m.find('.impact')?.textContent).toContain('runs: 2');
    expect(workSent(m.t).some((r) => r.action === 'delete-workflow')).toBe(false);
    m.find<HTMLButtonElement>('button.confirm-delete')!.click();
    await m.settle();
    expect(workSent(m.t).find((r) => r.action === 'delete-workflow')).toMatchObject({
      id: 'wf-a', expected_revision: 4, impact_digest: 'imp-1',
    });
    expect(m.find('table.workflows tbody')?.textContent).not.toContain('Weekly digest');

    const box = m.find<HTMLInputElement>('input.search')!;
    box.value = 'zzz';
    box.dispatchEvent(new Event('input'));
    await m.settle();
    expect(workSent(m.t).at(-1)).toMatchObject({ action: 'find-workflows', query: 'zzz', offset: 0 });
    expect(m.find('.empty')?.textContent).toBe('No workflows match this search.');
  });

  it('issues a webhook, showing its key once, and revokes it', async () => {
    const withHook = { ...wfA, triggers: [{ id: 'tr-1', kind: 'webhook' }] };
    m = await mount('tess-work', (t) => {
      t.auto = program((r) => {
        if (r.action === 'find-workflows') return { items: [withHook], next_offset: 0, has_more: false };
        if (r.action === 'get-workflow') return withHook;
        if (r.action === 'issue-webhook') return { active: true, hook_id: 'h-1', key: 'k-secret', url: 'https://api.example.com/hooks/h-1' };
        if (r.action === 'revoke-webhook') return { active: false, hook_id: '', key: '', url: '' };
        return new Error(`unexpected ${r.action}`);
      });
    });
    m.find<HTMLAnchorElement>('a.open')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('button.issue')!.click();
    await m.settle();
    expect(m.find('.key')?.textContent).toBe('k-secret');
    expect(m.find('.url')?.textContent).toBe('https://api.example.com/hooks/h-1');
    expect(m.find('button.copy')).not.toBeNull();
    m.find<HTMLButtonElement>('button.revoke')!.click();
    await m.settle();
    expect(m.find('.key')).toBeNull();
    expect(workSent(m.t).find((r) => r.action === 'revoke-webhook')).toMatchObject({ workflow_id: 'wf-a', trigger_id: 'tr-1' });
  });

  it('shows runs with the controls their state allows and saves a prep sheet', async () => {
    const sheet = {
      kind: 'prep_sheet', artifact_id: '0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e', filename: 'workflow-demo-prep.html',
      content_type: 'text/html; charset=utf-8', size: 120, sha256: 'a'.repeat(64),
    };
    const failed = { id: 'r-1', state: 'failed', revision: 2, steps: [{ id: 's1', title: 'Draft', state: 'failed' }] };
    const done = { id: 'r-2', state: 'succeeded', revision: 5, steps: [], result: { artifacts: [sheet] } };
    m = await mount('tess-work', (t) => {
      t.auto = program((r) => {
        if (r.action === 'find-workflows') return { items: [], next_offset: 0, has_more: false };
        if (r.action === 'find-runs') return { items: [failed, done], next_offset: 0, has_more: false };
        if (r.action === 'control-run') return { ...failed, state: 'queued', revision: 3 };
        if (r.action === 'download-run-artifact') return { saved: true };
        return new Error(`unexpected ${r.action}`);
      });
    });
    m.find<HTMLButtonElement>('button.tab-runs')!.click();
    await m.settle();
    expect(m.find('table.runs')?.textContent).toContain('Draft: failed');
    expect(m.find('button.control-cancel')).toBeNull();
    m.find<HTMLButtonElement>('button.control-retry')!.click();
    await m.settle();
    expect(workSent(m.t).find((r) => r.action === 'control-run')).toMatchObject({ id: 'r-1', expected_revision: 2, control: 'retry' });
    expect(m.find('button.control-cancel')).not.toBeNull();
    m.find<HTMLButtonElement>('button.prep-sheet')!.click();
    await m.settle();
    expect(workSent(m.t).find((r) => r.action === 'download-run-artifact')).toMatchObject({
      run_id: 'r-2', artifact_id: sheet.artifact_id,
    });
    expect(m.find('.notice')?.textContent).toBe('The prep sheet was saved.');
  });

  it('edits a draft, saves the edit on the task, then approves the revision', async () => {
    m = await mount('tess-work', (t) => {
      t.auto = program((r) => {
        if (r.action === 'find-workflows') return { items: [], next_offset: 0, has_more: false };
        if (r.action === 'find-tasks') return { tasks: [review] };
        if (r.action === 'revise-review-task') return { task: { ...review, revision: '5', review_digest: 'd5' } };
        if (r.action === 'decide-task-review') return { task: { ...review, state: 'TASK_STATE_COMPLETED' } };
        return new Error(`unexpected ${r.action}`);
      });
    });
    m.find<HTMLButtonElement>('button.tab-inbox')!.click();
    await m.settle();
    expect(m.find('.draft')?.textContent).toBe('Thanks, Ana.');
    m.find<HTMLButtonElement>('button.edit')!.click();
    await m.settle();
    const body = m.find<HTMLTextAreaElement>('textarea.edit-body')!;
    body.value = 'Thanks, Ana. See you Monday.';
    body.dispatchEvent(new Event('input'));
    m.find<HTMLButtonElement>('button.approve-edited')!.click();
    await m.settle();
    const sent = workSent(m.t);
    const revise = sent.find((r) => r.action === 'revise-review-task')!;
    expect(revise).toMatchObject({ id: 't-1', expected_revision: 4, expected_review_digest: 'd4' });
    expect(revise.review_payload).toEqual({ subject: 'Re: plan', content: 'Thanks, Ana. See you Monday.' });
    expect(sent.find((r) => r.action === 'decide-task-review')).toMatchObject({
      id: 't-1', decision: 'approve', expected_revision: 5, review_digest: 'd5', edited: true,
      edited_subject: 'Re: plan', edited_body: 'Thanks, Ana. See you Monday.',
    });
    expect(m.find('.empty')?.textContent).toBe('Nothing needs you right now.');
  });

  it('offers Refresh when a decision is refused because the task changed', async () => {
    m = await mount('tess-work', (t) => {
      t.auto = program((r) => {
        if (r.action === 'find-workflows') return { items: [], next_offset: 0, has_more: false };
        if (r.action === 'find-tasks') return { tasks: [review] };
        if (r.action === 'decide-task-review') return new Error('This task changed. Refresh and try again.');
        return new Error(`unexpected ${r.action}`);
      });
    });
    m.find<HTMLButtonElement>('button.tab-inbox')!.click();
    await m.settle();
    m.find<HTMLButtonElement>('button.reject')!.click();
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('This task changed. Refresh and try again.');
    expect(workSent(m.t).find((r) => r.action === 'decide-task-review')).toMatchObject({ decision: 'reject' });
    const before = workSent(m.t).filter((r) => r.action === 'find-tasks').length;
    m.find<HTMLButtonElement>('button.refresh')!.click();
    await m.settle();
    expect(workSent(m.t).filter((r) => r.action === 'find-tasks')).toHaveLength(before + 1);
  });

  it('offers a task invitation, retries a failed open and opens the shared workflow', async () => {
    let fail = true;
    m = await mount('tess-work', (t) => {
      t.auto = (name, args) => {
        if (name === 'OpenTaskInvitation') {
          if (fail) throw new Error('Tessaron couldn\'t accept this invitation right now. Open the link again in a moment.');
          return { workflow_id: 'wf-b', auth: SIGNED_IN };
        }
        return program((r) => {
          if (r.action === 'find-workflows') return { items: [wfA, wfB], next_offset: 0, has_more: false };
          if (r.action === 'get-workflow') return wfB;
          return new Error(`unexpected ${r.action}`);
        })(name, args);
      };
    });
    expect(m.find('.invitation')).toBeNull();
    m.t.emit('task-invitation:open', '0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e');
    await m.settle();
    expect(m.find('.invitation')?.textContent).toContain('You were invited to a shared task');
    m.find<HTMLButtonElement>('button.open-invitation')!.click();
    await m.settle();
    expect(m.find('.invitation-error')?.textContent).toContain("couldn't accept this invitation");
    expect(m.find('button.open-invitation')?.textContent).toBe('Try again');
    fail = false;
    m.find<HTMLButtonElement>('button.open-invitation')!.click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'OpenTaskInvitation').map(([, a]) => a)).toEqual([
      ['0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e'], ['0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e'],
    ]);
    expect(m.find('.invitation')).toBeNull();
    expect(workSent(m.t).find((r) => r.action === 'get-workflow')).toMatchObject({ id: 'wf-b' });
    expect(m.find('.opened h2')?.textContent).toBe('Lead triage');
  });

  it('offers the invitation left pending before the window, once signed in', async () => {
    m = await mount('tess-work', (t) => {
      t.auto = program(() => ({ items: [], next_offset: 0, has_more: false }), {
        PendingTaskInvitation: '0b7c1d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e',
      });
    });
    expect(m.find('.invitation')?.textContent).toContain('You were invited to a shared task');
  });
  describe('new scheduled task', () => {
    const empty = { items: [], next_offset: 0, has_more: false };
    function set(selector: string, value: string, event = 'input') {
      const el = m.find<HTMLInputElement>(selector)!;
      el.value = value;
      el.dispatchEvent(new Event(event));
    }
    async function openForm(work: (r: Req) => unknown) {
      m = await mount('tess-work', (t) => {
        t.auto = program((r) => (r.action === 'find-workflows' ? empty : work(r)));
      });
      m.find<HTMLButtonElement>('button.new-schedule')!.click();
      await m.settle();
      set('input.title', '  Friday report ');
      set('textarea.instructions', 'Sum up the week’s tickets.');
      set('input.time', '16:30');
      set('input.timezone', 'Europe/Berlin');
      set('select.repeat', 'weekly', 'change');
      await m.settle();
      set('select.day', '5', 'change');
      await m.settle();
    }

    it('checks the schedule without saving it and counts the instructions as they are typed', async () => {
      await openForm((r) =>
        r.action === 'test-workflow'
          ? { definition: {}, next_run_label: 'Fri 1 Jan, 4:30 PM', result: 'Schedule checks out: every Friday at 16:30 Europe/Berlin.' }
          : new Error(`unexpected ${r.action}`),
      );
      // The apostrophe is three bytes, and the limit is on bytes.
      expect(m.find('.count')?.textContent).toBe('28 / 8,000');
      m.find<HTMLButtonElement>('button.check')!.click();
      await m.settle();
      const sent = workSent(m.t).find((r) => r.action === 'test-workflow');
      expect(sent).toEqual({
        action: 'test-workflow', title: '  Friday report ', instructions: 'Sum up the week’s tickets.', time: '16:30',
        timezone: 'Europe/Berlin', repeat: 'weekly', notification: 'changes', day: 5,
      });
      expect(m.find('.checked')?.textContent).toContain('Schedule checks out: every Friday at 16:30 Europe/Berlin.');
      expect(m.find('.next-run')?.textContent).toBe('Next run: Fri 1 Jan, 4:30 PM');
      set('textarea.instructions', 'x'.repeat(8001));
      await m.settle();
      expect(m.find('.count')?.textContent).toBe('8,001 / 8,000');
      expect(m.find('.count')?.classList.contains('over')).toBe(true);
      expect(m.find('.checked')).toBeNull();
    });

    it('shows each refusal beside its field', async () => {
      const refusals: Array<[string, string]> = [
        ['Give the task a name.', '.title-error'],
        ['Shorten the instructions to 8,000 characters.', '.instructions-error'],
        ['Choose a valid time.', '.time-error'],
        ['Choose a valid time zone.', '.timezone-error'],
        ['Choose how often the task repeats.', '.repeat-error'],
        ['Choose a valid notification setting.', '.notification-error'],
        ['The Work service is not available.', '.form-error'],
      ];
      let refusal = '';
      await openForm(() => new Error(`rpc error: code = InvalidArgument desc = ${refusal}`));
      for (const [sentence, where] of refusals) {
        refusal = sentence;
        m.find<HTMLButtonElement>('button.check')!.click();
        await m.settle();
        expect(m.find(where)?.textContent, sentence).toBe(sentence);
        expect(m.find('form')!.querySelectorAll('.field-error').length).toBe(1);
      }
      set('select.repeat', 'once', 'change');
      await m.settle();
      refusal = 'Choose a date and time in the future.';
      m.find<HTMLButtonElement>('button.check')!.click();
      await m.settle();
      expect(m.find('.date-error')?.textContent).toBe(refusal);
    });

    it('creates the task under one key, runs it now when asked and opens the new workflow', async () => {
      const saved = { id: 'wf-new', title: 'Friday report', revision: 1, trigger_summary: 'every Friday at 16:30 Europe/Berlin' };
      let fail = true;
      await openForm((r) => {
        if (r.action === 'create-workflow') {
          if (fail) {
            fail = false;
            return new Error('The Work service did not answer in time.');
          }
          return { next_run_label: 'Fri 1 Jan, 4:30 PM', run: { id: 'run-1' }, workflow: saved };
        }
        if (r.action === 'get-workflow') return saved;
        return new Error(`unexpected ${r.action}`);
      });
      m.find<HTMLInputElement>('input.run-now')!.click();
      m.find<HTMLButtonElement>('button.create')!.click();
      await m.settle();
      expect(m.find('.form-error')?.textContent).toBe('The Work service did not answer in time.');
      m.find<HTMLButtonElement>('button.create')!.click();
      await m.settle();
      await m.settle();
      const creates = workSent(m.t).filter((r) => r.action === 'create-workflow');
      expect(creates).toHaveLength(2);
      expect(creates[0]).toMatchObject({ repeat: 'weekly', day: 5, run_now: true });
      expect(creates[1].request_id).toBe(creates[0].request_id);
      expect(workSent(m.t).find((r) => r.action === 'get-workflow')).toMatchObject({ id: 'wf-new' });
      expect(m.find('.opened h2')?.textContent).toBe('Friday report');
      expect(m.find('.notice')?.textContent).toBe('Scheduled Friday report and started its first run.');
      expect(m.find('tess-work-schedule-form')).toBeNull();
    });
  });

  it('reloads the open list on work:changed, under the line about scheduled runs', async () => {
    let runs: unknown[] = [];
    m = await mount('tess-work', (t) => {
      t.auto = program((r) => {
        if (r.action === 'find-workflows') return { items: [], next_offset: 0, has_more: false };
        if (r.action === 'find-runs') return { items: runs, next_offset: 0, has_more: false };
        return new Error(`unexpected ${r.action}`);
      });
    });
    const note = 'Scheduled runs finish while Tessaron is open and signed in.';
    expect(m.find('.runs-note')?.textContent).toBe(note);
    m.find<HTMLButtonElement>('button.tab-runs')!.click();
    await m.settle();
    expect(m.find('.empty')?.textContent).toBe('No runs yet.');
    expect(m.find('.runs-note')?.textContent).toBe(note);
    runs = [{ id: 'r-1', workflow_title: 'Friday report', state: 'succeeded', revision: 3, steps: [] }];
    m.t.emit('work:changed', null);
    await m.settle();
    expect(m.find('table.runs td.state')?.textContent).toBe('succeeded');
    expect(m.find('.runs-note')?.textContent).toBe(note);
  });
});
