import { describe, expect, it } from 'vitest';

import { bindApi } from './api';
import { CallLayer } from './callLayer';
import {
  FEEDBACK_BAD_ANSWER,
  FEEDBACK_MESSAGE_REQUIRED,
  FEEDBACK_MESSAGE_TOO_LONG,
  feedbackProblem,
  submitFeedback,
} from './feedback';
import { ScriptedTransport } from './testTransport';

describe('feedback', () => {
  it('counts code points against the limit, after trimming', () => {
    const emoji = '\u{1F600}'; // two UTF-16 units, one character
    expect(feedbackProblem(emoji.repeat(4000))).toBe('');
    expect(feedbackProblem(`  ${'a'.repeat(4000)}  `)).toBe('');
    expect(feedbackProblem(emoji.repeat(4001))).toBe(FEEDBACK_MESSAGE_TOO_LONG);
    expect(feedbackProblem(' \n\t ')).toBe(FEEDBACK_MESSAGE_REQUIRED);
  });

  it('sends the request object as SubmitFeedback and returns the receipt', async () => {
    const t = new ScriptedTransport();
    t.auto = () => ({ ok: true, id: 'local-1', submitted_at: '2026-12-18T10:00:00Z' });
    const receipt = await submitFeedback(bindApi(new CallLayer(t)), {
      message: ' The export stalls. ', page: 'Home', email: 'ann@example.com',
    });
    expect(receipt).toEqual({ ok: true, id: 'local-1', submitted_at: '2026-12-18T10:00:00Z' });
    // The text goes as typed: the program trims it and its answer is the one that counts.
    expect(t.sent).toEqual([
      ['SubmitFeedback', [{ message: ' The export stalls. ', page: 'Home', email: 'ann@example.com' }]],
    ]);
  });

  it('passes on the program sentence and refuses what is not a receipt', async () => {
    const t = new ScriptedTransport();
    const layer = bindApi(new CallLayer(t));
    t.auto = () => {
      throw new Error('feedback is not configured; contact the Tessaron team');
    };
    await expect(submitFeedback(layer, { message: 'hi', page: '', email: '' })).rejects.toThrow(
      'feedback is not configured; contact the Tessaron team');
    t.auto = () => ({ ok: false });
    await expect(submitFeedback(layer, { message: 'hi', page: '', email: '' })).rejects.toThrow(FEEDBACK_BAD_ANSWER);
  });

  it('does not call the program for an empty note', async () => {
    const t = new ScriptedTransport();
    await expect(submitFeedback(bindApi(new CallLayer(t)), { message: '   ', page: '', email: '' })).rejects.toThrow(
      FEEDBACK_MESSAGE_REQUIRED);
    expect(t.sent).toHaveLength(0);
  });
});
