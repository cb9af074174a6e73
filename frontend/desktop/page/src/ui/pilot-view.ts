// The Pilot page: one conversation with the assistant, on the local road or the backend's, above
// a composer, with the Work chats beside it. While a turn runs its "assistant:stream" events drive
// a live area (steps as a checklist, the reasoning, the answer as it streams); the reply then takes
// its place. Answers are Markdown shown safely. Each action the pilot staged in the conversation
// gets a confirmation card under the turn that staged it, filled from the stored record after
// every turn and whenever "work:changed" says work moved, never from what the model wrote. In
// local mode a draft of a message the pilot queued gets its review panel there too.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type PropertyValues } from 'lit';
import { state } from 'lit/decorators.js';
import { live } from 'lit/directives/live.js';
import { unsafeHTML } from 'lit/directives/unsafe-html.js';

import {
  EXAMPLE_QUESTIONS,
  PILOT_PAGE,
  applyStream,
  assistantSentence,
  needsLocalModel,
  emptyLive,
  newId,
  renderMarkdown,
  type LiveTurn,
} from '../api/assistant';
import type { DraftReview, PendingChatAction } from '../api/contract.gen';
import { servicesContext, type Services } from '../api/services';
import type { DraftReviewActions, DraftReviewTask } from './draft-review-panel';
import { pilotViewStyles } from './pilot-view.styles';
import { thumbDownIcon, thumbUpIcon } from './icons';

interface Turn {
  requestId: string;
  message: string;
  answer?: string;
  rating?: 'up' | 'down' | '';
  noteOpen?: boolean;
  note?: string;
}

// A staged action's card and the turn it shows under (the last turn when it first appeared).
interface ActionCard {
  record: PendingChatAction;
  after: string;
}

// A queued draft's review panel: its task and actions are made once, since a new task would
// reset what the user has typed.
interface DraftPanel {
  taskId: string;
  after: string;
  task: DraftReviewTask;
  actions: DraftReviewActions;
}

interface Failure {
  sentence: string;
  retry?: () => void;
}

function replyText(reply: unknown): string {
  if (reply && typeof reply === 'object') {
    const m = (reply as Record<string, unknown>).message;
    if (typeof m === 'string') return m;
  }
  return '';
}

