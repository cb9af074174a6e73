import { afterEach, describe, expect, it } from 'vitest';

import { FEEDBACK_MESSAGE_MAX } from '../api/feedback';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-feedback']>;
afterEach(() => m?.unmount());

function type(selector: string, value: string) {
  const field = m.find<HTMLInputElement | HTMLTextAreaElement>(selector)!;
  field.value = value;
  field.dispatchEvent(new Event('input'));
}

const send = () => m.find<HTMLButtonElement>('button[type=submit]')!;

describe('tess-feedback', () => {
  it('sends the note with its screen and address, then clears it and shows the receipt', async () => {
    m = await mount('tess-feedback', () => {}, { page: 'Home' });
    expect(send().disabled).toBe(true);
    type('#fb-message', 'The export stalls at 90 %.');
    type('#fb-email', 'ann@acme.example');
    await m.settle();
    expect(m.find('.count')?.textContent).toBe(`26 / ${FEEDBACK_MESSAGE_MAX}`);
    send().click();
    await m.settle();
    const call = m.t.last('SubmitFeedback');
    expect(call.args).toEqual([{ message: 'The export stalls at 90 %.', page: 'Home', email: 'ann@acme.example' }]);
    expect(send().textContent?.trim()).toBe('Sending…');
    expect(m.find<HTMLTextAreaElement>('#fb-message')!.disabled).toBe(true);
    call.resolve({ ok: true, id: 'fb-7', submitted_at: '2026-12-18T10:00:00Z' });
    await m.settle();
    expect(m.find('[role=status]')?.textContent).toBe('Thank you, your note was sent (fb-7).');
    expect(m.find<HTMLTextAreaElement>('#fb-message')!.value).toBe('');
  });

  it('keeps the text when the program refuses it and says why', async () => {
    m = await mount('tess-feedback');
    type('#fb-message', 'hello');
    await m.settle();
    send().click();
    await m.settle();
    m.t.last('SubmitFeedback').reject(new Error('feedback is not configured; contact the Tessaron team'));
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('feedback is not configured; contact the Tessaron team');
    expect(m.find<HTMLTextAreaElement>('#fb-message')!.value).toBe('hello');
    expect(send().disabled).toBe(false);
  });

  it('holds back a note over the limit, counting characters rather than UTF-16 units', async () => {
    m = await mount('tess-feedback');
    type('#fb-message', '\u{1F600}'.repeat(FEEDBACK_MESSAGE_MAX));
    await m.settle();
    expect(send().disabled).toBe(false);
    type('#fb-message', '\u{1F600}'.repeat(FEEDBACK_MESSAGE_MAX + 1));
    await m.settle();
    expect(send().disabled).toBe(true);
    expect(m.find('.count')?.classList.contains('over')).toBe(true);
  });
});
