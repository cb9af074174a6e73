// The Tool radar card of the settings: the work tools Tessaron has spotted in meetings, mail,
// chats and granted folders, best first, each with how sure it is, why, and what the user can do
// about it. Connected tools stand below the offers; "Show hidden" lists the ignored, snoozed and
// never-ask ones with their state. It follows the radar store.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { servicesContext, type Services } from '../api/services';
import type { ToolCandidate, ToolRadarAction, ToolRadarState } from '../api/toolRadarStore';
import { emptyStateStyles, panelStyles } from './shared-styles';

export const EMPTY_RADAR =
  'No tools spotted yet. Tessaron looks at your meetings, mail, chats and granted folders.';

const categoryNames: Record<string, string> = {
  spreadsheets: 'Spreadsheets',
  email: 'Email',
  communication: 'Communication',
  meetings: 'Meetings',
  docs: 'Docs',
  project_management: 'Project management',
  design: 'Design',
  engineering: 'Engineering',
  finance: 'Finance',
  erp: 'ERP',
  crm: 'CRM',
  data: 'Data',
  hr_ops: 'HR and operations',
  support: 'Support',
};

export function categoryLabel(category: string): string {
  return categoryNames[category] ?? category;
}

// The state a hidden tool is listed with.
export function hiddenLabel(c: ToolCandidate): string {
  if (c.never_ask) return 'Never ask';
  if (c.status === 'ignored') return 'Ignored';
  if (c.status === 'snoozed') return 'Snoozed';
  return '';
}

export class TessToolRadar extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private snapshot: ToolRadarState = { includeAll: false, error: '' };
  private off?: () => void;

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      .bar-row {
        display: flex;
        align-items: center;
        justify-content: space-between;
        margin-bottom: 12px;
      }
      ul {
        list-style: none;
        margin: 0;
        padding: 0;
        display: grid;
        gap: 10px;
      }
      ul.offered > li,
      ul.connected > li {
        border: 1px solid var(--border);
        border-radius: 10px;
        padding: 12px 16px;
        background: var(--surface);
      }
      .head {
        display: flex;
        align-items: center;
        gap: 10px;
      }
      .name {
        font-weight: 600;
      }
      .category,
      .state {
        color: var(--text-muted);
        font-size: 12.5px;
      }
      .confidence {
        margin-left: auto;
        display: flex;
        align-items: center;
        gap: 6px;
        font-size: 12.5px;
      }
      .meter {
        width: 64px;
        height: 6px;
        border-radius: 3px;
        background: var(--border);
        overflow: hidden;
      }
      .meter > div {
        height: 100%;
        background: var(--accent);
      }
      ul.evidence {
        display: block;
      }
      .evidence {
        margin: 8px 0;
        padding-left: 18px;
        color: var(--text-muted);
        font-size: 13px;
      }
      .actions {
        display: flex;
        gap: 8px;
        flex-wrap: wrap;
      }
      h3 {
        font-size: 13px;
        margin: 16px 0 8px;
        color: var(--text-muted);
      }
      .error {
        color: var(--danger, #b42318);
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.toolRadar.subscribe((s) => {
      this.snapshot = s;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  private act(c: ToolCandidate, action: ToolRadarAction) {
    void this.services?.toolRadar.act(c.tool_id, action);
  }

  private renderCard(c: ToolCandidate) {
    const pct = Math.round(c.confidence * 100);
    const hidden = hiddenLabel(c);
    return html`<li data-tool=${c.tool_id} data-status=${c.status}>
      <div class="head">
        <span class="name">${c.display_name}</span>
        <span class="category">${categoryLabel(c.category)}</span>
        ${c.already_connected ? html`<span class="state">Connected</span>` : nothing}
        ${hidden ? html`<span class="state hidden-state">${hidden}</span>` : nothing}
        <span class="confidence">
          <span class="meter" role="meter" aria-label="Confidence for ${c.display_name}"
            aria-valuemin="0" aria-valuemax="100" aria-valuenow=${pct}
            ><div style="width: ${pct}%"></div
          ></span>
          ${pct}%
        </span>
      </div>
      ${c.signals.length
        ? html`<ul class="evidence">
            ${c.signals.map((s) => html`<li>${s.detail}</li>`)}
          </ul>`
        : c.evidence_summary
          ? html`<p class="evidence">${c.evidence_summary}</p>`
          : nothing}
      ${c.already_connected
        ? nothing
        : html`<div class="actions">
            <button class="primary connect" @click=${() => this.act(c, 'connect')}>Connect</button>
            <button class="snooze" @click=${() => this.act(c, 'snooze')}>Snooze for a week</button>
            <button class="ignore" @click=${() => this.act(c, 'ignore')}>Ignore</button>
            <button class="never-ask" @click=${() => this.act(c, 'never_ask')}>Never ask</button>
          </div>`}
    </li>`;
  }

  render() {
    const { radar, includeAll, error } = this.snapshot;
    const all = radar?.candidates ?? [];
    const offered = all.filter((c) => !c.already_connected);
    const connected = all.filter((c) => c.already_connected);
    return html`
      <div class="bar-row">
        <span></span>
        <label class="show-hidden"
          ><input type="checkbox" role="switch" .checked=${includeAll}
            @change=${(e: Event) =>
              void this.services?.toolRadar.setIncludeAll((e.target as HTMLInputElement).checked)}
          />
          Show hidden</label
        >
      </div>
      ${error ? html`<p class="error" role="alert">${error}</p>` : nothing}
      ${radar && all.length === 0 ? html`<div class="empty"><p class="empty-text">${EMPTY_RADAR}</p></div>` : nothing}
      ${offered.length ? html`<ul class="offered">${offered.map((c) => this.renderCard(c))}</ul>` : nothing}
      ${connected.length
        ? html`<h3>Connected</h3>
            <ul class="connected">${connected.map((c) => this.renderCard(c))}</ul>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-tool-radar': TessToolRadar;
  }
}
