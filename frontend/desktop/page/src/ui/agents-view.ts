// The Agents screen: the company's agents (name, switch, source, model, last run, cost this
// month), and an agent's page with its current version as a form, Test and Run now, its runs
// and the events it saw, and the actions awaiting a decision with Approve and Reject.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import type {
  AgentDetailDTO,
  AgentEventDTO,
  AgentProposalDTO,
  AgentRunDTO,
  AgentSummaryDTO,
  AgentVersionInput,
} from '../api/contract.gen';
import { servicesContext, type Services } from '../api/services';
import { emptyStateStyles, panelStyles } from './shared-styles';

const VERSION_FIELDS: ReadonlyArray<[keyof AgentVersionInput, string]> = [
  ['source_kind', 'Source'],
  ['subscription', 'Subscription'],
  ['prompt', 'Prompt'],
  ['model', 'Model'],
  ['output_schema', 'Output schema'],
  ['actions', 'Actions'],
  ['concurrency', 'Concurrency'],
];

function money(v: number): string {
  return `$${v.toFixed(2)}`;
}

function blankVersion(agentId: string): AgentVersionInput {
  return {
    agent_id: agentId, source_kind: '', subscription: '', prompt: '', model: '', output_schema: '', actions: '',
    concurrency: '', budget_usd: 0,
  };
}

