// The Pilot page's review runs: replies the pilot drafted for a person to approve. Lists the runs
// waiting for review (50 a page) or the current conversation's (up to 100), opens one with its
// draft, and offers only the actions the run allows: a decision on a complete draft waiting for
// review, a resumption of a run that stopped while gathering context or drafting. A run the
// program answers with for another identifier is refused rather than shown as this one.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { assistantSentence, newId } from '../api/assistant';
import { servicesContext, type Services } from '../api/services';
import { emptyStateStyles, panelStyles } from './shared-styles';

export interface ReviewDraft {
  recipients?: string[];
  subject?: string;
  body?: string;
}

export interface ReviewRun {
  id?: string;
  task_id?: string;
  conversation_id?: string;
  message?: string;
  state?: string;
  revision?: number | string; // a 64-bit number comes as text
  draft?: ReviewDraft;
  draft_digest?: string;
  updated_at?: string;
  decided_at?: string;
  decided_by?: string;
  can_resume?: boolean;
}

export const PENDING_PAGE = 50;
export const CONVERSATION_LIMIT = 100;
export const NO_PENDING_RUNS = 'No drafted replies are waiting for your review.';
export const NO_CONVERSATION_RUNS = 'This conversation has no review runs yet.';
export const RUN_CHANGED = 'The program answered with a different review run, so it was not shown.';

const STATE_WORDS: Record<string, string> = {
  querying: 'Gathering context',
  drafting: 'Drafting',
  waiting_review: 'Waiting for review',
  approved: 'Approved',
  rejected: 'Rejected',
};

export function stateWords(state: string | undefined): string {
  return STATE_WORDS[state ?? ''] ?? (state || 'Unknown');
}

export function revisionOf(run: ReviewRun): number {
  const n = Number(run.revision ?? 0);
  return Number.isFinite(n) ? n : 0;
}

// A decision needs a complete draft under review, with what identifies it to the backend.
export function canDecide(run: ReviewRun): boolean {
  return (
    run.state === 'waiting_review' &&
    !!run.draft &&
    !!run.task_id &&
    !!run.draft_digest &&
    revisionOf(run) >= 1
  );
}

export function canResume(run: ReviewRun): boolean {
  return !!run.can_resume && (run.state === 'querying' || run.state === 'drafting');
}

type Scope = 'pending' | 'conversation';

