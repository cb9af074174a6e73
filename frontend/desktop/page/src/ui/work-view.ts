// The Work screen: the company's workflows (search as you type, a page at a time, each with its
// switch, Run now, Delete after its impact, Share and its webhooks), their runs (state, steps and
// times, with the controls a run allows and its prep sheet), and the Inbox of open tasks (a
// review's draft approved, rejected or edited then approved; an input task's answer). A task
// invitation shows above them with Open. Every call is one Work request through WorkflowsText;
// empty lists and failures are sentences.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { sentenceOf } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';
import type { InvitationSnapshot } from '../api/taskInvitationStore';
import {
  draftOf,
  editedPayload,
  num,
  offeredPrepSheet,
  requestId,
  str,
  work,
  type WorkPage,
  type WorkRecord,
  type WorkRequest,
} from '../api/work';
import { emptyStateStyles, panelStyles } from './shared-styles';

type Tab = 'workflows' | 'runs' | 'inbox';
const PAGE = 25;

const KIND_LABELS: Record<string, string> = {
  TASK_KIND_REVIEW: 'Reviews',
  TASK_KIND_INPUT: 'Input needed',
  TASK_KIND_WORK: 'Work',
};

// What a run in each state may be asked to do.
function controlsFor(runState: string): string[] {
  switch (runState) {
    case 'queued':
    case 'running':
      return ['cancel'];
    case 'waiting':
    case 'paused':
      return ['resume', 'cancel'];
    case 'failed':
      return ['retry'];
    default:
      return [];
  }
}

// Scheduled runs are carried forward by this desktop, so they wait while it is closed.
const RUNS_NOTE = html`<p class="runs-note">Scheduled runs finish while Tessaron is open and signed in.</p>`;

const CONTROL_LABELS: Record<string, string> = { cancel: 'Cancel', resume: 'Resume', retry: 'Retry' };

// A schedule's words: the text itself, or the "summary" of a summary record.
function summaryText(v: unknown): string {
  return v && typeof v === 'object' ? str((v as WorkRecord).summary) : str(v);
}

function when(v: unknown): string {
  const t = str(v);
  if (!t) return '';
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? t : d.toLocaleString();
}

interface Sharing {
  workflow: WorkRecord;
  shares: unknown;
  invitations: WorkRecord[];
  email: string;
}

interface Webhook {
  active: boolean;
  hook_id: string;
  key: string;
  url: string;
}

