// The review panel of a reply draft the pilot wrote for someone else. Tessaron never sends mail:
// the user reads who it goes to (each address marked internal or external) and how it is meant
// to land, edits the subject and body, and approves or rejects. Approving saves the draft on
// this computer for the user to send from their own mail app. The host owns the task and its
// two decisions; the panel only calls them, so the Inbox and the tests hand them in alike.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type TemplateResult } from 'lit';
import { property, query, state } from 'lit/decorators.js';

import { assistantSentence } from '../api/assistant';
import { errorText } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';
import { draftReviewPanelStyles } from './draft-review-panel.styles';

export interface DraftReviewTask {
  taskId: string;
  title: string;
  // The task's "inbound_reply" review payload, parsed.
  payload: Record<string, unknown>;
  // Domains counted as internal when the payload's audience cannot tell for one address.
  internalDomains?: string[];
}

export interface DraftApproval {
  // Empty when the file could not be written.
  draftFile: string;
  // A mailto link to open, or a sentence saying how to send it.
  composeHint: string;
}

// A rejected promise carries an Error whose message is a sentence to show.
export interface DraftReviewActions {
  // null when neither the subject nor the body was edited.
  approve(edit: { subject: string; body: string } | null): Promise<DraftApproval>;
  reject(): Promise<void>;
}

export type DraftDecided =
  | { taskId: string; decision: 'approved'; approval: DraftApproval }
  | { taskId: string; decision: 'rejected' };

const audienceWords: Record<string, string> = {
  internal: 'Internal',
  external_new: 'External, new contact',
  external_two_way: 'External, ongoing thread',
  mixed_cc: 'External on CC, kept external-safe',
};

const stakesWords: Record<string, string> = {
  operational: 'Operational',
  high_stakes: 'High stakes',
  cold_outreach: 'Cold outreach',
};

// Any other class reads as external: only an explicitly internal draft may be treated as one.
export function audienceText(audienceClass: string): string {
  return audienceWords[audienceClass] ?? 'External';
}

export function stakesText(stakesClass: string): string {
  return stakesWords[stakesClass] ?? '';
}

// The domain of "a@b.com" or "Name <a@b.com>", lower-cased; empty when there is none.
export function addressDomain(address: string): string {
  const angle = /<([^<>]*)>/.exec(address);
  const bare = (angle ? angle[1] : address).trim();
  const at = bare.lastIndexOf('@');
  return at < 0 ? '' : bare.slice(at + 1).trim().toLowerCase();
}

function normalDomain(d: string): string {
  return d.trim().toLowerCase().replace(/^@/, '');
}

export function isInternalAddress(address: string, audienceClass: string, internalDomains: readonly string[] = []): boolean {
  if (audienceClass === 'internal') return true;
  const domain = addressDomain(address);
  return domain !== '' && internalDomains.some((d) => normalDomain(d) === domain);
}

// The same tokens the draft checker counts as unresolved, so the panel and the block agree: a
// bracketed span that is not a link's label and reads as a blank to fill in.
const bracketSpan = /\[[^[\]\n]{1,140}\]/g;
const placeholderForms = [
  /^\[(?:your\s+call|tbd|tba|insert|confirm|verify|todo|placeholder|fill\s+in|specify|decide|choose|add|enter|select)(?:\s*[:\-–—]|\s+)[^\]\n]{1,120}\]$/i,
  /^\[(?:tbd|tba|date|time|amount|price|cost|rate|number|name|company|link|url|email|phone|address|signature|discount|deadline|timeline|your\s+call|insert|confirm|placeholder|todo)\]$/i,
  /^\[[A-Z][A-Z0-9 _:/-]{2,80}\]$/,
];

export interface Span {
  start: number;
  end: number;
}

export function placeholderSpans(text: string): Span[] {
  const out: Span[] = [];
  for (const m of text.matchAll(bracketSpan)) {
    const start = m.index!;
    const end = start + m[0].length;
    if (text[end] === '(') continue;
    if (placeholderForms.some((re) => re.test(m[0]))) out.push({ start, end });
  }
  return out;
}

// Distinct placeholders of the subject then the body, in order of first appearance.
export function placeholdersIn(subject: string, body: string): string[] {
  const seen = new Set<string>();
  for (const text of [subject, body]) {
    for (const s of placeholderSpans(text)) seen.add(text.slice(s.start, s.end));
  }
  return [...seen];
}

