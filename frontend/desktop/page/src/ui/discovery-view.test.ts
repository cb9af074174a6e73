import { afterEach, describe, expect, it } from 'vitest';

import type { DiscoveryBrief, EngineProgress, WorkProposal } from '../api/engineStore';
import { signedIn, signedOut } from '../api/testStates';
import { cadenceWords } from './discovery-view';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-discovery']>;
afterEach(() => m?.unmount());

const emptyScan = {
  scan_id: '', roots: [], total_files: 0, spreadsheets: [], clusters: [], suggestions: [],
  cloud_placeholders_skipped: 0, denied_skipped: 0, elapsed_ms: 0, completed_at: '0001-01-01T00:00:00Z',
};

const noBrief: DiscoveryBrief = {
  run_id: '',
  profile: { role_label: '', summary: '', top_tools: [], recurring_files_count: 0, threads_analyzed: 0, generated_at: '0001-01-01T00:00:00Z' },
  scan: emptyScan, proposals: [], elapsed_ms: 0, ready_at: '0001-01-01T00:00:00Z',
};

const chase: WorkProposal = {
  id: 'prop_recurring_task_0123456789ab', kind: 'recurring_task', title: 'Chase overdue POs',
  summary: 'Two purchase orders are overdue with Acme Supply.', why_spotted: 'Your tracker marks them Overdue.',
  cadence: 'Weekly', action_prompt: 'Draft the chase', draft_preview: 'Hi Dana, could you confirm PO-4417?\n[Held for your approval: nothing is sent without it.]',
  metrics: [{ label: 'overdue', value: '2' }],
  receipts: [{ kind: 'file', title: 'po_tracker.csv', location: 'Documents', detail: 'Row 2: PO-4417 Overdue' }],
  spec: {
    schema_version: 1, maturity: 'draft', primary_signals: [],
    known: {
      trigger_summary: 'Every Monday', approval_mode: 'approve_each', output_artifact: 'email',
      sources: [], steps: [{ id: 's1', verb: 'read', summary: 'Read the tracker' }],
    },
    open_slots: [{ id: 'q1', kind: 'recipient', status: 'open', blocking: true, question: 'Who receives the chase?', default_value: 'The vendor contact', options: ['Vendor', 'Buyer'] }],
    signal_receipts: [], autonomy_wall: '', mend_count: 0,
  },
  score: 0.9, confidence: 0.8,
};

const dashboard: WorkProposal = {
  ...chase, id: 'prop_live_dashboard_0123456789ab', kind: 'live_dashboard', title: 'PO tracker dashboard', spec: undefined, draft_preview: undefined,
};

const brief: DiscoveryBrief = {
  ...noBrief, run_id: 'eng_1_1',
  profile: { ...noBrief.profile, role_label: 'Procurement', summary: 'You keep purchase orders moving.', top_tools: ['Gmail'], recurring_files_count: 1, threads_analyzed: 2, generated_at: '2026-12-19T10:00:00Z' },
  proposals: [chase, dashboard],
  signals: [{
    id: 'sig_1', signal_kind: 'deadline', source_kind: 'email', provider: 'gmail', title: 'PO-4417 overdue',
    location: 'Inbox', timestamp: '2026-12-18T09:00:00Z', verbatim_quote: 'It is overdue.', matched_rule: 'r',
    visibility_scope: 'private', confidence: 0.7,
  }],
  company_harness: {
    generated_at: '2026-12-19T10:00:00Z', local_repos: [{ name: 'ledger', path: '/x' }],
    team_roles: [{ person: 'Dana Ortiz', role_guess: 'vendor', touch_count: 2 }], active_tools: ['Gmail', 'Slack'],
  },
  ready_at: '2026-12-19T10:00:00Z',
};

function report(stage: string, over: Partial<EngineProgress> = {}): EngineProgress {
  return {
    run_id: 'eng_1_1', stage, detail: `${stage} detail`, files_scanned: 3, threads_analyzed: 2,
    proposals_found: 0, elapsed_ms: 1200, done: false, ...over,
  };
}

function program(latest: DiscoveryBrief) {
  return (name: string) => {
    switch (name) {
      case 'LocalFSGetDiscoveryBrief': return latest;
      case 'LocalFSDefaultRoots': return ['/home/ana/Documents', '/home/ana/Work'];
      case 'LocalFSGetInventory': return { roots: ['/home/ana/Work'] };
      case 'LocalFSStartEngineDiscovery': return report('files');
      case 'GetAuthState': return signedIn;
      default: return undefined;
    }
  };
}

function steps(): Record<string, string> {
  const out: Record<string, string> = {};
  m.el.shadowRoot!.querySelectorAll('.steps li').forEach((li) => {
    out[li.getAttribute('data-stage')!] = li.getAttribute('data-state')!;
  });
  return out;
}