export class TessWork extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private tab: Tab = 'workflows';
  @state() private error = '';
  @state() private notice = '';
  @state() private invitation: InvitationSnapshot = { id: '', opening: false, error: '', openedWorkflow: '' };
  // Workflows
  @state() private query = '';
  @state() private workflows: WorkRecord[] = [];
  @state() private moreAt = 0;
  @state() private hasMore = false;
  @state() private loaded = false;
  @state() private opened?: WorkRecord;
  @state() private impact?: { workflow: WorkRecord; impact: WorkRecord };
  @state() private sharing?: Sharing;
  @state() private hooks: Record<string, Webhook> = {};
  @state() private scheduling = false;
  // Runs
  @state() private runs: WorkRecord[] = [];
  // Inbox
  @state() private tasks: WorkRecord[] = [];
  @state() private editing = '';
  @state() private editSubject = '';
  @state() private editBody = '';
  @state() private answers: Record<string, string> = {};
  @state() private staleTask = '';
  @state() private attaching = '';
  private searchSeq = 0;
  private offInvitation?: () => void;
  private offWork?: () => void;

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      /* The tab that is open stands out from the other two, as the navigation's page does. */
      .tabs button[aria-pressed='true'] {
        border-color: var(--accent);
        background: var(--accent-soft);
        color: var(--accent);
      }
      .banner {
        border: 1px solid var(--border);
        padding: 8px 12px;
        margin-bottom: 12px;
      }
      table {
        border-collapse: collapse;
        width: 100%;
      }
      td,
      th {
        text-align: left;
        padding: 6px 8px;
        border-bottom: 1px solid var(--border);
        vertical-align: top;
      }
      .error {
        color: var(--danger, #a22);
      }
      .secret {
        font-family: monospace;
        word-break: break-all;
      }
      textarea {
        width: 100%;
        min-height: 120px;
        box-sizing: border-box;
      }
      /* Each task waiting for the user is a card of its own, its text in the page's font. */
      section.kind h3 {
        margin: 16px 0 8px;
        font-size: 0.85rem;
        color: var(--text-muted);
      }
      ul.tasks {
        list-style: none;
        margin: 0;
        padding: 0;
        display: grid;
        gap: 12px;
      }
      li.task {
        background: var(--surface);
        border: 1px solid var(--border);
        border-radius: var(--radius);
        padding: 12px 16px;
        min-width: 0;
      }
      li.task p {
        margin: 6px 0;
      }
      li.task .subject {
        color: var(--text-muted);
      }
      pre.draft {
        font: inherit;
        white-space: pre-wrap;
        overflow-wrap: anywhere;
        margin: 6px 0 10px;
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    this.offInvitation = this.services?.invitations.subscribe((s) => {
      this.invitation = s;
      if (s.openedWorkflow) void this.openWorkflow(this.services!.invitations.takeOpened());
    });
    this.offWork = this.services?.assistant.onWorkChanged(() => void this.reloadTab());
    void this.reloadTab();
  }

  disconnectedCallback(): void {
    this.offInvitation?.();
    this.offWork?.();
    super.disconnectedCallback();
  }

  private async call<T = WorkRecord>(request: WorkRequest): Promise<T | undefined> {
    const api = this.services?.api;
    if (!api) return undefined;
    this.error = '';
    try {
      return await work<T>(api, request);
    } catch (e) {
      this.error = sentenceOf(e);
      return undefined;
    }
  }

  private async reloadTab(): Promise<void> {
    if (this.tab === 'workflows') await this.search(this.query);
    else if (this.tab === 'runs') await this.loadRuns();
    else await this.loadTasks();
  }

  private select(tab: Tab): void {
    this.tab = tab;
    this.notice = '';
    void this.reloadTab();
  }

  // ---- Workflows ----

  private async search(query: string): Promise<void> {
    this.query = query;
    const seq = ++this.searchSeq;
    const page = await this.call<WorkPage>({ action: 'find-workflows', query, limit: PAGE, offset: 0 });
    // A later keystroke's answer wins over an earlier one that arrives after it.
    if (seq !== this.searchSeq || !page) return;
    this.workflows = page.items;
    this.moreAt = page.next_offset;
    this.hasMore = page.has_more;
    this.loaded = true;
  }

  private async loadMore(): Promise<void> {
    const seq = this.searchSeq;
    const page = await this.call<WorkPage>({ action: 'find-workflows', query: this.query, limit: PAGE, offset: this.moreAt });
    if (seq !== this.searchSeq || !page) return;
    this.workflows = [...this.workflows, ...page.items];
    this.moreAt = page.next_offset;
    this.hasMore = page.has_more;
  }

  private replace(updated: WorkRecord): void {
    this.workflows = this.workflows.map((w) => (w.id === updated.id ? updated : w));
    if (this.opened?.id === updated.id) this.opened = updated;
  }

  private async openWorkflow(id: string): Promise<void> {
    if (!id) return;
    this.tab = 'workflows';
    const wf = await this.call({ action: 'get-workflow', id });
    if (wf) this.opened = wf;
    await this.search(this.query);
  }

  private async toggle(wf: WorkRecord): Promise<void> {
    const updated = await this.call({
      action: 'set-workflow-enabled', id: str(wf.id), request_id: requestId(),
      expected_revision: num(wf.revision), enabled: wf.enabled !== true,
    });
    if (updated) this.replace(updated);
  }

  private async runNow(wf: WorkRecord): Promise<void> {
    const run = await this.call({
      action: 'run-workflow', workflow_id: str(wf.id), workflow_revision: num(wf.revision), request_id: requestId(),
    });
    if (run) this.notice = `Started a run of ${str(wf.title) || 'the workflow'}.`;
  }

  private async askDelete(wf: WorkRecord): Promise<void> {
    const impact = await this.call({ action: 'deletion-impact', id: str(wf.id) });
    if (impact) this.impact = { workflow: wf, impact };
  }

  private async confirmDelete(): Promise<void> {
    const pending = this.impact;
    if (!pending) return;
    const done = await this.call({
      action: 'delete-workflow', id: str(pending.workflow.id), request_id: requestId(),
      expected_revision: num(pending.workflow.revision),
      impact_digest: str(pending.impact.digest) || str(pending.impact.impact_digest),
    });
    this.impact = undefined;
    if (done) {
      this.workflows = this.workflows.filter((w) => w.id !== pending.workflow.id);
      if (this.opened?.id === pending.workflow.id) this.opened = undefined;
      this.notice = 'The workflow was deleted.';
    }
  }

  private async openSharing(wf: WorkRecord): Promise<void> {
    const shares = await this.call<unknown>({ action: 'find-shares', id: str(wf.id) });
    if (shares === undefined) return;
    const found = await this.call<{ invitations?: WorkRecord[] }>({ action: 'find-invitations', id: str(wf.id) });
    this.sharing = { workflow: wf, shares, invitations: found?.invitations ?? [], email: '' };
  }

  private async invite(): Promise<void> {
    const s = this.sharing;
    if (!s || !s.email.trim()) return;
    const answer = await this.call({
      action: 'invite-workflow-share', id: str(s.workflow.id), request_id: requestId(),
      expected_revision: num(s.workflow.revision), email: s.email.trim(),
    });
    if (!answer) return;
    const updated = typeof answer.workflow_json === 'string' ? safeParse(answer.workflow_json) : undefined;
    if (updated) this.replace(updated);
    await this.openSharing(updated ?? s.workflow);
  }

  private async cancelInvitation(invitationId: string): Promise<void> {
    const s = this.sharing;
    if (!s) return;
    const done = await this.call({ action: 'cancel-invitation', id: str(s.workflow.id), invitation_id: invitationId });
    if (done) this.sharing = { ...s, invitations: s.invitations.filter((i) => i.id !== invitationId) };
  }

  private async webhook(action: 'get-webhook' | 'issue-webhook' | 'revoke-webhook', wf: WorkRecord, trigger: string) {
    const hook = await this.call<Webhook>({ action, workflow_id: str(wf.id), trigger_id: trigger });
    if (hook) this.hooks = { ...this.hooks, [`${str(wf.id)}/${trigger}`]: hook };
  }

  private async created(e: CustomEvent<{ id: string; title: string; ran: boolean }>): Promise<void> {
    this.scheduling = false;
    const { id, title, ran } = e.detail;
    await this.openWorkflow(id);
    this.notice = ran ? `Scheduled ${title} and started its first run.` : `Scheduled ${title}.`;
  }

  private renderWorkflows() {
    return html`
      ${this.scheduling
        ? html`<tess-work-schedule-form
            @workflow-created=${(e: CustomEvent<{ id: string; title: string; ran: boolean }>) => void this.created(e)}
            @schedule-cancelled=${() => (this.scheduling = false)}></tess-work-schedule-form>`
        : html`<button class="new-schedule" @click=${() => {
            this.notice = '';
            this.scheduling = true;
          }}>New scheduled task</button>`}
      <input class="search" type="search" placeholder="Search workflows" aria-label="Search workflows"
        .value=${this.query} @input=${(e: Event) => void this.search((e.target as HTMLInputElement).value)} />
      ${this.opened ? this.renderOpened(this.opened) : nothing}
      ${this.impact ? this.renderImpact() : nothing}
      ${this.sharing ? this.renderSharing(this.sharing) : nothing}
      ${this.loaded && this.workflows.length === 0
        ? html`<p class="empty">${this.query ? 'No workflows match this search.' : 'No workflows yet.'}</p>`
        : html`<table class="workflows">
            <thead><tr><th>Workflow</th><th>Schedule</th><th>Next run</th><th>Owner</th><th>On</th><th></th></tr></thead>
            <tbody>
              ${this.workflows.map(
                (wf) => html`<tr>
                  <td><a class="open" href="#work" @click=${(e: Event) => {
                    e.preventDefault();
                    void this.openWorkflow(str(wf.id));
                  }}>${str(wf.title) || str(wf.id)}</a></td>
                  <td>${summaryText(wf.trigger_summary)}</td>
                  <td>${when(wf.next_run_at)}</td>
                  <td>${str(wf.owner_subject_id)}</td>
                  <td><input class="enabled" type="checkbox" role="switch" aria-label="On"
                    .checked=${wf.enabled === true} @change=${() => void this.toggle(wf)} /></td>
                  <td>
                    <button class="run" @click=${() => void this.runNow(wf)}>Run now</button>
                    <button class="share" @click=${() => void this.openSharing(wf)}>Share</button>
                    <button class="delete" @click=${() => void this.askDelete(wf)}>Delete</button>
                  </td>
                </tr>`,
              )}
            </tbody>
          </table>`}
      ${this.hasMore ? html`<button class="more" @click=${() => void this.loadMore()}>Load more</button>` : nothing}
      ${RUNS_NOTE}
    `;
  }

  private renderOpened(wf: WorkRecord) {
    const triggers = Array.isArray(wf.triggers) ? (wf.triggers as WorkRecord[]) : [];
    const hookTriggers = triggers.filter((t) => str(t.kind) === 'webhook' && str(t.id));
    return html`<section class="card opened" aria-label="Workflow">
      <h2>${str(wf.title) || str(wf.id)}</h2>
      <p>${summaryText(wf.trigger_summary)}${wf.next_run_at ? html` · next run ${when(wf.next_run_at)}` : nothing}</p>
      ${hookTriggers.map((t) => this.renderWebhook(wf, str(t.id)))}
      <tess-workflow-open-questions .workflow=${wf}
        @workflow-mended=${(e: CustomEvent<WorkRecord>) => this.replace(e.detail)}></tess-workflow-open-questions>
      <button @click=${() => (this.opened = undefined)}>Close</button>
    </section>`;
  }

  private renderWebhook(wf: WorkRecord, trigger: string) {
    const hook = this.hooks[`${str(wf.id)}/${trigger}`];
    return html`<div class="webhook">
      <strong>Webhook</strong>
      ${hook?.url ? html`<span class="secret url">${hook.url}</span>` : nothing}
      ${hook?.key
        ? html`<p>Copy this key now; it is shown only once.</p>
            <span class="secret key">${hook.key}</span>
            <button class="copy" @click=${() => void navigator.clipboard?.writeText(`${hook.url}\n${hook.key}`)}>Copy</button>`
        : nothing}
      ${hook === undefined
        ? html`<button class="get-webhook" @click=${() => void this.webhook('get-webhook', wf, trigger)}>Show</button>`
        : nothing}
      ${hook?.active
        ? html`<button class="revoke" @click=${() => void this.webhook('revoke-webhook', wf, trigger)}>Revoke</button>`
        : html`<button class="issue" @click=${() => void this.webhook('issue-webhook', wf, trigger)}>Issue address</button>`}
    </div>`;
  }

  private renderImpact() {
    const { workflow, impact } = this.impact!;
    const lines = Object.entries(impact).filter(([k, v]) => !/digest/.test(k) && typeof v !== 'object');
    return html`<section class="card impact" aria-label="Delete workflow">
      <p>Delete ${str(workflow.title) || 'this workflow'}?</p>
      <ul>${lines.map(([k, v]) => html`<li>${k.replace(/_/g, ' ')}: ${String(v)}</li>`)}</ul>
      <button class="confirm-delete" @click=${() => void this.confirmDelete()}>Delete</button>
      <button @click=${() => (this.impact = undefined)}>Keep it</button>
    </section>`;
  }

  private renderSharing(s: Sharing) {
    const people = Array.isArray(s.shares)
      ? (s.shares as WorkRecord[])
      : Array.isArray((s.shares as WorkRecord)?.items)
        ? ((s.shares as WorkRecord).items as WorkRecord[])
        : [];
    const pending = s.invitations.filter((i) => !i.state || /PENDING|pending/.test(str(i.state)));
    return html`<section class="card sharing" aria-label="Share">
      <h3>People with access</h3>
      ${people.length === 0
        ? html`<p class="empty">Only you have access.</p>`
        : html`<ul class="people">${people.map((p) => html`<li>${str(p.recipient_subject_id) || str(p.email)}</li>`)}</ul>`}
      <form class="invite" @submit=${(e: Event) => {
        e.preventDefault();
        void this.invite();
      }}>
        <input type="email" aria-label="Invite by address" placeholder="name@example.com" .value=${s.email}
          @input=${(e: Event) => (this.sharing = { ...s, email: (e.target as HTMLInputElement).value })} />
        <button type="submit">Invite</button>
      </form>
      ${pending.length
        ? html`<ul class="invitations">${pending.map(
            (i) => html`<li>${str(i.email)}
              <button class="cancel-invitation" @click=${() => void this.cancelInvitation(str(i.id))}>Cancel</button></li>`,
          )}</ul>`
        : nothing}
      <button @click=${() => (this.sharing = undefined)}>Done</button>
    </section>`;
  }

  // ---- Runs ----

  private async loadRuns(): Promise<void> {
    const page = await this.call<WorkPage>({ action: 'find-runs', limit: PAGE, offset: 0 });
    if (page) this.runs = page.items;
  }

  private async control(run: WorkRecord, control: string): Promise<void> {
    const updated = await this.call({
      action: 'control-run', id: str(run.id), request_id: requestId(), expected_revision: num(run.revision), control,
    });
    if (updated) this.runs = this.runs.map((r) => (r.id === run.id ? updated : r));
  }

  private async savePrepSheet(run: WorkRecord, artifact: string): Promise<void> {
    const saved = await this.call<{ saved: boolean }>({ action: 'download-run-artifact', run_id: str(run.id), artifact_id: artifact });
    if (saved?.saved) this.notice = 'The prep sheet was saved.';
  }

  private renderRuns() {
    if (this.runs.length === 0) return html`<p class="empty">No runs yet.</p>${RUNS_NOTE}`;
    return html`<table class="runs">
      <thead><tr><th>Run</th><th>State</th><th>Steps</th><th>Started</th><th>Finished</th><th></th></tr></thead>
      <tbody>${this.runs.map((run) => {
        const steps = Array.isArray(run.steps) ? (run.steps as WorkRecord[]) : [];
        const sheet = offeredPrepSheet(run);
        return html`<tr>
          <td>${str(run.workflow_title) || str(run.id)}</td>
          <td class="state">${str(run.state)}</td>
          <td>${steps.map((s) => html`<div>${str(s.title) || str(s.id)}: ${str(s.state)}</div>`)}</td>
          <td>${when(run.started_at ?? run.created_at)}</td>
          <td>${when(run.finished_at)}</td>
          <td>
            ${controlsFor(str(run.state)).map(
              (c) => html`<button class="control-${c}" @click=${() => void this.control(run, c)}>${CONTROL_LABELS[c]}</button>`,
            )}
            ${sheet ? html`<button class="prep-sheet" @click=${() => void this.savePrepSheet(run, sheet)}>Save prep sheet</button>` : nothing}
          </td>
        </tr>`;
      })}</tbody>
    </table>${RUNS_NOTE}`;
  }

  // ---- Inbox ----

  private async loadTasks(): Promise<void> {
    const page = await this.call<{ tasks?: WorkRecord[] }>({ action: 'find-tasks', task_state: 'open', limit: 100, offset: 0 });
    if (page) this.tasks = page.tasks ?? [];
  }

  // A refusal because the task changed since it was read offers Refresh instead of a retry.
  private async decide(request: WorkRequest, task: WorkRecord): Promise<boolean> {
    const answer = await this.call(request);
    if (!answer) {
      if (/Refresh/.test(this.error)) this.staleTask = str(task.id);
      return false;
    }
    this.tasks = this.tasks.filter((t) => t.id !== task.id);
    this.editing = '';
    this.staleTask = '';
    return true;
  }

  private decision(task: WorkRecord, decision: 'approve' | 'reject', revision = num(task.revision), digest = str(task.review_digest)): WorkRequest {
    return { action: 'decide-task-review', id: str(task.id), request_id: requestId(), expected_revision: revision, review_digest: digest, decision };
  }

  // The attached view's text goes at the end of the draft being edited, after a blank line.
  private insertAttached(text: string): void {
    this.attaching = '';
    if (!text) return;
    this.editBody = this.editBody.trim() ? `${this.editBody.replace(/\s+$/, '')}\n\n${text}` : text;
  }

  private startEdit(task: WorkRecord): void {
    const d = draftOf(task);
    this.editing = str(task.id);
    this.editSubject = d.subject;
    this.editBody = d.body;
  }

  // The edited draft is saved on the task first; the approval is then taken on the revision the
  // service confirmed, so the unedited draft is never approved in its place.
  private async approveEdited(task: WorkRecord): Promise<void> {
    const d = draftOf(task);
    const revised = await this.call<{ task?: WorkRecord }>({
      action: 'revise-review-task', id: str(task.id), request_id: requestId(), expected_revision: num(task.revision),
      expected_review_digest: str(task.review_digest), title: str(task.title), body: str(task.body),
      review_payload: editedPayload(d, this.editSubject, this.editBody),
    });
    if (!revised) {
      if (/Refresh/.test(this.error)) this.staleTask = str(task.id);
      return;
    }
    const next = revised.task;
    if (!next || num(next.revision) <= 0 || !str(next.review_digest)) {
      this.error = 'Could not save your draft edits before sending. Refresh and try again.';
      return;
    }
    await this.decide(
      { ...this.decision(task, 'approve', num(next.revision), str(next.review_digest)), edited: true,
        edited_subject: this.editSubject, edited_body: this.editBody },
      task,
    );
  }

  private async respond(task: WorkRecord): Promise<void> {
    const answer = this.answers[str(task.id)] ?? '';
    await this.decide(
      { action: 'respond-task', id: str(task.id), request_id: requestId(), expected_revision: num(task.revision),
        response: { answer } },
      task,
    );
  }

  private renderTask(task: WorkRecord) {
    const id = str(task.id);
    const kind = str(task.kind);
    const stale = this.staleTask === id
      ? html`<button class="refresh" @click=${() => void this.loadTasks()}>Refresh</button>`
      : nothing;
    if (kind === 'TASK_KIND_REVIEW') {
      const d = draftOf(task);
      return html`<li class="task review">
        <strong>${str(task.title)}</strong>
        ${this.editing === id
          ? html`<label>Subject <input class="edit-subject" .value=${this.editSubject}
                @input=${(e: Event) => (this.editSubject = (e.target as HTMLInputElement).value)} /></label>
              <textarea class="edit-body" aria-label="Body" .value=${this.editBody}
                @input=${(e: Event) => (this.editBody = (e.target as HTMLTextAreaElement).value)}></textarea>
              ${this.attaching === id
                ? html`<tess-attach-live-view draft-task-id=${id} recipient=${str(d.payload.to) || str(d.payload.recipient_email)}
                    @attached=${(e: CustomEvent<string>) => this.insertAttached(e.detail)}
                    @cancelled=${() => (this.attaching = '')}></tess-attach-live-view>`
                : html`<button class="attach" @click=${() => (this.attaching = id)}>Attach a live view…</button>`}
              <button class="approve-edited" @click=${() => void this.approveEdited(task)}>Approve</button>
              <button @click=${() => (this.editing = '')}>Cancel</button>`
          : html`<p class="subject">${d.subject}</p><pre class="draft">${d.body || str(task.body)}</pre>
              <button class="approve" @click=${() => void this.decide(this.decision(task, 'approve'), task)}>Approve</button>
              <button class="reject" @click=${() => void this.decide(this.decision(task, 'reject'), task)}>Reject</button>
              <button class="edit" @click=${() => this.startEdit(task)}>Edit, then approve</button>`}
        ${stale}
      </li>`;
    }
    if (kind === 'TASK_KIND_INPUT') {
      return html`<li class="task input">
        <strong>${str(task.title)}</strong><p>${str(task.body)}</p>
        <input class="answer" aria-label="Your answer" .value=${this.answers[id] ?? ''}
          @input=${(e: Event) => (this.answers = { ...this.answers, [id]: (e.target as HTMLInputElement).value })} />
        <button class="respond" @click=${() => void this.respond(task)}>Send</button>
        ${stale}
      </li>`;
    }
    return html`<li class="task"><strong>${str(task.title)}</strong><p>${str(task.body)}</p></li>`;
  }

  private renderInbox() {
    if (this.tasks.length === 0) return html`<p class="empty">Nothing needs you right now.</p>`;
    const kinds = [...new Set(this.tasks.map((t) => str(t.kind)))];
    return kinds.map(
      (k) => html`<section class="kind" aria-label=${KIND_LABELS[k] ?? 'Tasks'}>
        <h3>${KIND_LABELS[k] ?? 'Tasks'}</h3>
        <ul class="tasks">${this.tasks.filter((t) => str(t.kind) === k).map((t) => this.renderTask(t))}</ul>
      </section>`,
    );
  }

  private renderInvitation() {
    const inv = this.invitation;
    if (!inv.id) return nothing;
    return html`<div class="banner invitation" role="status">
      <span>You were invited to a shared task</span>
      ${inv.error
        ? html`<p class="error invitation-error">${inv.error}</p>
            <button class="open-invitation" @click=${() => void this.services?.invitations.open()}>Try again</button>`
        : html`<button class="open-invitation" ?disabled=${inv.opening}
            @click=${() => void this.services?.invitations.open()}>Open</button>`}
      <button class="dismiss" @click=${() => this.services?.invitations.dismiss()}>Not now</button>
    </div>`;
  }

  render() {
    return html`
      ${this.renderInvitation()}
      <div class="tabs" role="group" aria-label="Work">
        ${(['workflows', 'runs', 'inbox'] as Tab[]).map(
          (t) => html`<button class="tab-${t}" aria-pressed=${this.tab === t ? 'true' : 'false'}
            @click=${() => this.select(t)}>${t === 'workflows' ? 'Workflows' : t === 'runs' ? 'Runs' : 'Inbox'}</button>`,
        )}
      </div>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<p class="notice" role="status">${this.notice}</p>` : nothing}
      ${this.tab === 'workflows' ? this.renderWorkflows() : this.tab === 'runs' ? this.renderRuns() : this.renderInbox()}
    `;
  }
}

function safeParse(text: string): WorkRecord | undefined {
  try {
    const v: unknown = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as WorkRecord) : undefined;
  } catch {
    return undefined;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-work': TessWork;
  }
}
