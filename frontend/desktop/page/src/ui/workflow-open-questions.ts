// A workflow's open questions: the slots of its mend record, each still open one with an answer
// field. An answer goes to the Work service as "mend-workflow-slot"; the mended workflow comes
// back in a "workflow-mended" event for the screen that shows it.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { sentenceOf } from '../api/bridge';
import type { OpenSlot } from '../api/contract.gen';
import { servicesContext, type Services } from '../api/services';
import { requestId, str, work, type WorkRecord } from '../api/work';

function record(v: unknown): WorkRecord | undefined {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as WorkRecord) : undefined;
}

// The mend record's slots: the definition's record first, as the service keeps it there.
export function openSlotsOf(wf: WorkRecord | undefined): OpenSlot[] {
  const mend = record(record(wf?.definition)?.mend) ?? record(wf?.mend);
  const slots = mend?.open_slots;
  return Array.isArray(slots) ? (slots.filter((s) => record(s) && str((s as OpenSlot).id)) as OpenSlot[]) : [];
}

export class TessWorkflowOpenQuestions extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: false }) workflow?: WorkRecord;
  @state() private answers: Record<string, string> = {};
  @state() private saving = '';
  @state() private error = '';

  static styles = css`
    ul {
      list-style: none;
      padding: 0;
      margin: 0;
    }
    li {
      padding: 6px 0;
      border-bottom: 1px solid var(--border);
    }
    .question {
      margin: 0 0 4px;
    }
    .resolved {
      color: var(--muted, #666);
    }
    .error {
      color: var(--danger, #a22);
    }
  `;

  private answerOf(slot: OpenSlot): string {
    return this.answers[slot.id] ?? str(slot.default_value);
  }

  private async answer(slot: OpenSlot): Promise<void> {
    const api = this.services?.api;
    const id = str(this.workflow?.id);
    const value = this.answerOf(slot).trim();
    if (!api || !id || !value) return;
    this.saving = slot.id;
    this.error = '';
    try {
      const mended = await work(api, {
        action: 'mend-workflow-slot', id, slot_id: slot.id, slot_value: value, request_id: requestId(),
      });
      if (mended && str(mended.id)) {
        const { [slot.id]: _answered, ...rest } = this.answers;
        this.answers = rest;
        this.dispatchEvent(new CustomEvent<WorkRecord>('workflow-mended', { detail: mended, bubbles: true, composed: true }));
      }
    } catch (e) {
      this.error = sentenceOf(e);
    } finally {
      this.saving = '';
    }
  }

  private renderSlot(slot: OpenSlot) {
    if (slot.status === 'resolved') {
      return html`<li class="slot resolved" data-slot=${slot.id}>
        <p class="question">${slot.question || slot.id}</p>
        <span>${str(slot.resolved_value)}</span>
      </li>`;
    }
    const listId = `options-${slot.id}`;
    return html`<li class="slot open" data-slot=${slot.id}>
      <label>
        <p class="question">${slot.question || slot.id}${slot.blocking ? html` <strong>(needed)</strong>` : nothing}</p>
        <input class="answer" type="text" list=${listId} aria-label=${slot.question || slot.id}
          .value=${this.answerOf(slot)}
          @input=${(e: Event) => (this.answers = { ...this.answers, [slot.id]: (e.target as HTMLInputElement).value })} />
      </label>
      ${slot.options?.length
        ? html`<datalist id=${listId}>${slot.options.map((o) => html`<option value=${o}></option>`)}</datalist>`
        : nothing}
      <button class="save" ?disabled=${this.saving === slot.id || !this.answerOf(slot).trim()}
        @click=${() => void this.answer(slot)}>Save answer</button>
    </li>`;
  }

  render() {
    const slots = openSlotsOf(this.workflow);
    if (slots.length === 0) return nothing;
    return html`<section aria-label="Open questions">
      <h3>Open questions</h3>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      <ul>${slots.map((s) => this.renderSlot(s))}</ul>
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-workflow-open-questions': TessWorkflowOpenQuestions;
  }
}
