// The Meetings screen: the recent meetings with their time, length, attendees, action items and
// the transcript's link, or an empty state.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import type { MeetingDTO } from '../api/contract.gen';
import { failureText } from '../api/data';
import { servicesContext, type Services } from '../api/services';
import { emptyStateStyles, panelStyles } from './shared-styles';

export class TessMeetings extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private meetings: MeetingDTO[] = [];
  @state() private loaded = false;
  @state() private error = '';

  static styles = [
    panelStyles,
    emptyStateStyles,
    css`
      .meeting {
        border-bottom: 1px solid var(--border);
        padding: 8px 0;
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

  async refresh(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      this.meetings = await api.MeetingsList(100);
      this.error = '';
    } catch (e) {
      this.error = failureText(e);
    }
    this.loaded = true;
  }

  render() {
    if (this.error) return html`<p class="error" role="alert">${this.error}</p>`;
    if (!this.loaded) return nothing;
    if (this.meetings.length === 0) return html`<p class="empty" data-testid="empty">No recorded meetings yet.</p>`;
    return html`${this.meetings.map((m) => html`<div class="meeting" data-id=${m.id}>
      <h3>${m.title || 'Untitled meeting'}</h3>
      <p class="when">${m.started_at || 'Time unknown'} · ${m.duration_minutes} min · ${m.attendee_count} attendees</p>
      ${m.summary ? html`<p>${m.summary}</p>` : nothing}
      <p class="actions">${m.action_item_count === 1 ? '1 action item' : `${m.action_item_count} action items`}</p>
      ${m.transcript_url ? html`<a class="transcript" href=${m.transcript_url} target="_blank" rel="noopener">Transcript</a>` : nothing}
    </div>`)}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-meetings': TessMeetings;
  }
}
