// The confirmation card of one action the pilot staged in the conversation. It shows the stored
// record, never the model's words about it: for a command, the program and each word exactly as
// the program will receive them, the full folder and why it needs a go-ahead; for typing on a
// site, the page, the field and the exact text with its edge spaces and line breaks visible.
// Approve asks for the run as the next chat message, bound to the payload's hash; Reject marks
// it so no approval can run it. Once it ran, the card says how it went and shows the output.
// A ticket refused before it was staged has a card of its own: its reason, and nothing to approve.

import { consume } from '@lit/context';
import { LitElement, html, nothing, type TemplateResult } from 'lit';
import { property, state } from 'lit/decorators.js';

import { assistantSentence } from '../api/assistant';
import type { PendingActionPreview, PendingActionResult, PendingChatAction } from '../api/contract.gen';
import { servicesContext, type Services } from '../api/services';
import { baseName, when } from '../format';
import { issueMarkdown } from './issue-markdown';
import { pendingActionCardStyles } from './pending-action-card.styles';

// How much output shows before the rest folds away.
export const FOLD_LINES = 20;

export function shortHash(hash: string): string {
  return hash.slice(0, 12).toLowerCase();
}

// The chat message that approves exactly this payload.
export function approveMessage(action: Pick<PendingChatAction, 'action_id' | 'payload_hash'>): string {
  return `Yes, run ${action.action_id} (payload ${shortHash(action.payload_hash)}).`;
}

export interface IssuePreview {
  title: string;
  body: string;
  bodyFile: string;
  repo: string;
  labels: string[];
}

// A `gh issue create` read from the words it runs with (flags as gh takes them, "--flag value"
// or "--flag=value"); null for any other command.
export function ghIssuePreview(argv: readonly string[]): IssuePreview | null {
  if (argv.length < 3 || baseName(argv[0]) !== 'gh' || argv[1] !== 'issue' || argv[2] !== 'create') return null;
  const out: IssuePreview = { title: '', body: '', bodyFile: '', repo: '', labels: [] };
  const flags: Record<string, (v: string) => void> = {
    '--title': (v) => (out.title = v),
    '-t': (v) => (out.title = v),
    '--body': (v) => (out.body = v),
    '-b': (v) => (out.body = v),
    '--body-file': (v) => (out.bodyFile = v),
    '-F': (v) => (out.bodyFile = v),
    '--repo': (v) => (out.repo = v),
    '-R': (v) => (out.repo = v),
    '--label': (v) => out.labels.push(...v.split(',').filter((l) => l.trim() !== '')),
    '-l': (v) => out.labels.push(...v.split(',').filter((l) => l.trim() !== '')),
  };
  for (let i = 3; i < argv.length; i++) {
    const word = argv[i];
    const eq = word.startsWith('--') ? word.indexOf('=') : -1;
    const name = eq > 0 ? word.slice(0, eq) : word;
    const set = flags[name];
    if (!set) continue;
    if (eq > 0) set(word.slice(eq + 1));
    else if (i + 1 < argv.length) set(argv[++i]);
  }
  return out;
}

// The branch a meeting ticket's work is to target. The staged record has no field for it: the
// issue body names it on a line of its own ("Target staging branch: B (main protected)", part of
// the command, so what is shown is what the issue will say), and the summary in "(staging: B)".
export function stagingBranchOf(action: Pick<PendingChatAction, 'summary'>, issue: IssuePreview): string {
  const inBody = /^Target staging branch: (.+?) \(main protected\)\s*$/m.exec(issue.body);
  if (inBody) return inBody[1].trim();
  const inSummary = /^Create GitHub issue in .*? \(staging: ([^()]+)\): /.exec(action.summary ?? '');
  return inSummary ? inSummary[1].trim() : '';
}

