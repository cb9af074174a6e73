// The notice of an approved review task this computer ran: what kind of work it was and how it
// went in words, what to do next, the issue link as text, the feature branch and its worktree
// with ways to copy the path and open the folder, the saved draft's path with a way to copy it,
// and a way to dismiss it. Approvals too old to run here are listed as not run on this computer,
// so none vanishes without a word.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { assistantSentence } from '../api/assistant';
import type { ExecReceipt } from '../api/contract.gen';
import type { ExecutedTasksSnapshot } from '../api/executedTasksStore';
import { servicesContext, type Services } from '../api/services';

const kindWords: Record<string, string> = {
  inbound_reply: 'Approved reply',
  meeting_ticket: 'Approved meeting ticket',
};

const statusWords: Record<string, string> = {
  approved_draft_saved: 'Draft saved on this computer; nothing was sent',
  executed_issue_and_worktree: 'Issue created and feature worktree ready',
  partial_local_worktree_only: 'Feature worktree ready; the issue was not created',
  partial_issue_only: 'Issue created; the feature worktree was not created',
  execution_failed: 'Could not be carried out',
  blocked_safety: 'Not run: the target repository did not pass the safety check',
};

export function kindText(kind: string): string {
  return kindWords[kind] ?? 'Approved task';
}

export function statusText(status: string): string {
  return statusWords[status] ?? status;
}

export class TessExecutedNotice extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: ExecutedTasksSnapshot = { receipts: [], notRun: [] };
  @state() private copied = '';
  // The worktree being opened, and a failure to open one, by its path.
  @state() private opening = '';
  @state() private openError: { path: string; sentence: string } | undefined;
  private off?: () => void;

  static styles = css`
    :host { display: block; }
    .notice { border: 1px solid var(--tess-border, #d0d4dc); border-radius: 8px; padding: 12px 14px;
      margin: 0 0 12px; background: var(--tess-surface, #fff); }
    .notice h2 { font-size: 14px; margin: 0 0 4px; }
    .notice p { margin: 4px 0; font-size: 13px; }
    .row { display: flex; gap: 8px; align-items: center; flex-wrap: wrap; }
    code { font-size: 12px; word-break: break-all; }
    .label { color: var(--text-muted, #5b6270); }
    .error { color: var(--danger, #b42318); }
    button { font: inherit; font-size: 12px; }
  `;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.executedTasks.subscribe((s) => {
      this.snapshot = s;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private async copy(path: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(path);
      this.copied = path;
    } catch {
      this.copied = '';
    }
  }

  private async openFolder(path: string): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    this.opening = path;
    this.openError = undefined;
    try {
      await api.PilotOpenResult(path);
    } catch (e) {
      this.openError = { path, sentence: `The folder could not be opened: ${assistantSentence(e)}` };
    } finally {
      this.opening = '';
    }
  }

  private renderWorktree(r: ExecReceipt) {
    const path = r.worktree_path;
    return html`${r.feature_branch
      ? html`<p class="branch"><span class="label">Feature branch</span> <code>${r.feature_branch}</code></p>`
      : nothing}
    ${path
      ? html`<div class="row worktree">
            <span class="label">Worktree</span>
            <code class="path">${path}</code>
            <button type="button" class="copy-worktree" @click=${() => this.copy(path)}>
              ${this.copied === path ? 'Copied' : 'Copy path'}
            </button>
            <button type="button" class="open-worktree" ?disabled=${this.opening === path} @click=${() => void this.openFolder(path)}>
              ${this.opening === path ? 'Opening…' : 'Open folder'}
            </button>
          </div>
          ${this.openError?.path === path ? html`<p class="error" role="alert">${this.openError.sentence}</p>` : nothing}`
      : nothing}`;
  }

  private renderReceipt(r: ExecReceipt) {
    return html`<section class="notice receipt" role="status" data-task=${r.task_id}>
      <h2>${kindText(r.kind)}</h2>
      <p class="status">${statusText(r.status)}</p>
      ${r.next_step ? html`<p class="next">${r.next_step}</p>` : nothing}
      ${r.issue_url ? html`<p class="issue">Issue: <code>${r.issue_url}</code></p>` : nothing}
      ${this.renderWorktree(r)}
      ${r.draft_file
        ? html`<div class="row draft">
            <code class="path">${r.draft_file}</code>
            <button type="button" @click=${() => this.copy(r.draft_file!)}>
              ${this.copied === r.draft_file ? 'Copied' : 'Copy path'}
            </button>
          </div>`
        : nothing}
      <div class="row"><button type="button" class="dismiss" @click=${() => this.services?.executedTasks.dismiss(r.task_id)}>Dismiss</button></div>
    </section>`;
  }

  render() {
    const { receipts, notRun } = this.snapshot;
    return html`${receipts.map((r) => this.renderReceipt(r))}
    ${notRun.length
      ? html`<section class="notice not-run" role="status">
          <h2>Approvals not run on this computer</h2>
          <p>These were approved too long ago to run here; carry them out by hand if they are still wanted.</p>
          <ul>${notRun.map((t) => html`<li>${t.title || t.task_id}</li>`)}</ul>
          <div class="row"><button type="button" class="dismiss" @click=${() => this.services?.executedTasks.dismissNotRun()}>Dismiss</button></div>
        </section>`
      : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-executed-notice': TessExecutedNotice;
  }
}
