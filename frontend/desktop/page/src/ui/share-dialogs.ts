// The smaller roads of sharing outside the company, each a short dialog: a pull-request link that
// asks someone outside for information through a form; a received pipeline forked into this
// company's views; a received live datapoint mounted in a workspace (both from the capability
// token of the link that came); and a live view attached to a reply draft, whose text goes into
// the draft. Failures show the program's sentences as they are.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { property, state } from 'lit/decorators.js';

import type { Answer } from '../api/api';
import { errorText } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';
import { readLibrary, type LibraryDoc } from '../api/views';
import { EXPIRY_CHOICES } from './external-share';
import { panelStyles } from './shared-styles';

type Dialog = '' | 'pull' | 'fork' | 'mount';

const dialogStyles = css`
  .dialog {
    border: 1px solid var(--border);
    border-radius: 8px;
    padding: 12px;
    margin: 8px 0;
    display: grid;
    gap: 8px;
  }
  label {
    display: grid;
    gap: 4px;
  }
  .error {
    color: var(--danger, #a22);
  }
`;

function input(cls: string, value: string, set: (v: string) => void, type = 'text') {
  return html`<input class=${cls} type=${type} .value=${value} @input=${(e: Event) => set((e.target as HTMLInputElement).value)} />`;
}

// The three dialogs a view's sharing area offers beside Share outside the company.
export class TessShareDialogs extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property() shareTitle = '';
  @state() private open: Dialog = '';
  @state() private busy = false;
  @state() private error = '';
  @state() private notice = '';
  // Ask for information
  @state() private pull = { title: '', name: '', email: '', company: '', instructions: '', note: '', otp: true, expires: 168, confirmed: false };
  @state() private pullLink = '';
  // Received links
  @state() private token = '';
  @state() private code = '';
  @state() private forkTitle = '';
  @state() private forkSection = '';
  @state() private workspace = '';
  @state() private forked?: Answer<'ForkSharedPipeline'>;
  @state() private mounted?: Answer<'MountSharedDatapoint'>;

  static styles = [panelStyles, dialogStyles];

  private show(which: Dialog): void {
    this.open = this.open === which ? '' : which;
    this.error = '';
    this.notice = '';
    if (which === 'pull' && !this.pull.title) this.pull = { ...this.pull, title: this.shareTitle };
  }

  private async run(call: () => Promise<void>): Promise<void> {
    if (!this.services?.api || this.busy) return;
    this.busy = true;
    this.error = '';
    try {
      await call();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  private createPull(): Promise<void> {
    return this.run(async () => {
      const p = this.pull;
      const out = await this.services!.api.CreatePullRequestLink({
        request_id: crypto.randomUUID(),
        title: p.title,
        recipient_name: p.name,
        recipient_email: p.email,
        recipient_company: p.company,
        note: p.note,
        // A prompt without instructions is no prompt; the program leaves it out.
        pull_prompt: { instructions: p.instructions },
        require_email_otp: p.otp,
        allowed_recipient_emails: p.email.trim() ? [p.email.trim()] : [],
        expires_in_hours: p.expires,
        double_check_confirmed: p.confirmed,
      });
      this.pullLink = out.share_url;
    });
  }

  private fork(): Promise<void> {
    return this.run(async () => {
      this.forked = await this.services!.api.ForkSharedPipeline({
        capability_token: this.token.trim(),
        otp_session_token: this.code.trim(),
        target_title: this.forkTitle,
        target_section: this.forkSection,
      });
    });
  }

  private mount(): Promise<void> {
    return this.run(async () => {
      this.mounted = await this.services!.api.MountSharedDatapoint({
        capability_token: this.token.trim(),
        otp_session_token: this.code.trim(),
        target_workspace_label: this.workspace,
      });
    });
  }

  private async copy(text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.notice = 'Link copied.';
    } catch {
      this.notice = 'Could not copy; select the link instead.';
    }
  }

  private renderPull() {
    const p = this.pull;
    const set = (k: keyof typeof p) => (v: string) => (this.pull = { ...p, [k]: v });
    return html`<section class="dialog pull" role="dialog" aria-label="Ask for information">
      <label>Title ${input('pull-title', p.title, set('title'))}</label>
      <label>Recipient ${input('pull-name', p.name, set('name'))}</label>
      <label>E-mail ${input('pull-email', p.email, set('email'), 'email')}</label>
      <label>Company ${input('pull-company', p.company, set('company'))}</label>
      <label>What you need from them
        <textarea class="pull-instructions" .value=${p.instructions}
          @input=${(e: Event) => set('instructions')((e.target as HTMLTextAreaElement).value)}></textarea></label>
      <label>Note ${input('pull-note', p.note, set('note'))}</label>
      <label>Expires
        <select class="pull-expiry" @change=${(e: Event) => (this.pull = { ...p, expires: Number((e.target as HTMLSelectElement).value) })}>
          ${EXPIRY_CHOICES.map((x) => html`<option value=${x.hours} ?selected=${x.hours === p.expires}>${x.label}</option>`)}
        </select></label>
      <label><span><input type="checkbox" class="pull-otp" .checked=${p.otp}
        @change=${(e: Event) => (this.pull = { ...p, otp: (e.target as HTMLInputElement).checked })} /> Ask for an e-mail code</span></label>
      <label><span><input type="checkbox" class="pull-confirm" .checked=${p.confirmed}
        @change=${(e: Event) => (this.pull = { ...p, confirmed: (e.target as HTMLInputElement).checked })} /> I have checked what the form asks for</span></label>
      <div class="actions">
        <button class="create-pull primary" ?disabled=${this.busy || !p.confirmed} @click=${() => this.createPull()}>Create link</button>
      </div>
      ${this.pullLink
        ? html`<p class="link"><code>${this.pullLink}</code> <button class="copy" @click=${() => this.copy(this.pullLink)}>Copy</button></p>`
        : nothing}
    </section>`;
  }

  private renderReceived(which: 'fork' | 'mount') {
    const token = html`<label>Capability token ${input(`${which}-token`, this.token, (v) => (this.token = v))}</label>
      <label>E-mail code session (when the link asked for one) ${input(`${which}-code`, this.code, (v) => (this.code = v))}</label>`;
    if (which === 'fork') {
      const f = this.forked;
      return html`<section class="dialog fork" role="dialog" aria-label="Fork a received pipeline">
        ${token}
        <label>Title ${input('fork-title', this.forkTitle, (v) => (this.forkTitle = v))}</label>
        <label>Section ${input('fork-section', this.forkSection, (v) => (this.forkSection = v))}</label>
        <div class="actions"><button class="fork-go primary" ?disabled=${this.busy || !this.token.trim()} @click=${() => this.fork()}>Fork</button></div>
        ${f
          ? html`<p class="forked" role="status">Forked ${f.title || 'the pipeline'}${f.target_section ? ` into ${f.target_section}` : ''}.${f.stripped_bindings.length
              ? html` <span class="muted">Connect again: ${f.stripped_bindings.join(', ')}.</span>`
              : nothing}</p>`
          : nothing}
      </section>`;
    }
    const d = this.mounted;
    return html`<section class="dialog mount" role="dialog" aria-label="Mount a received datapoint">
      ${token}
      <label>Workspace ${input('mount-workspace', this.workspace, (v) => (this.workspace = v))}</label>
      <div class="actions"><button class="mount-go primary" ?disabled=${this.busy || !this.token.trim()} @click=${() => this.mount()}>Mount</button></div>
      ${d
        ? html`<p class="mounted" role="status">Mounted ${d.title || 'the datapoint'}${d.source_company ? ` from ${d.source_company}` : ''}${d.target_workspace_label ? ` in ${d.target_workspace_label}` : ''}.</p>`
        : nothing}
    </section>`;
  }

  render() {
    return html`
      <div class="actions">
        <button class="open-pull" @click=${() => this.show('pull')}>Ask for information…</button>
        <button class="open-fork" @click=${() => this.show('fork')}>Fork a received pipeline…</button>
        <button class="open-mount" @click=${() => this.show('mount')}>Mount a received datapoint…</button>
      </div>
      ${this.open === 'pull' ? this.renderPull() : this.open ? this.renderReceived(this.open) : nothing}
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<span class="muted" role="status">${this.notice}</span>` : nothing}
    `;
  }
}

// Attaches a live view to a reply draft: the view chosen from the library, the double check
// confirmed; the text the program answers is handed to the draft in an "attached" event.
export class TessAttachLiveView extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: 'draft-task-id' }) draftTaskId = '';
  @property() recipient = '';
  @state() private views: LibraryDoc[] = [];
  @state() private chosen = '';
  @state() private confirmed = false;
  @state() private busy = false;
  @state() private error = '';

  static styles = [panelStyles, dialogStyles];

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  private async load(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      this.views = readLibrary(await api.Views({ action: 'library', surface: 'views' })).documents;
      this.chosen = this.views[0]?.id ?? '';
    } catch (e) {
      this.error = errorText(e);
    }
  }

  private async attach(): Promise<void> {
    const api = this.services?.api;
    const view = this.views.find((v) => v.id === this.chosen);
    if (!api || !view || this.busy) return;
    this.busy = true;
    this.error = '';
    try {
      const out = await api.AttachLiveView({
        request_id: crypto.randomUUID(),
        draft_task_id: this.draftTaskId,
        source_id: view.id,
        title: view.title ?? '',
        recipient_email: this.recipient,
        double_check_confirmed: this.confirmed,
      });
      this.dispatchEvent(new CustomEvent('attached', { detail: out.insert_plain_text || out.share_url, bubbles: true, composed: true }));
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }

  render() {
    return html`<section class="dialog attach" role="dialog" aria-label="Attach a live view">
      ${this.views.length
        ? html`<label>View
            <select class="attach-view" @change=${(e: Event) => (this.chosen = (e.target as HTMLSelectElement).value)}>
              ${this.views.map((v) => html`<option value=${v.id} ?selected=${v.id === this.chosen}>${v.title || v.id}</option>`)}
            </select></label>`
        : html`<p class="muted empty">There are no views to attach yet.</p>`}
      <label><span><input type="checkbox" class="attach-confirm" .checked=${this.confirmed}
        @change=${(e: Event) => (this.confirmed = (e.target as HTMLInputElement).checked)} /> I have checked what leaves the company</span></label>
      <div class="actions">
        <button class="attach-go primary" ?disabled=${this.busy || !this.chosen || !this.confirmed} @click=${() => this.attach()}>Attach</button>
        <button class="attach-cancel" @click=${() => this.dispatchEvent(new CustomEvent('cancelled', { bubbles: true, composed: true }))}>Cancel</button>
      </div>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-share-dialogs': TessShareDialogs;
    'tess-attach-live-view': TessAttachLiveView;
  }
}