// main and master, as git may name them.
export function isProtectedBranch(branch: string): boolean {
  const b = branch.trim().toLowerCase().replace(/^origin\//, '').replace(/^refs\/heads\//, '');
  return b === 'main' || b === 'master';
}

export function isGitCommand(argv: readonly string[]): boolean {
  return argv.length > 0 && baseName(argv[0]) === 'git';
}

export interface Folded {
  shown: string;
  hidden: string;
  hiddenLines: number;
}

// The first `limit` lines, and the rest to fold away.
export function foldLines(text: string, limit = FOLD_LINES): Folded {
  const lines = text.replace(/\n$/, '').split('\n');
  if (lines.length <= limit) return { shown: text.replace(/\n$/, ''), hidden: '', hiddenLines: 0 };
  return { shown: lines.slice(0, limit).join('\n'), hidden: lines.slice(limit).join('\n'), hiddenLines: lines.length - limit };
}

// Text exactly as it stands, with what a reader would miss made visible: each line break is
// marked, and spaces or tabs at the start or end of a line (or of the whole text) are shaded.
// The marks are drawn by the styles, so the element's text is the text itself.
export function exactText(text: string): TemplateResult {
  const lines = text.split('\n');
  return html`${lines.map((line, i) => {
    const m = /^([ \t]*)(.*?)([ \t]*)$/s.exec(line)!;
    const [, lead, middle, trail] = m;
    const edge = (s: string) => (s ? html`<span class="edge-space">${s}</span>` : nothing);
    return html`${edge(lead)}${middle}${edge(trail)}${i < lines.length - 1
      ? html`<span class="line-break"></span>\n`
      : nothing}`;
  })}`;
}

function previewFailure(p: PendingActionPreview): string {
  const said = (p.error || p.stderr || '').trim();
  if (said) return said;
  return p.exit_code !== undefined ? `git ended with exit code ${p.exit_code}.` : 'git gave no answer.';
}

export type Outcome = 'pending' | 'refused' | 'rejected' | 'running' | 'ran' | 'failed' | 'blocked';

export function outcomeOf(action: PendingChatAction): Outcome {
  if (action.status === 'pending') return 'pending';
  if (action.status === 'refused') return 'refused';
  if (action.status === 'rejected') return 'rejected';
  const r = action.result;
  if (!r) return 'running';
  if (r.status === 'blocked') return 'blocked';
  return r.ok === true ? 'ran' : 'failed';
}

const badgeWords: Record<Outcome, string> = {
  pending: 'Waiting for your approval',
  refused: 'Refused',
  rejected: 'Rejected',
  running: 'Approved',
  ran: 'Ran',
  failed: 'Failed',
  blocked: 'Blocked',
};

function outcomeSentence(outcome: Outcome, action: PendingChatAction): string {
  const r: PendingActionResult = action.result ?? {};
  const code = r.exit_code !== undefined ? ` with exit code ${r.exit_code}` : '';
  const browser = action.kind === 'browser_type';
  switch (outcome) {
    case 'pending':
      return '';
    case 'refused':
      return 'Refused when it was proposed, so there is nothing to approve. Nothing ran.';
    case 'rejected':
      return 'You rejected this action. It will not run.';
    case 'running':
      return 'You approved this action; the pilot is running it.';
    case 'ran':
      return browser ? `Typed on ${action.origin ?? 'the site'}.` : `Ran${code}.`;
    case 'blocked':
      return `Blocked: ${r.error || 'a safety rule refused it'}. Nothing ran.`;
    case 'failed':
      if (r.error) return `Failed${code}: ${r.error}`;
      return `Failed${code}.`;
  }
}

export class TessPendingAction extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @property({ attribute: false }) action!: PendingChatAction;
  // While a chat turn runs no other message can be sent.
  @property({ type: Boolean }) busy = false;
  @state() private preview?: PendingActionPreview;
  @state() private previewError = '';
  @state() private loadingPreview = false;
  @state() private error = '';
  @state() private copied = false;
  @state() private rejecting = false;

  static styles = pendingActionCardStyles;

  private async showChanges(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.loadingPreview = true;
    this.previewError = '';
    try {
      this.preview = await api.PilotPreviewPendingAction(this.action.action_id);
    } catch (e) {
      this.previewError = `The changes could not be read: ${assistantSentence(e)}`;
    } finally {
      this.loadingPreview = false;
    }
  }

  private async reject(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.rejecting = true;
    this.error = '';
    try {
      const record = await api.PilotRejectPendingAction(this.action.action_id);
      this.dispatchEvent(new CustomEvent<PendingChatAction>('action-updated', { detail: record, bubbles: true, composed: true }));
    } catch (e) {
      this.error = `The action could not be rejected: ${assistantSentence(e)}`;
    } finally {
      this.rejecting = false;
    }
  }

  private approve(): void {
    this.dispatchEvent(new CustomEvent<string>('approve-action', { detail: approveMessage(this.action), bubbles: true, composed: true }));
  }

  private async copyHash(): Promise<void> {
    try {
      await navigator.clipboard.writeText(this.action.payload_hash);
      this.copied = true;
    } catch {
      this.copied = false;
      this.error = 'The hash could not be copied to the clipboard.';
    }
  }

  private renderTerminal(a: PendingChatAction, pending: boolean) {
    const argv = a.argv ?? [];
    const issue = ghIssuePreview(argv);
    // A refused command never runs, so its words are not what a program receives: the line is
    // shown as it was written.
    const refused = a.status === 'refused';
    return html`
      <div class="label">Command</div>
      ${argv.length && !refused
        ? html`<ul class="argv" aria-label="The program and each argument as it receives them">
            ${argv.map((w, i) => html`<li class="chip ${i === 0 ? 'program' : ''} ${w === '' ? 'empty-word' : ''}">${exactText(w)}</li>`)}
          </ul>`
        : html`<pre class="command-line">${exactText(a.command ?? '')}</pre>`}
      <dl class="facts">
        <dt>Folder</dt>
        <dd class="cwd">${a.cwd || 'Not set'}</dd>
        ${a.reason
          ? html`<dt>${refused ? 'Why it was refused' : 'Why it asks first'}</dt><dd class="reason">${a.reason}</dd>`
          : nothing}
      </dl>
      ${issue ? this.renderIssue(a, issue) : nothing}
      ${pending && isGitCommand(argv) ? this.renderPreview() : nothing}
    `;
  }

  private renderIssue(a: PendingChatAction, issue: IssuePreview) {
    const branch = stagingBranchOf(a, issue);
    return html`<section class="issue-preview" aria-label="The GitHub issue it creates">
      <div class="label">New GitHub issue${issue.repo ? html` in <span class="repo">${issue.repo}</span>` : nothing}</div>
      <h4 class="issue-title">${issue.title || 'No title'}</h4>
      <dl class="facts issue-facts">
        ${a.cwd ? html`<dt>Repository</dt><dd class="issue-repo" title=${a.cwd}>${baseName(a.cwd)}</dd>` : nothing}
        ${branch ? html`<dt>Staging branch</dt><dd class="staging-branch">${branch}</dd>` : nothing}
      </dl>
      ${branch && !isProtectedBranch(branch)
        ? html`<p class="main-protected">Main is protected: the work is to target ${branch}, never main or master.</p>`
        : nothing}
      ${issue.bodyFile
        ? html`<p class="muted">Body from the file <code>${issue.bodyFile}</code>.</p>`
        : html`<div class="issue-body">${issue.body ? issueMarkdown(issue.body) : html`<span class="muted">No body</span>`}</div>`}
      ${issue.labels.length ? html`<p class="labels">${issue.labels.map((l) => html`<span class="chip">${l}</span>`)}</p>` : nothing}
    </section>`;
  }

  private renderPreview() {
    if (this.preview) {
      const p = this.preview;
      const out = (p.stdout ?? '').trim();
      return html`<section class="preview" aria-label="What it would change">
        <div class="label">Changes <code>${p.preview_command}</code></div>
        ${p.ok
          ? out
            ? this.renderOutput(out, 'preview-output')
            : html`<p class="muted">Nothing to show: the command printed nothing.</p>`
          : html`<p class="card-error" role="alert">The changes could not be read: ${previewFailure(p)}</p>`}
      </section>`;
    }
    return html`<div class="preview-row">
      <button class="show-changes" ?disabled=${this.loadingPreview} @click=${() => void this.showChanges()}>
        ${this.loadingPreview ? 'Reading changes…' : 'Show changes'}</button>
      ${this.previewError ? html`<span class="card-error" role="alert">${this.previewError}</span>` : nothing}
    </div>`;
  }

  private renderBrowser(a: PendingChatAction) {
    return html`
      <dl class="facts">
        <dt>Site</dt>
        <dd class="site">${a.origin ?? ''}</dd>
        ${a.url ? html`<dt>Page</dt><dd class="page">${a.url}</dd>` : nothing}
        ${a.label || a.field ? html`<dt>Field</dt><dd class="field">${a.label || a.field}</dd>` : nothing}
      </dl>
      <div class="label">Text it types, exactly</div>
      <pre class="exact-text">${exactText(a.text ?? '')}</pre>
      ${a.submit ? html`<p class="submits">Then submits the form.</p>` : nothing}
    `;
  }

  private renderOutput(text: string, cls: string) {
    const f = foldLines(text);
    return html`<pre class="output ${cls}">${f.shown}</pre>
      ${f.hiddenLines
        ? html`<details class="more"><summary>Show ${f.hiddenLines} more ${f.hiddenLines === 1 ? 'line' : 'lines'}</summary>
            <pre class="output">${f.hidden}</pre></details>`
        : nothing}`;
  }

  private renderOutcome(outcome: Outcome, a: PendingChatAction) {
    const r = a.result;
    const stdout = (r?.stdout ?? '').replace(/\s+$/, '');
    const stderr = (r?.stderr ?? '').replace(/\s+$/, '');
    return html`<section class="outcome" data-outcome=${outcome}>
      <p class="verdict">${outcomeSentence(outcome, a)}</p>
      ${r?.state ? html`<p class="site-state">The site answered: <strong>${r.state}</strong>${r.message ? ` — ${r.message}` : ''}</p>` : nothing}
      ${stdout ? this.renderOutput(stdout, 'stdout') : nothing}
      ${stderr ? html`<div class="label">Messages</div>${this.renderOutput(stderr, 'stderr')}` : nothing}
      ${r?.raw ? this.renderOutput(r.raw, 'raw') : nothing}
      ${r?.truncated ? html`<p class="muted">The output was longer; only its start was kept.</p>` : nothing}
    </section>`;
  }

  render() {
    const a = this.action;
    if (!a) return nothing;
    const outcome = outcomeOf(a);
    const pending = outcome === 'pending';
    const browser = a.kind === 'browser_type';
    const title = browser
      ? `Type on ${a.origin ?? 'a site'}`
      : outcome === 'refused'
        ? `Not staged: a command for ${a.cwd ? baseName(a.cwd) : 'a folder'}`
        : `Run a command in ${a.cwd ? baseName(a.cwd) : 'a folder'}`;
    return html`<article class="card" data-action=${a.action_id} data-outcome=${outcome} aria-label=${`${a.action_id}: ${title}`}>
      <header>
        <h3>${title}</h3>
        <span class="badge" data-outcome=${outcome}>${badgeWords[outcome]}</span>
      </header>
      ${a.purpose ? html`<p class="purpose">${a.purpose}</p>` : nothing}
      ${browser ? this.renderBrowser(a) : this.renderTerminal(a, pending)}
      <footer class="meta">
        <span>${a.action_id}</span>
        <span>Payload <code class="hash" title=${a.payload_hash}>${shortHash(a.payload_hash)}</code>
          <button class="copy-hash" @click=${() => void this.copyHash()}>${this.copied ? 'Copied' : 'Copy'}</button></span>
        ${when(a.created_at) ? html`<span>Staged <time datetime=${a.created_at}>${when(a.created_at)}</time></span>` : nothing}
      </footer>
      ${pending
        ? html`<div class="card-actions">
            <button class="approve primary" ?disabled=${this.busy || this.rejecting} @click=${() => this.approve()}>Approve</button>
            <button class="reject" ?disabled=${this.busy || this.rejecting} @click=${() => void this.reject()}>Reject</button>
            ${this.busy ? html`<span class="muted">Wait for the pilot to finish its answer.</span>` : nothing}
          </div>`
        : this.renderOutcome(outcome, a)}
      ${this.error ? html`<p class="card-error" role="alert">${this.error}</p>` : nothing}
    </article>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-pending-action': TessPendingAction;
  }
}
