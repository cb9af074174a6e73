import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-agents']>;
afterEach(() => m?.unmount());

const summary = {
  id: 'a-1', name: 'Triage', enabled: true, source_kind: 'email', model: 'qwen3.8-27b',
  last_run_at: '2026-12-19T10:00:00Z', last_run_status: 'done', mtd_cost_usd: 1.5,
};
const version = {
  id: 'v-1', agent_id: 'a-1', version: 2, source_kind: 'email', subscription: '{}', prompt: 'Sort it',
  model: 'qwen3.8-27b', output_schema: '', actions: '[]', concurrency: 'serial', budget_usd: 5, created_at: '',
};
const run = {
  id: 'run-1', agent_id: 'a-1', version_id: 'v-1', event_id: 'e-1', status: 'done', output: '', record_key: '',
  input_tokens: 0, output_tokens: 0, cost_usd: 0.1, failure_class: '', dry_run: false, started_at: '', finished_at: '',
  created_at: '2026-12-19T10:00:00Z',
};
const proposal = {
  id: 'p-1', run_id: 'run-1', action: 'send_email', payload: '{"to":"ops@example.com"}', status: 'pending',
  expires_at: '', decided_by: '', decided_at: '', created_at: '',
};

describe('tess-agents', () => {
  it('lists agents, opens one with its version as a form, and decides a proposal', async () => {
    m = await mount('tess-agents', (t) => {
      t.auto = (name) => ({
        GetAuthState: { configured: false, signed_in: false },
        AgentsList: [summary],
        AgentGet: { id: 'a-1', name: 'Triage', enabled: true, created_at: '', version },
        AgentRuns: [run],
        AgentEvents: [],
        AgentProposals: [proposal],
        AgentDecide: { ...proposal, status: 'approved' },
        AgentSaveVersion: { ...version, version: 3 },
      } as Record<string, unknown>)[name];
    });
    expect(m.find('table.agents tbody tr')?.textContent).toContain('Triage');
    expect(m.find('table.agents tbody tr')?.textContent).toContain('$1.50');
    m.find<HTMLAnchorElement>('a.open')!.click();
    await m.settle();
    expect(m.find<HTMLTextAreaElement>('textarea[name=prompt]')!.value).toBe('Sort it');
    expect(m.find('.proposals li')?.textContent).toContain('send_email');
    m.find<HTMLButtonElement>('button.approve')!.click();
    await m.settle();
    expect(m.t.sent.find(([n]) => n === 'AgentDecide')?.[1]).toEqual(['p-1', true]);
    expect(m.find('.proposals')).toBeNull();
    m.find<HTMLFormElement>('form.version')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await m.settle();
    expect((m.t.sent.find(([n]) => n === 'AgentSaveVersion')?.[1][0] as { prompt: string }).prompt).toBe('Sort it');
    expect(m.find('.notice')?.textContent).toBe('Saved version 3.');
  });

  it('shows a failure as its sentence', async () => {
    m = await mount('tess-agents', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return { configured: false, signed_in: false };
        throw new Error('the Tessaron API is not configured');
      };
    });
    expect(m.find('.error')?.textContent).toBe('the Tessaron API is not configured');
  });
});
