// The feedback note the program posts to the team's Slack channel (SubmitFeedback), and the
// checks the form makes before sending so the user sees a problem while still typing. The
// program applies the same rules and its answer is the one that counts.

import type { Api } from './api';
import type { FeedbackReceipt, FeedbackRequest } from './contract.gen';

export type { FeedbackReceipt, FeedbackRequest } from './contract.gen';

export const FEEDBACK_MESSAGE_MAX = 4000;
export const FEEDBACK_MESSAGE_REQUIRED = 'feedback message is required';
export const FEEDBACK_MESSAGE_TOO_LONG = `feedback message must be at most ${FEEDBACK_MESSAGE_MAX} characters`;
export const FEEDBACK_BAD_ANSWER = 'The feedback answer could not be read. Check the channel before trying again.';

// Characters as the program counts them: code points, not UTF-16 units.
export function codePoints(text: string): number {
  return Array.from(text).length;
}

// The sentence that stops the note from being sent, or '' when it may go.
export function feedbackProblem(message: string): string {
  const trimmed = message.trim();
  if (trimmed === '') return FEEDBACK_MESSAGE_REQUIRED;
  if (codePoints(trimmed) > FEEDBACK_MESSAGE_MAX) return FEEDBACK_MESSAGE_TOO_LONG;
  return '';
}

function isReceipt(v: unknown): v is FeedbackReceipt {
  if (v === null || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  return r.ok === true && typeof r.id === 'string' && typeof r.submitted_at === 'string';
}

// Sends one note. Rejects with the program's own sentence when it refuses or Slack does not
// confirm; the form keeps the text in that case so nothing the user wrote is lost.
export async function submitFeedback(api: Api, request: FeedbackRequest): Promise<FeedbackReceipt> {
  const problem = feedbackProblem(request.message);
  if (problem) throw new Error(problem);
  const answer: unknown = await api.SubmitFeedback({
    message: request.message,
    page: request.page,
    email: request.email,
  });
  if (!isReceipt(answer)) throw new Error(FEEDBACK_BAD_ANSWER);
  return answer;
}
