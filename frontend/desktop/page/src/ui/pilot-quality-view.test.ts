import { afterEach, describe, expect, it } from 'vitest';

import type { ChatDojoPolicy, ChatDojoScorecard, DistilledReport } from '../api/chatDojo';
import { chatDojoSentence, scoreParts } from '../api/chatDojo';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-pilot-quality']>;
afterEach(() => m?.unmount());

const policy: ChatDojoPolicy = {
  policy_id: 'auc-v4', version: '4.1.1', max_tool_rounds: 6, max_history_turns: 8, temperature: 0.2,
};

const emptyCard: ChatDojoScorecard = {
  policy_id: 'auc-v4', policy_version: '4.1.1', generated_at: '2026-12-19T10:00:00Z', total_turns: 0,
  total_stream_events: 0, first_pass_resolution_rate: 0, approval_rate: 0, approval_samples: 0,
  proactive_graduations: 0, median_latency_ms: 0, median_first_signal_ms: 0, grounded_honesty_rate: 0,
  rewound_turns: 0, rated_up_turns: 0, rated_down_turns: 0, composite_score: 0,
};

const emptyReport: DistilledReport = {
  schema_version: 1, generated_at: '2026-12-19T10:00:00Z', policy_id: 'auc-v4', policy_version: '4.1.1',
  scorecard: emptyCard, common_workflows: [], action_playbooks: [], failure_signatures: [],
};

const card: ChatDojoScorecard = {
  ...emptyCard, total_turns: 2, total_stream_events: 3, first_pass_resolution_rate: 0.5,
  grounded_honesty_rate: 0.5, proactive_graduations: 1, median_latency_ms: 1200, median_first_signal_ms: 300,
  rewound_turns: 1, rated_up_turns: 1, composite_score: 54.5,
  draft_edit_summary: {
    total_decisions: 2, sent_total: 1, zero_edit_send_rate: 1, low_edit_send_rate: 1, heavy_rewrite_rate: 0,
    placeholder_resolved_count: 0, rejected_count: 0, skipped_count: 1, cut_over_30_pct_rate: 0,
  },
};

const report: DistilledReport = {
  ...emptyReport,
  scorecard: card,
  draft_edit_summary: card.draft_edit_summary,
  common_workflows: [{
    signature: 'file_save|live_view|watch_save->refresh_dashboard', trigger_kind: 'file_save',
    source_kinds: ['file'], step_verbs: ['watch_save', 'refresh_dashboard'], approval_mode: 'live_view',
    observed_count: 1, approved_count: 0, rejected_count: 0, mended_count: 0, drifted_count: 0, approval_rate: 0,
  }],
  action_playbooks: [{
    sequence: ['search_local_files', 'read_spreadsheet'], artifact_kinds: ['dashboard'], count: 2,
    first_pass_success_rate: 0.5, median_latency_ms: 1200,
  }],
  failure_signatures: [{ kind: 'rewound', tool_sequence: ['search_local_files'], count: 1 }],
};

interface Program {
  report: DistilledReport;
  policy: ChatDojoPolicy;
  traceDir: string;
  apply?: (text: string) => ChatDojoPolicy;
  exportTo?: (folder: string) => string;
}

function program(p: Program) {
  return (name: string, args: unknown[]) => {
    switch (name) {
      case 'ChatDojoDistillReport': return p.report;
      case 'ChatDojoGetPolicy': return p.policy;
      case 'ChatDojoTraceDir': return p.traceDir;
      case 'ChatDojoApplyPolicy': return p.apply!(args[0] as string);
      case 'ChatDojoExportSnapshot': return p.exportTo!(args[0] as string);
      default: return undefined;
    }
  };
}

function policyRow(label: string): string | undefined {
  return m.find(`dd[data-row="${label}"]`)?.textContent?.trim();
}

function button(cls: string): HTMLButtonElement {
  return m.find<HTMLButtonElement>(`button.${cls}`)!;
}

