// Share outside the company: what to share in the user's words, the compiled specification's
// included and excluded summaries and its warnings with their suggested fixes, the recipient and
// the link's settings, the double check, and the link with Copy; below, the "Shared externally"
// list with its filters, pages and Revoke with a reason; then the smaller roads (share-dialogs.ts).
// Failures show the program's sentences.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';
import { sharesRequest } from '../api/liveViews';
import type { Answer } from '../api/api';
import { joinParts, when } from '../format';
import { panelStyles } from './shared-styles';

type Compiled = Answer<'CompileExternalShareSpec'>;
type Share = Answer<'ListExternalShares'>['shares'][number];

export const EXPIRY_CHOICES: ReadonlyArray<{ hours: number; label: string }> = [
  { hours: 168, label: '7 days' },
  { hours: 720, label: '30 days' },
  { hours: 0, label: 'Until revoked' },
];
export const KIND_FILTERS = ['', 'deliverable', 'blueprint', 'packet', 'pull_link', 'coworker_preview'];
export const STATUS_FILTERS = ['', 'active', 'revoked', 'expired'];

export class TessExternalShare extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: 'source-id' }) sourceId = '';
  @property({ attribute: 'source-type' }) sourceType = '';
  @property() shareTitle = '';
  @state() private instruction = '';
  @state() private compiled?: Compiled;
  @state() private recipient = { name: '', email: '', company: '' };
  @state() private expires = 168;
  @state() private otp = true;
  @state() private replies = true;
  @state() private mount = false;
  @state() private fork = false;
  @state() private confirmed = false;
  @state() private link = '';
  @state() private error = '';
  @state() private busy = false;
  @state() private shares: Share[] = [];
  @state() private hasMore = false;
  @state() private page = 0;
  @state() private kind = '';
  @state() private status = '';
  @state() private revoking = '';
  @state() private reason = '';
  @state() private notice = '';

  static styles = panelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.loadShares();
  }

  private get api() {
    return this.services?.api;
  }

  async compile(): Promise<void> {
    if (!this.api) return;
    this.busy = true;
    this.error = '';
    try {
      this.compiled = await this.api.CompileExternalShareSpec({ instruction: this.instruction });
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  async create(): Promise<void> {
    if (!this.api || !this.compiled) return;
    this.busy = true;
    this.error = '';
    try {
      const spec = {
        ...this.compiled.compiled_spec,
        require_email_otp: this.otp,
        allowed_recipient_emails: this.recipient.email ? [this.recipient.email] : [],
        replies_to_inbox: this.replies,
        allow_live_mount: this.mount,
        allow_pipeline_fork: this.fork,
        expires_in_hours: this.expires,
        instruction: this.instruction,
      };
      const out = await this.api.CreateExternalShare({
        request_id: crypto.randomUUID(),
        title: this.shareTitle,
        source_id: this.sourceId,
        source_type: this.sourceType,
        recipient_name: this.recipient.name,
        recipient_email: this.recipient.email,
        recipient_company: this.recipient.company,
        spec,
        double_check_confirmed: this.confirmed,
      });
      this.link = out.share_url;
      await this.loadShares();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  async loadShares(): Promise<void> {
    if (!this.api) return;
    try {
      const out = await this.api.ListExternalShares(sharesRequest(this.kind, this.status, this.page));
      this.shares = out.shares;
      this.hasMore = out.has_more;
    } catch (e) {
      this.error = errorText(e);
    }
  }

  async revoke(id: string): Promise<void> {
    if (!this.api) return;
    try {
      await this.api.RevokeExternalShare({ id, reason: this.reason });
      this.revoking = '';
      this.reason = '';
      await this.loadShares();
    } catch (e) {
      this.error = errorText(e);
    }
  }

  private async copy(): Promise<void> {
    try {
      await navigator.clipboard.writeText(this.link);
      this.notice = 'Link copied.';
    } catch {
      this.notice = 'Could not copy; select the link instead.';
    }
  }

  private filter(which: 'kind' | 'status', value: string) {
    this[which] = value;
    this.page = 0;
    void this.loadShares();
  }

  private turn(by: number) {
    this.page = Math.max(0, this.page + by);
    void this.loadShares();
  }

  private field(key: 'name' | 'email' | 'company', label: string) {
    return html`<label>${label}
      <input class="recipient-${key}" .value=${this.recipient[key]}
        @input=${(e: Event) => (this.recipient = { ...this.recipient, [key]: (e.target as HTMLInputElement).value })} />
    </label>`;
  }

  private check(label: string, value: boolean, set: (v: boolean) => void, cls: string) {
    return html`<label><input type="checkbox" class=${cls} .checked=${value}
      @change=${(e: Event) => set((e.target as HTMLInputElement).checked)} /> ${label}</label>`;
  }

  private renderCompiled(c: Compiled) {
    return html`
      <h4>Included</h4>
      <ul class="included">${c.included_summary.map((s) => html`<li>${s}</li>`)}</ul>
      <h4>Left out</h4>
      <ul class="excluded">${c.excluded_summary.map((s) => html`<li>${s}</li>`)}</ul>
      ${c.warnings.length
        ? html`<ul class="warnings">${c.warnings.map((w) => html`<li>${w.message}${w.suggested_fix_label ? html` <span class="muted">Suggested: ${w.suggested_fix_label}</span>` : nothing}</li>`)}</ul>`
        : nothing}
      <fieldset>
        ${this.field('name', 'Recipient')} ${this.field('email', 'E-mail')} ${this.field('company', 'Company')}
        <label>Expires
          <select class="expiry" @change=${(e: Event) => (this.expires = Number((e.target as HTMLSelectElement).value))}>
            ${EXPIRY_CHOICES.map((x) => html`<option value=${x.hours} ?selected=${x.hours === this.expires}>${x.label}</option>`)}
          </select>
        </label>
        ${this.check('Ask for an e-mail code', this.otp, (v) => (this.otp = v), 'otp')}
        ${this.check('Replies go to my inbox', this.replies, (v) => (this.replies = v), 'replies')}
        ${this.check('Allow a live mount', this.mount, (v) => (this.mount = v), 'mount')}
        ${this.check('Allow forking the pipeline', this.fork, (v) => (this.fork = v), 'fork')}
        ${this.check('I have checked what leaves the company', this.confirmed, (v) => (this.confirmed = v), 'confirm')}
      </fieldset>
      <div class="actions">
        <button class="create" ?disabled=${this.busy || !this.confirmed} @click=${() => this.create()}>Share</button>
      </div>`;
  }

  private renderList() {
    return html`
      <h3>Shared externally</h3>
      <div class="actions">
        <select class="kind-filter" @change=${(e: Event) => this.filter('kind', (e.target as HTMLSelectElement).value)}>
          ${KIND_FILTERS.map((k) => html`<option value=${k}>${k ? k.replace('_', ' ') : 'All kinds'}</option>`)}
        </select>
        <select class="status-filter" @change=${(e: Event) => this.filter('status', (e.target as HTMLSelectElement).value)}>
          ${STATUS_FILTERS.map((s) => html`<option value=${s}>${s || 'Any status'}</option>`)}
        </select>
      </div>
      <ul class="shares">
        ${this.shares.map((s) => html`<li data-share=${s.id}>
          <strong>${s.title || s.public_id}</strong>
          <span class="muted">${joinParts([s.kind.replace('_', ' '), s.status, s.recipient_email, when(s.created_at)])}</span>
          ${s.status === 'active'
            ? this.revoking === s.id
              ? html`<input class="reason" placeholder="Reason" .value=${this.reason}
                  @input=${(e: Event) => (this.reason = (e.target as HTMLInputElement).value)} />
                <button class="confirm-revoke" @click=${() => this.revoke(s.id)}>Revoke</button>`
              : html`<button class="revoke" @click=${() => (this.revoking = s.id)}>Revoke…</button>`
            : nothing}
        </li>`)}
      </ul>
      <div class="actions">
        <button class="previous" ?disabled=${this.page === 0} @click=${() => this.turn(-1)}>Previous</button>
        <button class="next" ?disabled=${!this.hasMore} @click=${() => this.turn(1)}>Next</button>
      </div>`;
  }

  render() {
    return html`
      <h3>Share outside the company</h3>
      <label>What to share
        <textarea class="instruction" .value=${this.instruction}
          @input=${(e: Event) => (this.instruction = (e.target as HTMLTextAreaElement).value)}></textarea>
      </label>
      <div class="actions"><button class="compile" ?disabled=${this.busy || !this.instruction.trim()} @click=${() => this.compile()}>Check what is shared</button></div>
      ${this.compiled ? this.renderCompiled(this.compiled) : nothing}
      ${this.link
        ? html`<p class="link"><code>${this.link}</code> <button class="copy" @click=${() => this.copy()}>Copy</button></p>`
        : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<span class="muted" role="status">${this.notice}</span>` : nothing}
      ${this.renderList()}
      <tess-share-dialogs .shareTitle=${this.shareTitle}></tess-share-dialogs>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-external-share': TessExternalShare;
  }
}
