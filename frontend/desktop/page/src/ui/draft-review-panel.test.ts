import { afterEach, describe, expect, it, vi } from 'vitest';

import type { DraftApproval, DraftDecided, DraftReviewActions, DraftReviewTask } from './draft-review-panel';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-draft-review']>;
afterEach(() => m?.unmount());

const signedOut = { configured: false, signed_in: false };

function payload(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    kind: 'inbound_reply',
    provider: 'gmail',
    destination: 'ana@client.io',
    recipient: 'ana@client.io',
    recipient_name: 'Ana Lopez',
    to: ['ana@client.io'],
    cc: [],
    subject: 'Re: Renewal',
    content: 'Hi Ana,\n\nThe renewal is ready.\n\nBest,\nSam',
    thread_subject: 'Renewal',
    meta_note: '',
    risk_flags: [],
    unresolved_decisions: [],
    audience_class: 'external_two_way',
    stakes_class: 'operational',
    has_fingerprint: true,
    same_recipient_hit: false,
    send_blocked: false,
    send_block_reason: '',
    local_exec: true,
    on_approve: 'Approve draft for 1-click review and manual send (Tessaron never auto-sends)',
    ...over,
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const savedAt = '/home/sam/.cache/Tessaron/approved-drafts/approved-draft-t9.txt';

// The panel over a task, with actions that answer as given (approve: the approval, or an Error).
async function panel(
  p: Record<string, unknown>,
  answers: { approve?: DraftApproval | Error; reject?: Error } = {},
  internalDomains?: string[],
  auto?: (name: string, args: unknown[]) => unknown,
) {
  m = await mount('tess-draft-review', (t) => {
    t.auto = auto ?? ((name) => (name === 'GetAuthState' ? signedOut : null));
  });
  const actions = {
    approve: vi.fn<DraftReviewActions['approve']>(async () => {
      const a = answers.approve ?? { draftFile: savedAt, composeHint: '' };
      if (a instanceof Error) throw a;
      return a;
    }),
    reject: vi.fn<DraftReviewActions['reject']>(async () => {
      if (answers.reject) throw answers.reject;
    }),
  };
  const task: DraftReviewTask = { taskId: 't9', title: 'Reply to Ana about the renewal', payload: p, internalDomains };
  m.el.task = task;
  m.el.actions = actions;
  await m.settle();
  return actions;
}

function all(selector: string): HTMLElement[] {
  return Array.from(m.el.shadowRoot!.querySelectorAll<HTMLElement>(selector));
}

function button(cls: string): HTMLButtonElement {
  const b = m.find<HTMLButtonElement>(`button.${cls}`);
  if (!b) throw new Error(`no ${cls} button (text: ${m.text()})`);
  return b;
}

async function type(selector: '#draft-subject' | '#draft-body', value: string): Promise<void> {
  const field = m.find<HTMLInputElement | HTMLTextAreaElement>(selector)!;
  field.value = value;
  field.dispatchEvent(new Event('input'));
  await m.settle();
}

function chips(): Array<[string, string]> {
  return all('.chip').map((c) => [c.querySelector('.address')!.textContent!, c.dataset.side!]);
}

describe('tess-draft-review', () => {
  it.each([
    {
      audience: 'internal',
      stakes: 'operational',
      domains: undefined,
      words: ['Internal', 'Operational'],
      sides: [['ana@client.io', 'internal'], ['Bo Chen <bo@acme.com>', 'internal']],
    },
    {
      audience: 'external_new',
      stakes: 'cold_outreach',
      domains: undefined,
      words: ['External, new contact', 'Cold outreach'],
      sides: [['ana@client.io', 'external'], ['Bo Chen <bo@acme.com>', 'external']],
    },
    {
      audience: 'external_two_way',
      stakes: 'high_stakes',
      domains: ['acme.com'],
      words: ['External, ongoing thread', 'High stakes'],
      sides: [['ana@client.io', 'external'], ['Bo Chen <bo@acme.com>', 'internal']],
    },
    {
      audience: 'mixed_cc',
      stakes: 'operational',
      domains: ['@ACME.com'],
      words: ['External on CC, kept external-safe', 'Operational'],
      sides: [['ana@client.io', 'external'], ['Bo Chen <bo@acme.com>', 'internal']],
    },
  ])('shows the recipients as chips and the audience $audience and stakes in words', async ({ audience, stakes, domains, words, sides }) => {
    await panel(payload({ audience_class: audience, stakes_class: stakes, cc: ['Bo Chen <bo@acme.com>'] }), {}, domains);
    expect(m.find('.lede')?.textContent).toBe('Draft for your review. Tessaron never sends it.');
    expect(chips()).toEqual(sides);
    expect(m.find('.chips[aria-label="Cc"] .chip .side')?.textContent).toBe(sides[1][1] === 'internal' ? 'Internal' : 'External');
    expect([m.find('.audience')?.textContent, m.find('.stakes')?.textContent]).toEqual(words);
  });

  it('marks the placeholders, shows the block with its reason, the warnings and a checklist, and counts words', async () => {
    const reason = 'Unresolved decision placeholder(s) require your input before sending: [TBD], [DATE]';
    await panel(
      payload({
        subject: 'Renewal on [DATE]',
        content: 'Hi Ana,\n\nThe price is [TBD]; see [LINK](https://x.test) and note [1].',
        risk_flags: ['external recipient on CC'],
        unresolved_decisions: ['[TBD]', '[DATE]'],
        send_blocked: true,
        send_block_reason: reason,
      }),
    );
    expect(m.find('.blocked')?.textContent).toContain(reason);
    expect(all('.risk').map((r) => r.textContent!.trim())).toEqual(['! external recipient on CC']);
    // A link's label and a footnote number are not blanks to fill in.
    expect(all('.body-preview mark').map((e) => e.textContent)).toEqual(['[TBD]']);
    expect(all('.left mark').map((e) => e.textContent)).toEqual(['[DATE]', '[TBD]']);
    expect(m.find('.words')?.textContent).toBe('11 words');

    const boxes = all('.decision input') as HTMLInputElement[];
    expect(all('.decision').map((d) => d.textContent!.trim())).toEqual(['[TBD]', '[DATE]']);
    boxes[1].click();
    await m.settle();
    expect(boxes.map((b) => b.checked)).toEqual([false, true]);

    await type('#draft-body', 'Hi Ana, the price is 40.');
    expect(m.find('.body-preview')).toBeNull();
    expect(all('.left mark').map((e) => e.textContent)).toEqual(['[DATE]']);
    expect(m.find('.words')?.textContent).toBe('6 words');
  });

  it.each([
    ['nothing was edited', [] as Array<['#draft-subject' | '#draft-body', string]>, null],
    ['an edit was typed back to the original', [['#draft-body', 'Hi'], ['#draft-body', payload().content as string]], null],
    [
      'the subject and body were edited',
      [['#draft-subject', 'Re: Renewal (signed)'], ['#draft-body', 'Hi Ana, signed and attached.']],
      { subject: 'Re: Renewal (signed)', body: 'Hi Ana, signed and attached.' },
    ],
  ] as const)('approves with the edit, or null when %s', async (_, edits, sent) => {
    const actions = await panel(payload(), { approve: { draftFile: savedAt, composeHint: 'Open your mail app and paste the draft to send it.' } });
    for (const [field, value] of edits) await type(field, value);
    const decided: DraftDecided[] = [];
    m.el.addEventListener('draft-decided', (e) => decided.push((e as CustomEvent<DraftDecided>).detail));
    button('approve').click();
    await m.settle();
    expect(actions.approve.mock.calls).toEqual([[sent]]);
    expect(m.find('.verdict')?.textContent).toBe('Approved. Saved on this computer; nothing was sent.');
    expect(m.find('.draft .path')?.textContent).toBe(savedAt);
    expect(m.find('.next')?.textContent).toBe('Open your mail app and paste the draft to send it.');
    expect(m.find('button.open-mail')).toBeNull();
    expect(m.find('#draft-body')).toBeNull();
    expect(decided).toEqual([{ taskId: 't9', decision: 'approved', approval: { draftFile: savedAt, composeHint: 'Open your mail app and paste the draft to send it.' } }]);
  });

  it('asks before approving a draft that still has a placeholder, until it is edited away', async () => {
    const actions = await panel(payload({ content: 'Hi Ana,\n\nWe can meet on [date] at [TBD].' }));
    button('approve').click();
    await m.settle();
    expect(actions.approve).not.toHaveBeenCalled();
    expect(m.find('.confirm p')?.textContent).toBe('This draft still has [date], [TBD]. Approve anyway?');
    expect(m.el.shadowRoot!.activeElement).toBe(button('approve-anyway'));

    button('keep-editing').click();
    await m.settle();
    expect(m.find('.confirm')).toBeNull();
    const body = m.find<HTMLTextAreaElement>('#draft-body')!;
    expect(m.el.shadowRoot!.activeElement).toBe(body);
    expect(body.value.slice(body.selectionStart, body.selectionEnd)).toBe('[date]');

    button('approve').click();
    await m.settle();
    await type('#draft-body', 'Hi Ana,\n\nWe can meet on Friday at [TBD].');
    expect(m.find('.confirm p')?.textContent).toBe('This draft still has [TBD]. Approve anyway?');
    await type('#draft-body', 'Hi Ana,\n\nWe can meet on Friday at 10.');
    expect(m.find('.confirm')).toBeNull();
    button('approve').click();
    await m.settle();
    expect(actions.approve.mock.calls).toEqual([[{ subject: 'Re: Renewal', body: 'Hi Ana,\n\nWe can meet on Friday at 10.' }]]);
  });

  it('approves anyway, with null once the subject is back as it was', async () => {
    const actions = await panel(payload({ subject: 'Renewal [TBD]' }));
    button('approve').click();
    await m.settle();
    expect(m.find('.confirm p')?.textContent).toBe('This draft still has [TBD]. Approve anyway?');
    await type('#draft-subject', 'Renewal terms');
    expect(m.find('.confirm')).toBeNull();
    await type('#draft-subject', 'Renewal [TBD]');
    button('approve').click();
    await m.settle();
    button('approve-anyway').click();
    await m.settle();
    expect(actions.approve.mock.calls).toEqual([[null]]);
    expect(m.find('.verdict')?.textContent).toContain('Approved.');
  });

  it('opens a mailto hint in the mail app and copies the path and text', async () => {
    const hint = 'mailto:ana%40client.io?subject=Re%3A%20Renewal';
    let refuse = false;
    await panel(payload(), { approve: { draftFile: savedAt, composeHint: hint } }, undefined, (name) => {
      if (name === 'GetAuthState') return signedOut;
      if (name === 'PilotOpenResult' && refuse) throw new Error('No mail app is set up on this computer.');
      return null;
    });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await type('#draft-subject', 'Renewal');
    button('approve').click();
    await m.settle();
    expect(m.find('.next')).toBeNull();

    button('open-mail').click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'PilotOpenResult').map(([, a]) => a)).toEqual([[hint]]);
    expect(m.find('.card-error')).toBeNull();
    refuse = true;
    button('open-mail').click();
    await m.settle();
    expect(m.find('.card-error')?.textContent).toBe('The mail app could not be opened: No mail app is set up on this computer.');

    button('copy-path').click();
    await m.settle();
    button('copy-text').click();
    await m.settle();
    expect(writeText.mock.calls).toEqual([[savedAt], [`Subject: Renewal\n\n${payload().content}`]]);
  });

  it('says an approved draft that could not be written was not saved, and offers its text', async () => {
    await panel(payload(), { approve: { draftFile: '', composeHint: 'mailto:ana%40client.io' } });
    button('approve').click();
    await m.settle();
    expect(m.find('.verdict')?.textContent).toContain('Approved, but the draft could not be saved on this computer.');
    expect(m.find('button.copy-path')).toBeNull();
    expect(m.find('button.copy-text')).not.toBeNull();
    expect(m.find('button.open-mail')).not.toBeNull();
  });

  it('keeps both decisions disabled while one runs, then says a rejected draft will not be sent', async () => {
    await panel(payload());
    const pending = deferred<void>();
    m.el.actions = { approve: vi.fn(), reject: () => pending.promise };
    await m.settle();
    button('reject').click();
    await m.settle();
    expect([button('approve').disabled, button('reject').disabled]).toEqual([true, true]);
    pending.resolve();
    await m.settle();
    expect(m.find('.verdict')?.textContent).toBe('Rejected. Nothing will be sent.');
    expect(m.find('button.approve')).toBeNull();
  });

  it.each([
    ['approve', 'The draft was not approved. The Inbox could not be reached; try again.'],
    ['reject', 'The draft was not rejected. The Inbox could not be reached; try again.'],
  ] as const)('shows a failed %s as a sentence and keeps the edits', async (which, sentence) => {
    const failure = new Error('The Inbox could not be reached; try again.');
    const actions = await panel(payload(), which === 'approve' ? { approve: failure } : { reject: failure });
    await type('#draft-body', 'Hi Ana, edited.');
    button(which).click();
    await m.settle();
    expect(m.find('.card-error')?.textContent).toBe(sentence);
    expect(m.find<HTMLTextAreaElement>('#draft-body')?.value).toBe('Hi Ana, edited.');
    expect(m.find<HTMLTextAreaElement>('#draft-body')?.readOnly).toBe(false);
    expect([button('approve').disabled, button('reject').disabled]).toEqual([false, false]);

    // The retry sends the same edit.
    button('approve').click();
    await m.settle();
    expect(actions.approve.mock.calls.at(-1)).toEqual([{ subject: 'Re: Renewal', body: 'Hi Ana, edited.' }]);
  });
});