function sentOf(name: string): unknown[][] {
  return m.t.sent.filter(([n]) => n === name).map(([, args]) => args);
}

describe('tess-pilot-quality', () => {
  it('shows the empty state with the policy and a folder field while nothing is recorded and tracing is off', async () => {
    m = await mount('tess-pilot-quality', (t) => {
      t.auto = program({ report: emptyReport, policy, traceDir: '' });
    });
    expect(m.find('[data-testid=empty]')?.textContent?.trim())
      .toBe('Nothing recorded yet. Ask the pilot something and come back.');
    expect(m.find('[data-testid=composite-score]')).toBeNull();
    expect(policyRow('Policy')).toBe('auc-v4@4.1.1');
    expect(policyRow('Tool rounds')).toBe('6');
    expect(policyRow('History')).toBe('8 turns');
    expect(policyRow('Temperature')).toBe('0.2');
    expect(policyRow('Disabled tools')).toBe('None');
    expect(m.find('#export-folder')).not.toBeNull();
    expect(JSON.parse(m.find<HTMLTextAreaElement>('#policy-json')!.value)).toEqual(policy);
  });

  it('shows the score with its parts, the counts, the draft decisions and the three tables', async () => {
    m = await mount('tess-pilot-quality', (t) => {
      t.auto = program({ report, policy: { ...policy, disabled_tools: ['open_file', 'send_email'] }, traceDir: '/t' });
    });
    expect(m.find('[data-testid=empty]')).toBeNull();
    expect(m.find('[data-testid=composite-score]')?.textContent).toBe('54.5');
    expect(m.find('[data-testid=total-turns]')?.textContent).toBe('2');
    const text = m.text();
    expect(text).toContain('Resolved on the first pass 17.5 / 35');
    expect(text).toContain('Approved tasks 15 / 20');
    expect(text).toContain('Proactive results kept 2 / 10');
    expect(text).toContain('Draft decisions');
    expect(m.find('table.workflows tbody tr')?.textContent).toContain('watch_save → refresh_dashboard');
    expect(m.find('table.playbooks tbody tr')?.textContent).toContain('search_local_files → read_spreadsheet');
    expect(m.find('table.failures tbody tr')?.textContent).toContain('rewound');
    expect(policyRow('Disabled tools')).toBe('open_file, send_email');
    expect(m.find('#export-folder')).toBeNull();
  });

  it('leaves the draft decisions out when there are none', async () => {
    const noDrafts = { ...report, scorecard: { ...card, draft_edit_summary: undefined }, draft_edit_summary: undefined };
    m = await mount('tess-pilot-quality', (t) => {
      t.auto = program({ report: noDrafts, policy, traceDir: '' });
    });
    expect(m.text()).not.toContain('Draft decisions');
  });

  it('shows a refused policy inline and keeps the one in force; Restore default applies a blank text', async () => {
    const side: Program = {
      report, policy, traceDir: '',
      apply: (text) => {
        if (text.includes('"max_tool_rounds": 20')) throw new Error('chatdojo: max_tool_rounds must be between 1 and 12');
        side.policy = text.trim() === '' ? { policy_id: 'auc-v4', version: '4.1.1' } : JSON.parse(text);
        return side.policy;
      },
    };
    m = await mount('tess-pilot-quality', (t) => {
      t.auto = program(side);
    });
    const editor = m.find<HTMLTextAreaElement>('#policy-json')!;
    editor.value = JSON.stringify({ ...policy, max_tool_rounds: 20 }, null, 1);
    editor.dispatchEvent(new Event('input'));
    button('apply').click();
    await m.settle();
    expect(m.find('[data-testid=policy-error]')?.textContent).toBe('Tool rounds must be a whole number from 1 to 12.');
    expect(policyRow('Tool rounds')).toBe('6');
    expect(editor.value).toContain('20');

    button('restore').click();
    await m.settle();
    expect(sentOf('ChatDojoApplyPolicy').at(-1)).toEqual(['']);
    expect(m.find('[data-testid=policy-error]')).toBeNull();
    expect(policyRow('Tool rounds')).toBe('Default');
    expect(m.find('[role=status]')?.textContent).toBe('The default policy is in force again.');
  });

  it('exports into the trace folder, or into the folder named while tracing is off, and says where', async () => {
    m = await mount('tess-pilot-quality', (t) => {
      t.auto = program({ report, policy, traceDir: '/home/ana/.cache/traces', exportTo: (f) => `${f || '/home/ana/.cache/traces'}/distilled_report.json` });
    });
    button('export').click();
    await m.settle();
    expect(sentOf('ChatDojoExportSnapshot')).toEqual([['']]);
    expect(m.find('[data-testid=export-path]')?.textContent).toBe('Written to /home/ana/.cache/traces/distilled_report.json');
    m.unmount();

    m = await mount('tess-pilot-quality', (t) => {
      t.auto = program({
        report, policy, traceDir: '',
        exportTo: (f) => {
          if (!f.trim()) throw new Error('chatdojo: trace directory not configured');
          return `${f}/distilled_report.json`;
        },
      });
    });
    button('export').click();
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe(
      'Tracing is off, so there is no trace folder. Name a folder to export the report into.');
    const folder = m.find<HTMLInputElement>('#export-folder')!;
    folder.value = '/home/ana/Reports';
    folder.dispatchEvent(new Event('input'));
    button('export').click();
    await m.settle();
    expect(sentOf('ChatDojoExportSnapshot').at(-1)).toEqual(['/home/ana/Reports']);
    expect(m.find('[data-testid=export-path]')?.textContent).toBe('Written to /home/ana/Reports/distilled_report.json');
    expect(m.find('[role=alert]')).toBeNull();
  });

  it('says why it could not read the dojo and reads again on Retry, and Refresh asks again', async () => {
    m = await mount('tess-pilot-quality');
    m.t.last('ChatDojoDistillReport').reject(new Error('chatdojo: something broke'));
    m.t.last('ChatDojoGetPolicy').resolve(policy);
    m.t.last('ChatDojoTraceDir').resolve('');
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('Something broke.');
    m.t.auto = program({ report: emptyReport, policy, traceDir: '' });
    m.find<HTMLButtonElement>('.actions button')!.click();
    await m.settle();
    expect(m.find('[data-testid=empty]')).not.toBeNull();
    m.t.auto = program({ report, policy, traceDir: '' });
    button('refresh').click();
    await m.settle();
    expect(m.find('[data-testid=total-turns]')?.textContent).toBe('2');
  });
});

