// The Search screen as a whole: the search of past work and the timeline of a person or name
// as two tabs, and beside them the panel of whatever was opened (a hit, a milestone's receipt, a
// mail or an attachment from the panel itself). A person named in an opened document opens its
// timeline.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { query, state } from 'lit/decorators.js';
import { keyed } from 'lit/directives/keyed.js';

import { servicesContext, type Services } from '../api/services';

import type { HitTarget } from './hit-panel';
import type { OpenedHit, TessSearch } from './search-view';
import { searchDeskStyles } from './search-desk.styles';

type Tab = 'search' | 'timeline';

export class TessSearchDesk extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private tab: Tab = 'search';
  // Moves on at every sign-out: the screens below start afresh, with nothing of the last
  // person's questions, answers or opened documents.
  @state() private session = 0;
  private offAuth?: () => void;
  private wasSignedIn = false;
  @state() private target?: HitTarget;
  @state() private entity = '';
  // The question the open panel's target was found with.
  @state() private query = '';
  @query('tess-search') private search?: TessSearch;

  static styles = searchDeskStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.offAuth = this.services?.auth.subscribe((snapshot) => {
      const now = snapshot.auth?.signed_in === true;
      if (this.wasSignedIn && !now) {
        this.session++;
        this.target = undefined;
        this.entity = '';
        this.query = '';
      }
      this.wasSignedIn = now;
    });
  }

  disconnectedCallback(): void {
    this.offAuth?.();
    this.offAuth = undefined;
    super.disconnectedCallback();
  }

  // Puts the cursor in the search box (Ctrl+K).
  focusBox(): void {
    this.tab = 'search';
    void this.updateComplete.then(() => this.search?.focusBox());
  }

  // Opens the timeline tab for a name.
  showTimeline(name: string): void {
    this.entity = name;
    this.tab = 'timeline';
  }

  private openHit(e: CustomEvent<OpenedHit>) {
    const hit = e.detail;
    this.target = { doc_id: hit.doc_id, chunk_id: hit.chunk_id, receipt: hit.receipt, rank: hit.rank };
    this.query = this.search?.asked ?? '';
  }

  // A new question closes the panel of a result of the old one.
  private queryChanged() {
    if (this.tab === 'search') this.target = undefined;
  }

  render() {
    return html`
      <div class="tabs" role="tablist">
        <button role="tab" data-tab="search" aria-selected=${this.tab === 'search' ? 'true' : 'false'}
          @click=${() => { this.tab = 'search'; }}>Search</button>
        <button role="tab" data-tab="timeline" aria-selected=${this.tab === 'timeline' ? 'true' : 'false'}
          @click=${() => { this.tab = 'timeline'; }}>Timeline</button>
      </div>
      <div class="layout ${this.target ? 'open' : ''}">
        ${keyed(this.session, html`<div>
          <tess-search ?hidden=${this.tab !== 'search'} @tess-open-hit=${this.openHit}
            @tess-query-changed=${this.queryChanged}></tess-search>
          <tess-entity-timeline ?hidden=${this.tab !== 'timeline'} .entity=${this.entity}
            @tess-open-receipt=${(e: CustomEvent<HitTarget>) => { this.target = e.detail; this.query = ''; }}></tess-entity-timeline>
        </div>`)}
        ${this.target
          ? html`<aside aria-label="Opened result">
              <tess-hit-panel .target=${this.target} .query=${this.query}
                @tess-close-panel=${() => { this.target = undefined; }}
                @tess-open-timeline=${(e: CustomEvent<string>) => this.showTimeline(e.detail)}></tess-hit-panel>
            </aside>`
          : nothing}
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-search-desk': TessSearchDesk;
  }
}