export class TessAgents extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private agents: AgentSummaryDTO[] = [];
  @state() private error = '';
  @state() private notice = '';
  @state() private agent?: AgentDetailDTO;
  @state() private form: AgentVersionInput = blankVersion('');
  @state() private runs: AgentRunDTO[] = [];
  @state() private events: AgentEventDTO[] = [];
  @state() private proposals: AgentProposalDTO[] = [];
  @state() private newName = '';

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      table {
        border-collapse: collapse;
        width: 100%;
        max-width: 1100px;
      }
      td,
      th {
        text-align: left;
        padding: 6px 8px;
        border-bottom: 1px solid var(--border);
      }
      form label {
        display: block;
        margin: 6px 0;
      }
      form textarea,
      form input[type='text'] {
        width: 100%;
        max-width: 640px;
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
      this.error = errorText(e);
      return undefined;
    }
  }

  async refresh(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const list = await this.attempt(() => api.AgentsList());
    if (list) this.agents = list;
  }

  private async openAgent(id: string): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const agent = await this.attempt(() => api.AgentGet(id));
    if (!agent) return;
    this.agent = agent;
    const v = agent.version;
    this.form = v
      ? { agent_id: agent.id, source_kind: v.source_kind, subscription: v.subscription, prompt: v.prompt, model: v.model,
          output_schema: v.output_schema, actions: v.actions, concurrency: v.concurrency, budget_usd: v.budget_usd }
      : blankVersion(agent.id);
    const [runs, events, proposals] = await Promise.all([
      this.attempt(() => api.AgentRuns(agent.id, '', 50)),
      this.attempt(() => api.AgentEvents(50)),
      this.attempt(() => api.AgentProposals('pending', 50)),
    ]);
    this.runs = runs ?? [];
    this.events = events ?? [];
    const runIds = new Set(this.runs.map((r) => r.id));
    this.proposals = (proposals ?? []).filter((p) => runIds.has(p.run_id));
  }

  private async setEnabled(id: string, enabled: boolean): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    if (await this.attempt(() => api.AgentSetEnabled(id, enabled))) await this.refresh();
  }

  private async create(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const made = await this.attempt(() => api.AgentCreate(this.newName));
    if (made) {
      this.newName = '';
      await this.refresh();
      await this.openAgent(made.id);
    }
  }

  private async saveVersion(e: Event): Promise<void> {
    e.preventDefault();
    const api = this.services?.api;
    if (!api || !this.agent) return;
    const saved = await this.attempt(() => api.AgentSaveVersion(this.form));
    if (saved) {
      this.notice = `Saved version ${saved.version}.`;
      await this.openAgent(this.agent.id);
    }
  }

  private async test(): Promise<void> {
    const api = this.services?.api;
    const v = this.agent?.version;
    if (!api || !this.agent || !v) return;
    const ids = await this.attempt(() => api.AgentTestVersion(this.agent!.id, v.id, 5));
    if (ids !== undefined) this.notice = ids && ids.length ? `Started ${ids.length} test runs.` : 'No recent events to test on.';
  }

  private async runNow(): Promise<void> {
    const api = this.services?.api;
    const v = this.agent?.version;
    if (!api || !this.agent || !v) return;
    const run = await this.attempt(() => api.AgentRunVersion(this.agent!.id, v.id));
    if (run) this.notice = `Started run ${run}.`;
  }

  private async decide(p: AgentProposalDTO, approve: boolean): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    const decided = await this.attempt(() => api.AgentDecide(p.id, approve));
    if (decided) this.proposals = this.proposals.filter((x) => x.id !== p.id);
  }

  private renderList() {
    return html`
      <form class="create" @submit=${(e: Event) => {
        e.preventDefault();
        void this.create();
      }}>
        <input type="text" class="new-name" placeholder="New agent name" .value=${this.newName}
          @input=${(e: Event) => (this.newName = (e.target as HTMLInputElement).value)} />
        <button type="submit">Create agent</button>
      </form>
      ${this.agents.length === 0
        ? html`<p class="empty" data-testid="empty">No agents yet.</p>`
        : html`<table class="agents">
            <thead><tr><th>Name</th><th>Enabled</th><th>Source</th><th>Model</th><th>Last run</th><th>This month</th></tr></thead>
            <tbody>${this.agents.map((a) => html`<tr data-id=${a.id}>
              <td><a href="#agents" class="open" @click=${(e: Event) => {
                e.preventDefault();
                void this.openAgent(a.id);
              }}>${a.name}</a></td>
              <td><input type="checkbox" role="switch" class="enabled" .checked=${a.enabled}
                @change=${(e: Event) => void this.setEnabled(a.id, (e.target as HTMLInputElement).checked)} /></td>
              <td>${a.source_kind}</td><td>${a.model}</td>
              <td>${a.last_run_at ? `${a.last_run_at} (${a.last_run_status})` : 'Never'}</td>
              <td>${money(a.mtd_cost_usd)}</td></tr>`)}</tbody>
          </table>`}
    `;
  }

  private renderAgent(a: AgentDetailDTO) {
    return html`
      <p><a href="#agents" class="back" @click=${(e: Event) => {
        e.preventDefault();
        this.agent = undefined;
        void this.refresh();
      }}>All agents</a></p>
      <h2>${a.name}</h2>
      <p>${a.version ? `Version ${a.version.version}` : 'No version yet.'}</p>
      <form class="version" @submit=${(e: Event) => void this.saveVersion(e)}>
        ${VERSION_FIELDS.map(([key, label]) => html`<label>${label}
          <textarea name=${key} .value=${String(this.form[key])}
            @input=${(e: Event) => (this.form = { ...this.form, [key]: (e.target as HTMLTextAreaElement).value })}></textarea></label>`)}
        <label>Budget (USD)
          <input type="number" name="budget_usd" step="0.01" .value=${String(this.form.budget_usd)}
            @input=${(e: Event) => (this.form = { ...this.form, budget_usd: Number((e.target as HTMLInputElement).value) || 0 })} /></label>
        <button type="submit" class="save-version">Save version</button>
        <button type="button" class="test" ?disabled=${!a.version} @click=${() => void this.test()}>Test</button>
        <button type="button" class="run-now" ?disabled=${!a.version} @click=${() => void this.runNow()}>Run now</button>
      </form>
      <h3>Awaiting your decision</h3>
      ${this.proposals.length === 0
        ? html`<p class="muted">Nothing to decide.</p>`
        : html`<ul class="proposals">${this.proposals.map((p) => html`<li data-id=${p.id}>${p.action}: <code>${p.payload}</code>
            <button class="approve" @click=${() => void this.decide(p, true)}>Approve</button>
            <button class="reject" @click=${() => void this.decide(p, false)}>Reject</button></li>`)}</ul>`}
      <h3>Runs</h3>
      <table class="runs"><tbody>${this.runs.map((r) => html`<tr><td>${r.created_at}</td><td>${r.status}</td>
        <td>${r.dry_run ? 'Test' : ''}</td><td>${money(r.cost_usd)}</td></tr>`)}</tbody></table>
      <h3>Events</h3>
      <table class="events"><tbody>${this.events.map((ev) => html`<tr><td>${ev.received_at}</td><td>${ev.source}</td>
        <td><code>${ev.payload}</code></td></tr>`)}</tbody></table>
    `;
  }

  render() {
    return html`<h1>Agents</h1>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.notice ? html`<p class="notice" role="status">${this.notice}</p>` : nothing}
      ${this.agent ? this.renderAgent(this.agent) : this.renderList()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-agents': TessAgents;
  }
}
