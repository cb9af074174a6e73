import { afterEach, describe, expect, it } from 'vitest';

import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-memory']>;
afterEach(() => m?.unmount());

const brief = { ref: { scope: 'BRIEF_SCOPE_COMPANY' }, fields: { mission: 'Ship' }, version: '3', label: 'Company', can_edit: true };

describe('tess-memory', () => {
  it('edits a brief and, on a version conflict, shows the message and reads the briefs again', async () => {
    let briefsRead = 0;
    m = await mount('tess-memory', (t) => (t.auto = (name, args) => {
      if (name === 'GetAuthState') return { configured: true, signed_in: true };
      const op = args[0];
      if (op === 'list-briefs') {
        briefsRead++;
        return JSON.stringify({ briefs: [brief] });
      }
      if (op === 'list-proposals') return JSON.stringify({ memory_proposals: [{ id: 'p-1', proposer: 'Ann', reason: 'typo' }] });
      if (op === 'list-notes') return '{}';
      if (op === 'put-brief') throw new Error('rpc error: code = Aborted desc = memory changed since version 3');
      if (op === 'decide-proposal') return '{}';
      return '{}';
    }));
    expect(m.find<HTMLTextAreaElement>('textarea[name=mission]')!.value).toBe('Ship');
    expect(m.text()).toContain('No data notes yet.');
    const area = m.find<HTMLTextAreaElement>('textarea[name=mission]')!;
    area.value = 'Ship faster';
    area.dispatchEvent(new Event('input'));
    await m.settle();
    m.find<HTMLButtonElement>('button.save-brief')!.click();
    await m.settle();
    const put = JSON.parse(m.t.sent.find(([n, a]) => n === 'MemoryCall' && a[0] === 'put-brief')![1][1] as string);
    expect(put.fields).toEqual({ mission: 'Ship faster' });
    expect(put.expected_version).toBe('3');
    expect(m.find('.error')?.textContent).toBe('memory changed since version 3');
    expect(briefsRead).toBe(2);
    expect(m.find<HTMLTextAreaElement>('textarea[name=mission]')!.value).toBe('Ship');

    m.find<HTMLButtonElement>('button.approve')!.click();
    await m.settle();
    const decided = JSON.parse(m.t.sent.find(([n, a]) => n === 'MemoryCall' && a[0] === 'decide-proposal')![1][1] as string);
    expect(decided).toEqual({ id: 'p-1', decision: 'MEMORY_PROPOSAL_DECISION_APPROVE' });
    expect(m.find('.proposals')).toBeNull();
  });
});