export class TessPilotReviewRuns extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property() conversationId = '';
  @state() private scope: Scope = 'pending';
  @state() private runs: ReviewRun[] = [];
  @state() private more = false;
  @state() private loading = false;
  @state() private failure?: { sentence: string; retry?: () => void };
  @state() private selected?: ReviewRun;
  @state() private busy = false;
  // The same decision on the same task, revision and draft is sent again under the same key.
  private readonly decisionKeys = new Map<string, string>();
  private loadSerial = 0;

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      :host {
        display: block;
        padding: 12px 16px;
        border-bottom: 1px solid var(--border);
        max-height: 45vh;
        overflow-y: auto;
      }
      .scopes {
        display: flex;
        gap: 8px;
        margin-bottom: 8px;
      }
      .scopes button[aria-pressed='true'] {
        font-weight: 600;
      }
      ul.runs {
        list-style: none;
        margin: 0;
        padding: 0;
      }
      ul.runs li button {
        display: flex;
        justify-content: space-between;
        gap: 12px;
        width: 100%;
        text-align: left;
        padding: 6px 8px;
      }
      .status {
        white-space: nowrap;
        color: var(--muted, inherit);
      }
      .draft {
        white-space: pre-wrap;
        border: 1px solid var(--border);
        border-radius: 8px;
        padding: 8px;
        margin: 8px 0;
      }
      .actions {
        display: flex;
        gap: 8px;
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    void this.load(0);
  }

  updated(changed: Map<string, unknown>): void {
    if (changed.has('conversationId') && changed.get('conversationId') !== undefined && this.scope === 'conversation') {
      this.reset();
    }
  }

  // Another list: what the last one showed must not pass for it while it loads or if it fails.
  private reset(): void {
    this.selected = undefined;
    this.runs = [];
    this.more = false;
    void this.load(0);
  }

  private setScope(scope: Scope): void {
    if (scope === this.scope) return;
    this.scope = scope;
    this.reset();
  }

  async load(offset: number): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const serial = ++this.loadSerial;
    const scope = this.scope;
    this.loading = true;
    this.failure = undefined;
    const request =
      scope === 'pending'
        ? { action: 'list-review-runs', pending_only: true, limit: PENDING_PAGE, offset }
        : { action: 'list-review-runs', conversation_id: this.conversationId, limit: CONVERSATION_LIMIT };
    try {
      const answer = (await api.Assistant(request)) as { runs?: ReviewRun[] } | undefined;
      if (serial !== this.loadSerial) return;
      const page = Array.isArray(answer?.runs) ? answer!.runs : [];
      this.runs = offset === 0 ? page : [...this.runs, ...page];
      this.more = scope === 'pending' && page.length === PENDING_PAGE;
    } catch (e) {
      if (serial !== this.loadSerial) return;
      this.failure = { sentence: assistantSentence(e), retry: () => void this.load(offset) };
    } finally {
      if (serial === this.loadSerial) this.loading = false;
    }
  }

  async open(id: string): Promise<void> {
    const api = this.services?.api;
    if (!api || !id) return;
    this.failure = undefined;
    try {
      const answer = (await api.Assistant({ action: 'get-review-run', run_id: id })) as { run?: ReviewRun };
      if (answer?.run?.id !== id) {
        this.selected = undefined;
        this.failure = { sentence: RUN_CHANGED };
        return;
      }
      this.selected = answer.run;
    } catch (e) {
      this.failure = { sentence: assistantSentence(e), retry: () => void this.open(id) };
    }
  }

  private async decide(decision: 'approve' | 'reject'): Promise<void> {
    const api = this.services?.api;
    const run = this.selected;
    if (!api || !run || !canDecide(run) || this.busy) return;
    const key = [run.task_id, revisionOf(run), run.draft_digest, decision].join('|');
    let requestId = this.decisionKeys.get(key);
    if (!requestId) {
      requestId = newId();
      this.decisionKeys.set(key, requestId);
    }
    this.busy = true;
    this.failure = undefined;
    try {
      const answer = (await api.Assistant({
        action: 'decide-review-task',
        task_id: run.task_id,
        request_id: requestId,
        expected_revision: revisionOf(run),
        draft_digest: run.draft_digest,
        decision,
      })) as { run?: ReviewRun };
      if (answer?.run?.id !== run.id) {
        this.selected = undefined;
        this.failure = { sentence: RUN_CHANGED };
      } else {
        this.selected = answer.run;
      }
      void this.load(0);
    } catch (e) {
      // A failed decision leaves no run selected, so nothing stale can be decided again.
      this.selected = undefined;
      this.failure = { sentence: assistantSentence(e) };
    } finally {
      this.busy = false;
    }
  }

  private async resume(): Promise<void> {
    const api = this.services?.api;
    const run = this.selected;
    if (!api || !run?.id || !canResume(run) || this.busy) return;
    this.busy = true;
    this.failure = undefined;
    try {
      await api.Assistant({ action: 'resume-review-run', run_id: run.id });
      await this.open(run.id);
      void this.load(0);
    } catch (e) {
      this.failure = { sentence: assistantSentence(e) };
    } finally {
      this.busy = false;
    }
  }

  private renderDetail(run: ReviewRun) {
    const draft = run.draft;
    return html`<div class="detail" data-run=${run.id ?? ''}>
      <button class="back" @click=${() => (this.selected = undefined)}>All review runs</button>
      <p><strong>${run.message || 'A drafted reply'}</strong></p>
      <p class="status">${stateWords(run.state)}${run.decided_by ? html` by ${run.decided_by}` : nothing}</p>
      ${draft
        ? html`<div class="draft">
            ${draft.recipients?.length ? html`<div>To: ${draft.recipients.join(', ')}</div>` : nothing}
            ${draft.subject ? html`<div>Subject: ${draft.subject}</div>` : nothing}
            <div class="body">${draft.body ?? ''}</div>
          </div>`
        : html`<p class="muted">There is no draft yet.</p>`}
      <div class="actions">
        ${canDecide(run)
          ? html`<button class="approve" ?disabled=${this.busy} @click=${() => void this.decide('approve')}>Approve</button>
              <button class="reject" ?disabled=${this.busy} @click=${() => void this.decide('reject')}>Reject</button>`
          : nothing}
        ${canResume(run)
          ? html`<button class="resume" ?disabled=${this.busy} @click=${() => void this.resume()}>Resume</button>`
          : nothing}
      </div>
    </div>`;
  }

  private renderList() {
    if (this.runs.length === 0) {
      if (this.loading || this.failure) return nothing;
      return html`<p class="empty" data-testid="no-review-runs">
        ${this.scope === 'pending' ? NO_PENDING_RUNS : NO_CONVERSATION_RUNS}
      </p>`;
    }
    return html`<ul class="runs">
        ${this.runs.map(
          (r) => html`<li>
            <button class="run" data-run=${r.id ?? ''} @click=${() => void this.open(r.id ?? '')}>
              <span class="message">${r.message || 'A drafted reply'}</span>
              <span class="status">${stateWords(r.state)}</span>
            </button>
          </li>`,
        )}
      </ul>
      ${this.more
        ? html`<button class="more" ?disabled=${this.loading} @click=${() => void this.load(this.runs.length)}>
            Show more
          </button>`
        : nothing}`;
  }

  render() {
    return html`<section aria-label="Review runs">
      <div class="scopes">
        <button class="scope-pending" aria-pressed=${this.scope === 'pending'} @click=${() => this.setScope('pending')}>
          Waiting for review
        </button>
        <button class="scope-conversation" aria-pressed=${this.scope === 'conversation'}
          @click=${() => this.setScope('conversation')}>This conversation</button>
      </div>
      ${this.failure
        ? html`<div class="error" role="alert"><span class="sentence">${this.failure.sentence}</span>
            ${this.failure.retry
              ? html`<button class="retry" @click=${() => this.failure?.retry?.()}>Retry</button>`
              : nothing}</div>`
        : nothing}
      ${this.selected ? this.renderDetail(this.selected) : this.renderList()}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-pilot-review-runs': TessPilotReviewRuns;
  }
}
