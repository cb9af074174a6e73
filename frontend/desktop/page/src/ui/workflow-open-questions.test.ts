import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { mount, type Mounted } from './testMount';
import { openSlotsOf } from './workflow-open-questions';

let m: Mounted<HTMLElementTagNameMap['tess-work']>;
afterEach(() => m?.unmount());

type Req = { action: string } & Record<string, unknown>;

function slots(branch: { status: string; resolved_value?: string }) {
  return [
    { id: 'slot-repo-target', kind: 'repo_target', status: 'open', blocking: false,
      question: 'Which repository?', default_value: 'Primary local repo', options: ['Primary local repo', 'Ask me per ticket'] },
    { id: 'slot-staging-branch', kind: 'rule_threshold', blocking: true, question: 'Which staging branch?',
      default_value: 'staging', ...branch },
  ];
}

function workflow(branch: { status: string; resolved_value?: string }, revision = 1) {
  const mend = { schema_version: 1, maturity: 'draft', open_slots: slots(branch), mend_count: revision - 1 };
  return { id: 'wf-meeting-to-staging-pr', title: 'Turn meetings into tickets', revision, enabled: true,
    trigger_summary: { summary: 'When a meeting ends' }, definition: { title: 'x', mend }, mend };
}

describe('tess-workflow-open-questions', () => {
  it('reads the slots of the definition record first, else the top-level one', () => {
    expect(openSlotsOf(undefined)).toEqual([]);
    expect(openSlotsOf({ mend: { open_slots: [{ id: 'a' }, { nope: 1 }, 'x'] } }).map((s) => s.id)).toEqual(['a']);
    expect(openSlotsOf({ definition: { mend: { open_slots: [{ id: 'b' }] } }, mend: { open_slots: [{ id: 'a' }] } })
      .map((s) => s.id)).toEqual(['b']);
  });

  it('answers an open question of the opened workflow and shows the mended one', async () => {
    const sent: Req[] = [];
    m = await mount('tess-work', (t) => {
      t.auto = (name: string, args: unknown[]) => {
        if (name === 'GetAuthState') return { ...signedIn, organization_id: 'org-a' };
        if (name === 'PendingTaskInvitation') return '';
        if (name !== 'WorkflowsText') throw new Error(`unexpected ${name}`);
        const r = args[0] as Req;
        sent.push(r);
        switch (r.action) {
          case 'find-workflows':
            return JSON.stringify({ items: [workflow({ status: 'open' })], next_offset: 0, has_more: false });
          case 'get-workflow':
            return JSON.stringify(workflow({ status: 'open' }));
          case 'mend-workflow-slot':
            return JSON.stringify(workflow({ status: 'resolved', resolved_value: String(r.slot_value) }, 2));
          default:
            throw new Error(`unexpected ${r.action}`);
        }
      };
    });
    expect(m.find('table.workflows tbody')?.textContent).toContain('When a meeting ends');
    m.find<HTMLAnchorElement>('a.open')!.click();
    await m.settle();
    expect(m.text()).toContain('Open questions');
    expect(m.text()).toContain('Which staging branch? (needed)');
    const field = m.find<HTMLInputElement>('li[data-slot="slot-staging-branch"] input.answer')!;
    expect(field.value).toBe('staging');
    field.value = ' develop ';
    field.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('li[data-slot="slot-staging-branch"] button.save')!.click();
    await m.settle();
    expect(sent.find((r) => r.action === 'mend-workflow-slot')).toMatchObject({
      id: 'wf-meeting-to-staging-pr', slot_id: 'slot-staging-branch', slot_value: 'develop',
    });
    expect(m.find('li[data-slot="slot-staging-branch"] input.answer')).toBeNull();
    expect(m.find('li[data-slot="slot-staging-branch"]')?.textContent).toContain('develop');
    expect(m.find('li[data-slot="slot-repo-target"] input.answer')).not.toBeNull();
  });
});