describe('tess-discovery', () => {
  it('before any run says what it reads, that it sends nothing, and offers the goal field', async () => {
    m = await mount('tess-discovery', (t) => (t.auto = program(noBrief)));
    const text = m.text();
    expect(text).toContain('It sends nothing anywhere.');
    expect(m.find('[data-testid=read-folders]')?.textContent).toContain('/home/ana/Work (granted)');
    expect(m.find('[data-testid=read-folders]')?.textContent).toContain('/home/ana/Documents (default work folder)');
    expect(m.find<HTMLInputElement>('#pain-goal')!.maxLength).toBe(240);
    expect(text).toContain('What work would you like help with?');
    expect(m.find('button.discover')?.textContent).toBe('Discover my work');
  });

  it('keeps the goal being typed while another screen is shown, and forgets it at sign-out', async () => {
    m = await mount('tess-discovery', (t) => (t.auto = program(noBrief)));
    const input = m.find<HTMLInputElement>('#pain-goal')!;
    input.value = 'chase overdue POs';
    input.dispatchEvent(new Event('input'));
    await m.settle();
    // The shell makes the screen anew each time it is opened.
    const host = m.el.parentElement!;
    m.el.remove();
    const again = document.createElement('tess-discovery');
    host.append(again);
    await again.updateComplete;
    expect(again.shadowRoot!.querySelector<HTMLInputElement>('#pain-goal')!.value).toBe('chase overdue POs');
    m.t.emit('auth:changed', signedOut);
    await m.settle();
    again.remove();
    const afterSignOut = document.createElement('tess-discovery');
    host.append(afterSignOut);
    await afterSignOut.updateComplete;
    expect(afterSignOut.shadowRoot!.querySelector<HTMLInputElement>('#pain-goal')!.value).toBe('');
  });

  it('starts a run with the goal, steps through the stages of that run only, and shows its brief', async () => {
    m = await mount('tess-discovery', (t) => (t.auto = program(noBrief)));
    const input = m.find<HTMLInputElement>('#pain-goal')!;
    input.value = '  chase overdue POs  ';
    input.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('button.discover')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'LocalFSStartEngineDiscovery')?.[1]).toEqual([{ user_pain_goal: 'chase overdue POs' }]);
    expect(steps()).toEqual({ files: 'current', schemas: 'todo', messages: 'todo', synthesizing: 'todo', ready: 'todo' });

    m.t.emit('localfs:engine-progress', report('messages'));
    m.t.emit('localfs:engine-progress', report('synthesizing', { run_id: 'eng_0_9' }));
    await m.settle();
    expect(steps().messages).toBe('current');
    expect(m.find('[data-testid=run-detail]')?.textContent).toBe('messages detail');
    expect(m.text()).toContain('Run again');

    m.t.emit('localfs:engine-progress', report('ready', { done: true, proposals_found: 2 }));
    m.t.emit('localfs:engine-ready', brief);
    await m.settle();
    expect(Object.values(steps()).every((s) => s === 'done')).toBe(true);
    expect(m.find('[data-testid=profile]')?.textContent).toContain('Procurement');
    expect(m.find('[data-testid=recurring] [data-testid=proposal]')?.textContent).toContain('Chase overdue POs');
    expect(m.find('[data-testid=dashboards] [data-testid=proposal]')?.textContent).toContain('PO tracker dashboard');
    expect(m.find('[data-testid=replies]')).toBeNull();
    expect(m.find('[data-testid=receipts]')?.textContent).toContain('po_tracker.csv');
    expect(m.find('[data-testid=draft-preview]')?.textContent).toContain('[Held for your approval');
    expect(m.find('[data-testid=draft-badge]')?.textContent).toBe('Draft');
    const text = m.text();
    expect(text).toContain('Who receives the chase? Default: The vendor contact Options: Vendor, Buyer');
    expect(text).toContain('“It is overdue.”');
    expect(text).toContain('Dana Ortiz vendor');
    expect(text).toContain('Gmail, Slack');
  });

  it('says where a noticed signal was seen without a dangling separator when it has no time', async () => {
    const untimed = { ...brief.signals![0], provider: 'Local Workbook', title: 'Readings', timestamp: '0001-01-01T00:00:00Z' };
    m = await mount('tess-discovery', (t) => (t.auto = program({ ...brief, signals: [untimed, brief.signals![0]] })));
    const metas = [...m.el.shadowRoot!.querySelectorAll('blockquote + .meta')].map((p) => p.textContent);
    expect(metas[0]).toBe('Local Workbook · Readings');
    expect(metas[1]).toMatch(/^gmail · PO-4417 overdue · \S/);
  });

  it('shows the brief on opening, and what helps when nothing recurring was found', async () => {
    m = await mount('tess-discovery', (t) => (t.auto = program({ ...brief, proposals: [] })));
    expect(m.find('[data-testid=no-proposals]')?.textContent).toContain('Nothing recurring found yet');
    expect(m.find('button.run-again')).not.toBeNull();
  });

  it('shows a refusal in a sentence', async () => {
    m = await mount('tess-discovery', (t) => {
      const base = program(noBrief);
      t.auto = (name) => {
        if (name === 'LocalFSStartEngineDiscovery') {
          throw new Error('LocalFSStartEngineDiscovery failed unexpectedly. The problem was reported.');
        }
        return base(name);
      };
    });
    m.find<HTMLButtonElement>('button.discover')!.click();
    await m.settle();
    expect(m.find('[data-testid=engine-error]')?.textContent).toBe('Discovery stopped unexpectedly. The problem was reported; try again.');
  });
});

describe('cadenceWords', () => {
  it.each([
    ['on_meeting_end', 'After each meeting'],
    ['weekly', 'Weekly'],
    ['on_change', 'When the file changes'],
    ['active', 'In active use'],
    ['every_sprint', 'every sprint'],
    ['', ''],
  ])('%s reads as "%s"', (cadence, words) => {
    expect(cadenceWords(cadence)).toBe(words);
  });
});