export function wordCount(text: string): number {
  return text.split(/\s+/).filter((w) => w !== '').length;
}

function highlighted(text: string): TemplateResult {
  const parts: Array<string | TemplateResult> = [];
  let at = 0;
  for (const s of placeholderSpans(text)) {
    parts.push(text.slice(at, s.start), html`<mark>${text.slice(s.start, s.end)}</mark>`);
    at = s.end;
  }
  parts.push(text.slice(at));
  return html`${parts}`;
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function strList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string' && s.trim() !== '') : [];
}

type Phase = 'reviewing' | 'approved' | 'rejected';

export class TessDraftReview extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: false }) task?: DraftReviewTask;
  @property({ attribute: false }) actions?: DraftReviewActions;
  @state() private subject = '';
  @state() private body = '';
  @state() private phase: Phase = 'reviewing';
  @state() private working = false;
  @state() private confirming = false;
  @state() private error = '';
  @state() private approval?: DraftApproval;
  // The decisions the user ticked off; for their own checking, never sent.
  @state() private ticked = new Set<number>();
  @state() private copied: '' | 'path' | 'text' = '';
  @state() private copyError = '';
  @state() private opening = false;
  @state() private openError = '';
  @query('#draft-subject') private subjectInput?: HTMLInputElement;
  @query('#draft-body') private bodyInput?: HTMLTextAreaElement;
  @query('.confirm .approve-anyway') private approveAnyway?: HTMLButtonElement;

  static styles = draftReviewPanelStyles;

  willUpdate(changed: Map<PropertyKey, unknown>): void {
    if (changed.has('task')) {
      const p = this.task?.payload ?? {};
      this.subject = str(p.subject);
      this.body = str(p.content);
      this.phase = 'reviewing';
      this.working = false;
      this.confirming = false;
      this.error = '';
      this.approval = undefined;
      this.ticked = new Set();
      this.copied = '';
      this.copyError = '';
      this.openError = '';
    }
  }

  private get payload(): Record<string, unknown> {
    return this.task?.payload ?? {};
  }

  private get placeholders(): string[] {
    return placeholdersIn(this.subject, this.body);
  }

  private edited(): { subject: string; body: string } | null {
    const p = this.payload;
    if (this.subject === str(p.subject) && this.body === str(p.content)) return null;
    return { subject: this.subject, body: this.body };
  }

  private onSubject(e: Event): void {
    this.subject = (e.target as HTMLInputElement).value;
    if (this.placeholders.length === 0) this.confirming = false;
  }

  private onBody(e: Event): void {
    this.body = (e.target as HTMLTextAreaElement).value;
    if (this.placeholders.length === 0) this.confirming = false;
  }

  private async askApprove(): Promise<void> {
    if (this.placeholders.length > 0) {
      this.confirming = true;
      await this.updateComplete;
      this.approveAnyway?.focus();
      return;
    }
    await this.approve();
  }

  private async keepEditing(): Promise<void> {
    this.confirming = false;
    await this.updateComplete;
    const inSubject = placeholderSpans(this.subject)[0];
    const target = inSubject ? this.subjectInput : this.bodyInput;
    const span = inSubject ?? placeholderSpans(this.body)[0];
    target?.focus();
    if (span) target?.setSelectionRange(span.start, span.end);
  }

  private decided(detail: DraftDecided): void {
    this.dispatchEvent(new CustomEvent<DraftDecided>('draft-decided', { detail, bubbles: true, composed: true }));
  }

  private async approve(): Promise<void> {
    const actions = this.actions;
    const task = this.task;
    if (!actions || !task) return;
    this.working = true;
    this.confirming = false;
    this.error = '';
    try {
      const approval = await actions.approve(this.edited());
      this.approval = approval;
      this.phase = 'approved';
      this.decided({ taskId: task.taskId, decision: 'approved', approval });
    } catch (e) {
      this.error = `The draft was not approved. ${errorText(e)}`;
    } finally {
      this.working = false;
    }
  }

  private async reject(): Promise<void> {
    const actions = this.actions;
    const task = this.task;
    if (!actions || !task) return;
    this.working = true;
    this.confirming = false;
    this.error = '';
    try {
      await actions.reject();
      this.phase = 'rejected';
      this.decided({ taskId: task.taskId, decision: 'rejected' });
    } catch (e) {
      this.error = `The draft was not rejected. ${errorText(e)}`;
    } finally {
      this.working = false;
    }
  }

  private async copy(what: 'path' | 'text', value: string): Promise<void> {
    this.copyError = '';
    try {
      await navigator.clipboard.writeText(value);
      this.copied = what;
    } catch {
      this.copied = '';
      this.copyError = what === 'path' ? 'The path could not be copied to the clipboard.' : 'The text could not be copied to the clipboard.';
    }
  }

  private async openMailApp(target: string): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.opening = true;
    this.openError = '';
    try {
      await api.PilotOpenResult(target);
    } catch (e) {
      this.openError = `The mail app could not be opened: ${assistantSentence(e)}`;
    } finally {
      this.opening = false;
    }
  }

  private toggle(i: number, on: boolean): void {
    const next = new Set(this.ticked);
    if (on) next.add(i);
    else next.delete(i);
    this.ticked = next;
  }

  private renderChips(label: string, addresses: string[], audience: string) {
    const domains = this.task?.internalDomains ?? [];
    return html`<div class="recipients-row">
      <span class="label">${label}</span>
      <ul class="chips" aria-label=${label}>
        ${addresses.map((a) => {
          const side = isInternalAddress(a, audience, domains) ? 'internal' : 'external';
          return html`<li class="chip" data-side=${side}><span class="address">${a}</span>
            <span class="side">${side === 'internal' ? 'Internal' : 'External'}</span></li>`;
        })}
      </ul>
    </div>`;
  }

  private renderFacts() {
    const p = this.payload;
    const audience = str(p.audience_class);
    const stakes = stakesText(str(p.stakes_class));
    const thread = str(p.thread_subject).trim();
    const to = strList(p.to);
    const cc = strList(p.cc);
    return html`<section class="recipients" aria-label="Who it goes to">
        ${to.length ? this.renderChips('To', to, audience) : html`<p class="muted">No recipient yet.</p>`}
        ${cc.length ? this.renderChips('Cc', cc, audience) : nothing}
      </section>
      <dl class="summary">
        <div><dt>Audience</dt><dd class="audience">${audienceText(audience)}</dd></div>
        ${stakes ? html`<div><dt>Stakes</dt><dd class="stakes">${stakes}</dd></div>` : nothing}
        ${thread ? html`<div><dt>Thread</dt><dd class="thread">${thread}</dd></div>` : nothing}
      </dl>`;
  }

  private renderChecks() {
    const p = this.payload;
    const risks = strList(p.risk_flags);
    const decisions = strList(p.unresolved_decisions);
    const note = str(p.meta_note).trim();
    return html`${p.send_blocked === true
        ? html`<div class="blocked" role="note">
            <strong>Not ready to send.</strong> ${str(p.send_block_reason).trim() || 'The draft did not pass its checks.'}
          </div>`
        : nothing}
      ${risks.length
        ? html`<ul class="risks" aria-label="Warnings">
            ${risks.map((r) => html`<li class="risk"><span class="risk-mark" aria-hidden="true">!</span> ${r}</li>`)}
          </ul>`
        : nothing}
      ${decisions.length
        ? html`<fieldset class="decisions">
            <legend>Decide before you send</legend>
            ${decisions.map(
              (d, i) => html`<label class="decision">
                <input type="checkbox" .checked=${this.ticked.has(i)} @change=${(e: Event) => this.toggle(i, (e.target as HTMLInputElement).checked)} />
                <span>${d}</span>
              </label>`,
            )}
          </fieldset>`
        : nothing}
      ${note ? html`<p class="meta-note muted">${note}</p>` : nothing}`;
  }

  private renderEditor() {
    const left = this.placeholders;
    const bodyHas = placeholderSpans(this.body).length > 0;
    const words = wordCount(this.body);
    return html`<div class="editor">
      <label for="draft-subject">Subject</label>
      <input id="draft-subject" type="text" .value=${this.subject} ?readonly=${this.working} @input=${(e: Event) => this.onSubject(e)} />
      <label for="draft-body">Message</label>
      <textarea id="draft-body" rows="6" .value=${this.body} ?readonly=${this.working} aria-describedby="draft-words draft-left"
        @input=${(e: Event) => this.onBody(e)}></textarea>
      <div class="under">
        <span id="draft-words" class="words muted">${words} ${words === 1 ? 'word' : 'words'}</span>
        <span id="draft-left" class="left" aria-live="polite">${left.length
          ? html`Still to fill in: ${left.map((t) => html`<mark>${t}</mark> `)}`
          : nothing}</span>
      </div>
      ${bodyHas
        ? html`<div class="body-preview" aria-label="The message with what is still to fill in marked">${highlighted(this.body)}</div>`
        : nothing}
    </div>`;
  }

  private renderDecision() {
    const left = this.placeholders;
    return html`${this.confirming && left.length
        ? html`<div class="confirm" role="group" aria-label="Approve with placeholders">
            <p>This draft still has ${left.join(', ')}. Approve anyway?</p>
            <div class="card-actions">
              <button type="button" class="approve-anyway primary" ?disabled=${this.working} @click=${() => void this.approve()}>Approve anyway</button>
              <button type="button" class="keep-editing" ?disabled=${this.working} @click=${() => void this.keepEditing()}>Keep editing</button>
            </div>
          </div>`
        : html`<div class="card-actions">
            <button type="button" class="approve primary" ?disabled=${this.working || !this.actions} @click=${() => void this.askApprove()}>
              ${this.working ? 'Working…' : 'Approve'}</button>
            <button type="button" class="reject" ?disabled=${this.working || !this.actions} @click=${() => void this.reject()}>Reject</button>
          </div>`}
      ${this.error ? html`<p class="card-error" role="alert">${this.error}</p>` : nothing}`;
  }

  private renderApproved(a: DraftApproval) {
    const text = `Subject: ${this.subject}\n\n${this.body}`;
    const hint = a.composeHint.trim();
    const mailto = hint.startsWith('mailto:');
    return html`<section class="outcome" role="status" data-outcome="approved">
      ${a.draftFile
        ? html`<p class="verdict">Approved. Saved on this computer; nothing was sent.</p>
            <div class="row draft">
              <span class="label">Draft file</span>
              <code class="path">${a.draftFile}</code>
              <button type="button" class="copy-path" @click=${() => void this.copy('path', a.draftFile)}>
                ${this.copied === 'path' ? 'Copied' : 'Copy path'}</button>
            </div>`
        : html`<p class="verdict not-saved">
            Approved, but the draft could not be saved on this computer. Nothing was sent; copy the text to keep it.
          </p>`}
      <div class="card-actions">
        <button type="button" class="copy-text" @click=${() => void this.copy('text', text)}>
          ${this.copied === 'text' ? 'Copied' : 'Copy text'}</button>
        ${mailto
          ? html`<button type="button" class="open-mail" ?disabled=${this.opening} @click=${() => void this.openMailApp(hint)}>
              ${this.opening ? 'Opening…' : 'Open in mail app'}</button>`
          : nothing}
      </div>
      ${!mailto && hint ? html`<p class="next">${hint}</p>` : nothing}
      ${this.openError ? html`<p class="card-error" role="alert">${this.openError}</p>` : nothing}
      ${this.copyError ? html`<p class="card-error" role="alert">${this.copyError}</p>` : nothing}
    </section>`;
  }

  render() {
    const t = this.task;
    if (!t) return nothing;
    const name = str(this.payload.recipient_name).trim();
    const title = t.title || (name ? `Reply to ${name}` : 'Reply draft');
    const badge = this.phase === 'approved' ? 'Approved' : this.phase === 'rejected' ? 'Rejected' : 'Waiting for your review';
    return html`<article class="card" data-task=${t.taskId} data-outcome=${this.phase} aria-label=${title}>
      <header>
        <h3>${title}</h3>
        <span class="badge" data-outcome=${this.phase}>${badge}</span>
      </header>
      <p class="lede">Draft for your review. Tessaron never sends it.</p>
      ${this.renderFacts()}
      ${this.phase === 'reviewing'
        ? html`${this.renderChecks()} ${this.renderEditor()} ${this.renderDecision()}`
        : this.phase === 'approved' && this.approval
          ? this.renderApproved(this.approval)
          : html`<section class="outcome" role="status" data-outcome="rejected">
              <p class="verdict">Rejected. Nothing will be sent.</p>
            </section>`}
    </article>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-draft-review': TessDraftReview;
  }
}
