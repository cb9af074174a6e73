// The Memory screen: the company's and teams' briefs with their fields to edit (a stale version
// shows the backend's own message and reads the briefs again), a brief's revisions with Restore,
// the proposals awaiting a decision with Approve and Reject, and the data notes.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { failureText, memoryCall } from '../api/data';
import { servicesContext, type Services } from '../api/services';
import { emptyStateStyles, panelStyles } from './shared-styles';

interface BriefRef {
  scope?: string;
  scope_id?: string;
}
interface Brief {
  ref?: BriefRef;
  fields?: Record<string, string>;
  version?: string;
  label?: string;
  can_edit?: boolean;
}
interface Revision {
  id: string;
  version?: string;
  actor?: string;
  created_at?: string;
}
interface Proposal {
  id: string;
  status?: string;
  brief?: BriefRef;
  fields?: Record<string, string>;
  data_note_text?: string;
  proposer?: string;
  reason?: string;
}
interface DataNote {
  id: string;
  text?: string;
  target?: { dataset_id?: string; column?: string; header?: string };
  needs_review?: boolean;
}

// A stale expected version, as the memory service words it.
function isConflict(message: string): boolean {
  return /version|memory changed/i.test(message);
}

export class TessMemory extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private briefs: Brief[] = [];
  @state() private proposals: Proposal[] = [];
  @state() private notes: DataNote[] = [];
  @state() private edits = new Map<number, Record<string, string>>();
  @state() private revisions?: { brief: number; list: Revision[] };
  @state() private error = '';
  @state() private notice = '';

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      .brief {
        border: 1px solid var(--border);
        border-radius: 6px;
        padding: 8px 12px;
        margin: 8px 0;
        max-width: 760px;
      }
      label {
        display: block;
        margin: 6px 0;
      }
      textarea {
        width: 100%;
        box-sizing: border-box;
      }
      .error {
        color: var(--danger, #a22);
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    void this.refresh();
  }

  private async attempt<T>(f: () => Promise<T>): Promise<T | undefined> {
    this.error = '';
    try {
      return await f();
    } catch (e) {
      this.error = failureText(e);
      return undefined;
    }
  }

  async refresh(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const [briefs, proposals, notes] = await Promise.all([
      this.attempt(() => memoryCall<{ briefs?: Brief[] }>(api, 'list-briefs')),
      this.attempt(() => memoryCall<{ memory_proposals?: Proposal[] }>(api, 'list-proposals', { status: 'MEMORY_PROPOSAL_STATUS_PENDING' })),
      this.attempt(() => memoryCall<{ data_notes?: DataNote[] }>(api, 'list-notes')),
    ]);
    this.briefs = briefs?.briefs ?? [];
    this.proposals = proposals?.memory_proposals ?? [];
    this.notes = notes?.data_notes ?? [];
    this.edits = new Map();
  }

  private async save(i: number): Promise<void> {
    const api = this.services?.api;
    const brief = this.briefs[i];
    const fields = this.edits.get(i);
    if (!api || !brief || !fields) return;
    this.error = '';
    try {
      const answer = await memoryCall<{ memory_proposal?: Proposal }>(api, 'put-brief', {
        ref: brief.ref ?? {}, fields, expected_version: brief.version ?? '0', request_id: crypto.randomUUID(),
      });
      this.notice = answer.memory_proposal ? 'Sent for approval.' : 'Saved.';
      await this.refresh();
    } catch (e) {
      const message = failureText(e);
      await this.refresh();
      this.error = message;
      if (isConflict(message)) this.notice = 'The brief changed meanwhile; it has been read again.';
    }
  }

  private async showRevisions(i: number): Promise<void> {
    const api = this.services?.api;
    const brief = this.briefs[i];
    if (!api || !brief) return;
    const list = await this.attempt(() => memoryCall<{ revisions?: Revision[] }>(api, 'list-revisions', { ref: brief.ref ?? {} }));
    if (list) this.revisions = { brief: i, list: list.revisions ?? [] };
  }

  private async restore(r: Revision): Promise<void> {
    const api = this.services?.api;
    const brief = this.revisions ? this.briefs[this.revisions.brief] : undefined;
    if (!api || !brief) return;
    const done = await this.attempt(() => memoryCall(api, 'restore-revision', {
      revision_id: r.id, expected_version: brief.version ?? '0', request_id: crypto.randomUUID(),
    }));
    if (done) {
      this.revisions = undefined;
      this.notice = 'Restored.';
      await this.refresh();
    }
  }

  private async decide(p: Proposal, approve: boolean): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const decision = approve ? 'MEMORY_PROPOSAL_DECISION_APPROVE' : 'MEMORY_PROPOSAL_DECISION_REJECT';
    if (await this.attempt(() => memoryCall(api, 'decide-proposal', { id: p.id, decision }))) {
      this.proposals = this.proposals.filter((x) => x.id !== p.id);
    }
  }

  private edit(i: number, key: string, value: string): void {
    const next = new Map(this.edits);
    next.set(i, { ...(this.briefs[i]?.fields ?? {}), ...(next.get(i) ?? {}), [key]: value });
    this.edits = next;
  }

  private renderBrief(b: Brief, i: number) {
    const fields = { ...(b.fields ?? {}), ...(this.edits.get(i) ?? {}) };
    return html`<div class="brief" data-index=${i}>
      <h3>${b.label || b.ref?.scope_id || 'Company brief'}</h3>
      ${Object.entries(fields).map(([key, value]) => html`<label>${key}
        <textarea name=${key} ?disabled=${b.can_edit === false} .value=${value}
          @input=${(e: Event) => this.edit(i, key, (e.target as HTMLTextAreaElement).value)}></textarea></label>`)}
      <button class="save-brief" ?disabled=${!this.edits.has(i)} @click=${() => void this.save(i)}>Save</button>
      <button class="revisions" @click=${() => void this.showRevisions(i)}>Revisions</button>
      ${this.revisions?.brief === i
        ? html`<ul class="revision-list">${this.revisions.list.map((r) => html`<li>Version ${r.version ?? ''} ${r.actor ?? ''} ${r.created_at ?? ''}
            <button class="restore" @click=${() => void this.restore(r)}>Restore</button></li>`)}</ul>`
        : nothing}
    </div>`;
  }

  render() {
    return html`
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<p class="notice" role="status">${this.notice}</p>` : nothing}
      <section class="card"><h2>Briefs</h2>
        ${this.briefs.length === 0 ? html`<p class="empty">No briefs yet.</p>` : this.briefs.map((b, i) => this.renderBrief(b, i))}
      </section>
      <section class="card"><h2>Proposals</h2>
        ${this.proposals.length === 0
          ? html`<p class="empty">Nothing awaits a decision.</p>`
          : html`<ul class="proposals">${this.proposals.map((p) => html`<li data-id=${p.id}>
              ${p.proposer ?? ''}: ${p.reason ?? ''} ${p.data_note_text ?? Object.entries(p.fields ?? {}).map(([k, v]) => `${k}: ${v}`).join('; ')}
              <button class="approve" @click=${() => void this.decide(p, true)}>Approve</button>
              <button class="reject" @click=${() => void this.decide(p, false)}>Reject</button></li>`)}</ul>`}
      </section>
      <section class="card"><h2>Data notes</h2>
        ${this.notes.length === 0
          ? html`<p class="empty">No data notes yet.</p>`
          : html`<ul class="notes">${this.notes.map((n) => html`<li>${n.target?.header || n.target?.column || ''}: ${n.text ?? ''}
              ${n.needs_review ? html`<em>needs review</em>` : nothing}</li>`)}</ul>`}
      </section>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-memory': TessMemory;
  }
}
