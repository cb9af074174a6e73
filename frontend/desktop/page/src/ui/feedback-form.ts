// The feedback form: a short note to the Tessaron team, with the screen it was written on and,
// if the user wants an answer, an e-mail address that stays on this device.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import { codePoints, FEEDBACK_MESSAGE_MAX, feedbackProblem, submitFeedback } from '../api/feedback';
import { servicesContext, type Services } from '../api/services';
import { feedbackFormStyles } from './feedback-form.styles';

type Outcome = { kind: 'none' } | { kind: 'sent'; id: string } | { kind: 'failed'; error: string };

export class TessFeedback extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  // The screen the note is about.
  @property() page = '';
  @state() private message = '';
  @state() private email = '';
  @state() private sending = false;
  @state() private outcome: Outcome = { kind: 'none' };

  static styles = feedbackFormStyles;

  private async send(e: Event): Promise<void> {
    e.preventDefault();
    const api = this.services?.api;
    if (!api || this.sending) return;
    this.sending = true;
    this.outcome = { kind: 'none' };
    try {
      const receipt = await submitFeedback(api, { message: this.message, page: this.page, email: this.email });
      this.outcome = { kind: 'sent', id: receipt.id };
      this.message = '';
    } catch (err) {
      // The text stays in the box: nothing is retried behind the user's back.
      this.outcome = { kind: 'failed', error: errorText(err) };
    } finally {
      this.sending = false;
    }
  }

  render() {
    const used = codePoints(this.message.trim());
    const problem = feedbackProblem(this.message);
    const o = this.outcome;
    return html`
      <form @submit=${(e: Event) => this.send(e)}>
        <div class="field">
          <label for="fb-message">What should we know?</label>
          <textarea id="fb-message" .value=${this.message} ?disabled=${this.sending}
            @input=${(e: Event) => { this.message = (e.target as HTMLTextAreaElement).value; }}></textarea>
          <div class="count muted ${used > FEEDBACK_MESSAGE_MAX ? 'over' : ''}">${used} / ${FEEDBACK_MESSAGE_MAX}</div>
        </div>
        <div class="field">
          <label for="fb-email">E-mail for a reply <span class="muted">(optional, kept on this device)</span></label>
          <input id="fb-email" type="email" .value=${this.email} ?disabled=${this.sending}
            @input=${(e: Event) => { this.email = (e.target as HTMLInputElement).value; }} />
        </div>
        <div class="actions">
          <button class="primary" type="submit" ?disabled=${this.sending || problem !== ''}>
            ${this.sending ? 'Sending…' : 'Send feedback'}
          </button>
          ${o.kind === 'sent' ? html`<span class="sent" role="status">Thank you, your note was sent (${o.id}).</span>` : nothing}
          ${o.kind === 'failed' ? html`<span class="error" role="alert">${o.error}</span>` : nothing}
        </div>
      </form>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-feedback': TessFeedback;
  }
}