export class TessPilot extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private conversationId = newId();
  @state() private turns: Turn[] = [];
  @state() private draft = '';
  @state() private running?: { requestId: string; message: string; live: LiveTurn };
  @state() private failure?: Failure;
  @state() private editing = -1;
  @state() private editText = '';
  // The Browser panel, opened from here when a task needs a website the extension has not connected.
  @state() private showBrowser = false;
  // Review runs are offered only where the build's channel has them.
  @state() private reviewsAllowed = false;
  @state() private showReviews = false;
  @state() private actions: ActionCard[] = [];
  @state() private drafts: DraftPanel[] = [];
  private offWork?: () => void;

  static styles = pilotViewStyles;

  // The chat in front holds back its own banners while the window has the focus.
  private readonly onFocusChange = () => this.reportForeground();
  private reportForeground(): void {
    this.services?.notifications.foreground(document.hasFocus(), 'assistant', this.conversationId);
  }

  connectedCallback(): void {
    super.connectedCallback();
    void this.readChannel();
    this.offWork = this.services?.assistant.onWorkChanged(() => void this.refreshActions());
    window.addEventListener('focus', this.onFocusChange);
    window.addEventListener('blur', this.onFocusChange);
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    this.offWork?.();
    this.offWork = undefined;
    window.removeEventListener('focus', this.onFocusChange);
    window.removeEventListener('blur', this.onFocusChange);
    this.services?.notifications.foreground(false, '', '');
  }

  protected updated(changed: PropertyValues): void {
    if (changed.has('conversationId')) this.reportForeground();
  }

  // Reads the conversation's staged actions as stored. A card whose action is no longer pending
  // is read once more, so it can say how its run went (or that it was rejected elsewhere).
  private async refreshActions(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    await this.refreshDrafts();
    const conversation = this.conversationId;
    let listed: PendingChatAction[];
    try {
      listed = (await api.PilotPendingActions(conversation)) ?? [];
    } catch {
      return; // the cards keep what they showed; the next turn reads again
    }
    if (conversation !== this.conversationId) return;
    const anchor = this.turns[this.turns.length - 1]?.requestId ?? '';
    const next = new Map(this.actions.map((c) => [c.record.action_id, c]));
    for (const r of listed) {
      const known = next.get(r.action_id);
      next.set(r.action_id, { record: r, after: known?.after ?? anchor });
    }
    const pending = new Set(listed.map((r) => r.action_id));
    const stale = [...next.values()].filter(
      (c) => !pending.has(c.record.action_id) && (c.record.status === 'pending' || (c.record.status === 'executed' && !c.record.result)),
    );
    await Promise.all(
      stale.map(async (c) => {
        try {
          next.set(c.record.action_id, { ...c, record: await api.PilotChatAction(c.record.action_id) });
        } catch {
          // gone with the store (a sign-out empties it): the card keeps its last reading
        }
      }),
    );
    if (conversation !== this.conversationId) return;
    this.actions = [...next.values()];
  }

  // Adds a panel for each draft still open; a panel already shown stays, so a decided draft keeps
  // saying how it was decided.
  private async refreshDrafts(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const conversation = this.conversationId;
    let listed: DraftReview[];
    try {
      listed = (await api.PilotDraftReviews(conversation)) ?? [];
    } catch {
      return;
    }
    if (conversation !== this.conversationId) return;
    const known = new Set(this.drafts.map((d) => d.taskId));
    const added = listed.filter((r) => r.state === 'open' && !known.has(r.task_id)).map((r) => this.draftPanel(r));
    if (added.length) this.drafts = [...this.drafts, ...added];
  }

  private draftPanel(r: DraftReview): DraftPanel {
    const api = this.services!.api;
    const payload = r.payload && typeof r.payload === 'object' ? (r.payload as Record<string, unknown>) : {};
    return {
      taskId: r.task_id,
      after: r.request_id,
      task: { taskId: r.task_id, title: r.title, payload, internalDomains: r.internal_domains ?? [] },
      actions: {
        approve: async (edit) => {
          const d = await api.PilotDecideDraftReview(r.task_id, 'approve', edit !== null, edit?.subject ?? '', edit?.body ?? '');
          return { draftFile: d?.draft_file ?? '', composeHint: d?.compose_hint ?? '' };
        },
        reject: async () => {
          await api.PilotDecideDraftReview(r.task_id, 'reject', false, '', '');
        },
      },
    };
  }

  private updateAction(record: PendingChatAction): void {
    this.actions = this.actions.map((c) => (c.record.action_id === record.action_id ? { ...c, record } : c));
  }

  // The cards under one turn; '' is the end of the conversation, where cards go whose turn is no
  // longer shown (rewound away, or staged before the history was read).
  private renderCards(after: string) {
    const shown = new Set(this.turns.map((t) => t.requestId));
    const here = (anchor: string) => (after === '' ? !shown.has(anchor) : anchor === after);
    const cards = this.actions.filter((c) => here(c.after));
    const drafts = this.drafts.filter((d) => here(d.after));
    return html`${cards.map(
      (c) => html`<tess-pending-action .action=${c.record} ?busy=${!!this.running}
        @approve-action=${(e: CustomEvent<string>) => void this.send(e.detail, false)}
        @action-updated=${(e: CustomEvent<PendingChatAction>) => this.updateAction(e.detail)}></tess-pending-action>`,
    )}${drafts.map((d) => html`<tess-draft-review .task=${d.task} .actions=${d.actions}></tess-draft-review>`)}`;
  }

  private async readChannel(): Promise<void> {
    try {
      const info = await this.services?.api.GetRuntimeInfo();
      this.reviewsAllowed = info?.reply_reviews_ready === true;
    } catch {
      this.reviewsAllowed = false;
    }
  }

  newChat(): void {
    if (this.running) return;
    this.conversationId = newId();
    this.turns = [];
    this.actions = [];
    this.drafts = [];
    this.failure = undefined;
  }

  // Opens a Work chat: its turns, the local ones after the backend's.
  async openChat(conversationId: string): Promise<void> {
    const api = this.services?.api;
    if (!api || this.running) return;
    this.conversationId = conversationId;
    this.turns = [];
    this.actions = [];
    this.drafts = [];
    this.failure = undefined;
    try {
      const history = (await api.Assistant({ action: 'history', conversation_id: conversationId })) as {
        turns?: Array<{ request_id?: string; message?: string; reply?: unknown; rating?: string }>;
      };
      this.turns = (history?.turns ?? []).map((t) => ({
        requestId: t.request_id ?? '',
        message: t.message ?? '',
        answer: replyText(t.reply),
        rating: t.rating === 'up' || t.rating === 'down' ? t.rating : '',
      }));
      await this.refreshActions();
    } catch (e) {
      this.failure = { sentence: assistantSentence(e), retry: () => void this.openChat(conversationId) };
    }
  }

  async send(text: string, fromDraft = true): Promise<void> {
    const api = this.services?.api;
    const message = text.trim();
    if (!api || !message || this.running) return;
    const requestId = newId();
    this.failure = undefined;
    this.running = { requestId, message, live: emptyLive() };
    if (fromDraft) this.draft = '';
    const stop = this.services!.assistant.follow(requestId, (payload) => {
      if (this.running?.requestId === requestId) {
        this.running = { ...this.running, live: applyStream(this.running.live, payload) };
      }
    });
    try {
      const reply = await api.Assistant({
        action: 'message',
        conversation_id: this.conversationId,
        request_id: requestId,
        message,
        page: PILOT_PAGE,
      });
      this.turns = [...this.turns, { requestId, message, answer: replyText(reply), rating: '' }];
    } catch (e) {
      // The draft stays: the text goes back into the composer, with the sentence and Retry.
      if (fromDraft) this.draft = text;
      this.failure = { sentence: assistantSentence(e), retry: () => void this.send(text, fromDraft) };
    } finally {
      stop();
      this.running = undefined;
    }
    // A turn that failed may still have staged or run an action.
    await this.refreshActions();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      void this.send(this.draft);
    }
  }

  private async rate(i: number, rating: 'up' | 'down', note = ''): Promise<void> {
    const api = this.services?.api;
    const t = this.turns[i];
    if (!api || !t) return;
    try {
      await api.AssistantFeedback(this.conversationId, t.requestId, rating, note);
      this.turns = this.turns.map((x, j) => (j === i ? { ...x, rating, noteOpen: false, note: '' } : x));
    } catch (e) {
      this.failure = { sentence: assistantSentence(e) };
    }
  }

  // Drops the turn of requestId and every later one, locally and where they are kept.
  private async truncateFrom(index: number): Promise<boolean> {
    const api = this.services?.api;
    const t = this.turns[index];
    if (!api) return false;
    if (!t) return true;
    try {
      await api.Assistant({ action: 'truncate', conversation_id: this.conversationId, request_id: t.requestId });
      this.turns = this.turns.slice(0, index);
      return true;
    } catch (e) {
      this.failure = { sentence: assistantSentence(e) };
      return false;
    }
  }

  private async rewindTo(i: number): Promise<void> {
    await this.truncateFrom(i + 1);
  }

  private async resendEdited(i: number): Promise<void> {
    const text = this.editText;
    this.editing = -1;
    if (await this.truncateFrom(i)) await this.send(text, false);
  }

  private renderTurn(t: Turn, i: number) {
    const last = i === this.turns.length - 1;
    return html`<div class="turn" data-request=${t.requestId}>
      ${this.editing === i
        ? html`<div class="user"><textarea class="edit" .value=${this.editText}
              @input=${(e: Event) => (this.editText = (e.target as HTMLTextAreaElement).value)}></textarea>
            <button class="resend" @click=${() => void this.resendEdited(i)}>Send again</button>
            <button @click=${() => (this.editing = -1)}>Cancel</button></div>`
        : html`<div class="user">${t.message}</div>`}
      ${t.answer !== undefined
        ? html`<div class="answer">${unsafeHTML(renderMarkdown(t.answer))}</div>
            ${this.renderCards(t.requestId)}
            <div class="tools">
              <button class="thumb-up" aria-pressed=${t.rating === 'up'} title="Good answer"
                @click=${() => void this.rate(i, 'up')}>${thumbUpIcon}</button>
              <button class="thumb-down" aria-pressed=${t.rating === 'down'} title="Poor answer"
                @click=${() => (this.turns = this.turns.map((x, j) => (j === i ? { ...x, noteOpen: true } : x)))}>${thumbDownIcon}</button>
              <button class="rewind" ?disabled=${!!this.running || last} @click=${() => void this.rewindTo(i)}>Rewind to here</button>
              <button class="edit-message" ?disabled=${!!this.running}
                @click=${() => {
                  this.editing = i;
                  this.editText = t.message;
                }}>Edit</button>
            </div>
            ${t.noteOpen
              ? html`<div class="note"><input class="note-text" placeholder="What was wrong? (optional)" .value=${t.note ?? ''}
                    @input=${(e: Event) => (t.note = (e.target as HTMLInputElement).value)} />
                  <button class="send-note" @click=${() => void this.rate(i, 'down', t.note ?? '')}>Send</button></div>`
              : nothing}`
        : nothing}
    </div>`;
  }

  private renderLive() {
    const r = this.running;
    if (!r) return nothing;
    const { steps, thinking, text } = r.live;
    return html`<div class="turn">
      <div class="user">${r.message}</div>
      <div class="live" role="status" aria-live="polite">
        ${steps.length
          ? html`<ul class="steps">${steps.map((s) => html`<li data-state=${s.state}>${s.label}</li>`)}</ul>`
          : nothing}
        ${thinking ? html`<details class="thinking"><summary>Thinking</summary>${thinking}</details>` : nothing}
        ${text
          ? html`<div class="answer streaming">${unsafeHTML(renderMarkdown(text))}</div>`
          : steps.length
            ? nothing
            : html`<p class="waiting">Working on it…</p>`}
      </div>
    </div>`;
  }

  render() {
    const empty = this.turns.length === 0 && !this.running;
    return html`
      <h1>Pilot</h1>
      <div class="layout">
        <tess-work-chats .current=${this.conversationId}
          @open-chat=${(e: CustomEvent<string>) => void this.openChat(e.detail)}></tess-work-chats>
        <section class="chat" aria-label="Conversation">
          <div class="toolbar">
            <span class="muted">Ask about your files, spreadsheets and meetings.</span>
            <span class="toolbar-actions">
              ${this.reviewsAllowed
                ? html`<button class="review-runs" aria-expanded=${this.showReviews}
                    @click=${() => (this.showReviews = !this.showReviews)}>Review runs</button>`
                : nothing}
              <a class="quality-link button-link" href="#quality">Pilot quality</a>
              <button class="websites" aria-expanded=${this.showBrowser}
                @click=${() => (this.showBrowser = !this.showBrowser)}>Websites</button>
              <button class="new-chat" ?disabled=${!!this.running} @click=${() => this.newChat()}>New chat</button>
            </span>
          </div>
          ${this.showBrowser
            ? html`<section class="browser-sources" aria-label="Websites the assistant may use">
                <tess-browser-panel></tess-browser-panel>
              </section>`
            : nothing}
          ${this.reviewsAllowed && this.showReviews
            ? html`<tess-pilot-review-runs .conversationId=${this.conversationId}></tess-pilot-review-runs>`
            : nothing}
          <div class="turns">
            ${empty
              ? html`<div class="empty examples" data-testid="empty">
                  <p>Try one of these:</p>
                  ${EXAMPLE_QUESTIONS.map((q) => html`<button class="example" @click=${() => (this.draft = q)}>${q}</button>`)}
                </div>`
              : nothing}
            ${this.turns.map((t, i) => this.renderTurn(t, i))}
            ${this.renderCards('')}
            ${this.renderLive()}
          </div>
          ${this.failure
            ? html`<div class="error" role="alert"><span class="sentence">${this.failure.sentence}</span>
                ${needsLocalModel(this.failure.sentence)
                  ? html`<a class="open-settings" href="#settings">Open Settings</a>`
                  : nothing}
                ${this.failure.retry
                  ? html`<button class="retry" @click=${() => {
                      const retry = this.failure?.retry;
                      this.failure = undefined;
                      retry?.();
                    }}>Retry</button>`
                  : nothing}</div>`
            : nothing}
          <div class="composer">
            <textarea id="composer" aria-label="Message" placeholder="Ask the pilot… (Shift+Enter for a new line)"
              .value=${live(this.draft)}
              @input=${(e: Event) => (this.draft = (e.target as HTMLTextAreaElement).value)}
              @keydown=${(e: KeyboardEvent) => this.onKey(e)}></textarea>
            <button class="send" ?disabled=${!!this.running || !this.draft.trim()} @click=${() => void this.send(this.draft)}>Send</button>
          </div>
        </section>
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-pilot': TessPilot;
  }
}