describe('scoreParts', () => {
  it('weighs the five parts as the program does', () => {
    const parts = (s: Partial<ChatDojoScorecard>) => scoreParts({ ...emptyCard, ...s }).map((p) => p.points);
    expect(parts({ total_stream_events: 1, proactive_graduations: 1 })).toEqual([0, 0, 15, 10, 2]);
    expect(parts({ total_turns: 1, first_pass_resolution_rate: 1, grounded_honesty_rate: 1, median_latency_ms: 8250 }))
      .toEqual([35, 25, 15, 5, 0]);
    expect(parts({ total_turns: 1, median_latency_ms: 20000, approval_samples: 3, approval_rate: 0.6667, proactive_graduations: 9 }))
      .toEqual([0, 0, 13.33, 0, 10]);
  });

  it('says a refusal in words and keeps other failures readable', () => {
    expect(chatDojoSentence(new Error('chatdojo: parse policy json: json: syntax error')))
      .toMatch(/^That is not a policy Tessaron can read/);
    expect(chatDojoSentence(new Error('mkdir /x: permission denied'))).toMatch(/^Tessaron may not write there/);
    expect(chatDojoSentence(new Error('chatdojo: temperature must be between 0.0 and 1.0')))
      .toBe('Temperature must be between 0 and 1.');
  });
});
