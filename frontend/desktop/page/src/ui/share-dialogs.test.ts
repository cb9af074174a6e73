import { afterEach, describe, expect, it } from 'vitest';

import { signedIn } from '../api/testStates';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-share-dialogs']>;
afterEach(() => m?.unmount());

type Answers = Record<string, (args: unknown[]) => unknown>;

async function screen<K extends keyof HTMLElementTagNameMap>(tag: K, answers: Answers, attributes: Record<string, string> = {}) {
  m = (await mount(tag, (t) => {
    t.auto = (name, args) => {
      if (name === 'GetAuthState') return signedIn;
      const fn = answers[name];
      if (!fn) throw new Error(`unexpected ${name}`);
      return fn(args);
    };
  }, attributes)) as unknown as Mounted<HTMLElementTagNameMap['tess-share-dialogs']>;
  await m.settle();
  return m;
}

const type = async (selector: string, value: string) => {
  const el = m.find<HTMLInputElement>(selector)!;
  el.value = value;
  el.dispatchEvent(new Event('input'));
  await m.settle();
};
const tick = async (selector: string) => {
  const el = m.find<HTMLInputElement>(selector)!;
  el.checked = !el.checked;
  el.dispatchEvent(new Event('change'));
  await m.settle();
};
const click = async (selector: string) => {
  m.find<HTMLButtonElement>(selector)!.click();
  await m.settle();
  await m.settle();
};
const sent = (name: string) => m.t.sent.filter(([n]) => n === name).map(([, a]) => a[0] as Record<string, unknown>);

describe('tess-share-dialogs', () => {
  it('creates a pull-request link once the double check is confirmed, and shows its link', async () => {
    await screen('tess-share-dialogs', {
      CreatePullRequestLink: () => ({ share: { id: 's-9' }, share_url: 'https://share.example/pull-9', capability_token: 'c', warnings: [] }),
    });
    m.el.shareTitle = 'Q3 revenue';
    await click('.open-pull');
    expect(m.find<HTMLInputElement>('.pull-title')?.value).toBe('Q3 revenue');
    await type('.pull-email', 'ana@client.example');
    await type('.pull-instructions', 'Send the signed PO.');
    expect(m.find<HTMLButtonElement>('.create-pull')?.disabled).toBe(true);
    await tick('.pull-confirm');
    await click('.create-pull');
    expect(sent('CreatePullRequestLink')[0]).toMatchObject({
      title: 'Q3 revenue', recipient_email: 'ana@client.example', pull_prompt: { instructions: 'Send the signed PO.' },
      require_email_otp: true, allowed_recipient_emails: ['ana@client.example'], expires_in_hours: 168, double_check_confirmed: true,
    });
    expect(m.find('.link code')?.textContent).toBe('https://share.example/pull-9');
  });

  it('forks a received pipeline and names the bindings to connect again', async () => {
    let fail = true;
    await screen('tess-share-dialogs', {
      ForkSharedPipeline: () => {
        if (fail) {
          fail = false;
          throw new Error('This share link has expired.');
        }
        return { fork_id: 'f-1', title: 'Lead scoring', target_section: 'Sales', declarative_pipeline_spec_json: '{}',
          stripped_bindings: ['CRM connection'], forked_at: '2026-12-01T10:00:00Z' };
      },
    });
    await click('.open-fork');
    expect(m.find<HTMLButtonElement>('.fork-go')?.disabled).toBe(true);
    await type('.fork-token', '  cap-123 ');
    await type('.fork-section', 'Sales');
    await click('.fork-go');
    expect(m.find('.error')?.textContent).toBe('This share link has expired.');
    await click('.fork-go');
    expect(sent('ForkSharedPipeline')[1]).toEqual({ capability_token: 'cap-123', otp_session_token: '', target_title: '', target_section: 'Sales' });
    expect(m.find('.error')).toBeNull();
    expect(m.find('.forked')?.textContent).toBe('Forked Lead scoring into Sales. Connect again: CRM connection.');
  });

  it('mounts a received datapoint in a workspace', async () => {
    await screen('tess-share-dialogs', {
      MountSharedDatapoint: () => ({ mount_id: 'm-1', share_public_id: 'p-1', title: 'Open orders', source_company: 'Acme',
        target_workspace_label: 'Ops', status: 'active', projection_version: 1, projection_json: '{}', mounted_at: '', last_synced_at: '', revoked_at: '' }),
    });
    await click('.open-mount');
    await type('.mount-token', 'cap-7');
    await type('.mount-code', 'otp-1');
    await type('.mount-workspace', 'Ops');
    await click('.mount-go');
    expect(sent('MountSharedDatapoint')[0]).toEqual({ capability_token: 'cap-7', otp_session_token: 'otp-1', target_workspace_label: 'Ops' });
    expect(m.find('.mounted')?.textContent).toBe('Mounted Open orders from Acme in Ops.');
  });

  it('is offered under Share outside the company', async () => {
    await screen('tess-external-share', { ListExternalShares: () => ({ shares: [], next_offset: 0, has_more: false }) });
    expect(m.find('tess-share-dialogs .open-pull')).not.toBeNull();
  });
});

describe('tess-attach-live-view in the Inbox', () => {
  function b64(value: unknown): string {
    return btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(value))));
  }
  const review = {
    id: 't-1', kind: 'TASK_KIND_REVIEW', state: 'TASK_STATE_OPEN', revision: '4', title: 'Reply to Ana', review_digest: 'd4',
    review_payload_json: b64({ subject: 'Re: plan', content: 'Thanks, Ana.' }),
  };

  it('attaches a chosen view to the draft and puts its text at the end of the draft', async () => {
    let attach: () => unknown = () => {
      throw new Error('Confirm the double check.');
    };
    await screen('tess-work', {
      PendingTaskInvitation: () => '',
      WorkflowsText: (args) => {
        const r = args[0] as Record<string, unknown>;
        if (r.action === 'find-tasks') return JSON.stringify({ tasks: [review] });
        return JSON.stringify({ items: [], next_offset: 0, has_more: false });
      },
      Views: () => ({ documents: [{ id: 'd-1', title: 'Q3 revenue' }, { id: 'd-2', title: 'Pipeline' }], folders: [] }),
      AttachLiveView: () => attach(),
    });
    await click('button.tab-inbox');
    await click('button.edit');
    await click('button.attach');
    expect(sent('Views')[0]).toMatchObject({ action: 'library', surface: 'views' });
    const select = m.find<HTMLSelectElement>('.attach-view')!;
    select.value = 'd-2';
    select.dispatchEvent(new Event('change'));
    await tick('.attach-confirm');
    await click('.attach-go');
    expect(m.find('tess-attach-live-view .error')?.textContent).toBe('Confirm the double check.');
    attach = () => ({ share: { id: 's-1' }, share_url: 'https://share.example/p-1', capability_token: 'c',
      insert_markdown: '[Pipeline](https://share.example/p-1)', insert_plain_text: 'Pipeline: https://share.example/p-1' });
    await click('.attach-go');
    expect(sent('AttachLiveView')[1]).toMatchObject({ draft_task_id: 't-1', source_id: 'd-2', title: 'Pipeline', double_check_confirmed: true });
    expect(m.find('tess-attach-live-view')).toBeNull();
    expect(m.find<HTMLTextAreaElement>('textarea.edit-body')?.value).toBe('Thanks, Ana.\n\nPipeline: https://share.example/p-1');
  });
});
