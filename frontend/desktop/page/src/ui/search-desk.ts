// The Search screen as a whole: the search of past work and the timeline of a person or name
// as two tabs, and beside them the panel of whatever was opened (a hit, a milestone's receipt, a
// mail or an attachment from the panel itself). A person named in an opened document opens its
// timeline. Each tab keeps the panel of what was opened from it: the Timeline never shows a hit
// of the search, nor the search a milestone of the Timeline.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { query, state } from 'lit/decorators.js';
import { keyed } from 'lit/directives/keyed.js';

import { servicesContext, type Services } from '../api/services';

import type { HitTarget } from './hit-panel';
import type { OpenedHit, TessSearch } from './search-view';
import { searchDeskStyles } from './search-desk.styles';

type Tab = 'search' | 'timeline';
const TABS: readonly Tab[] = ['search', 'timeline'];

export class TessSearchDesk extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private tab: Tab = 'search';
  // Moves on at every sign-out: the screens below start afresh, with nothing of the last
  // person's questions, answers or opened documents.
  @state() private session = 0;
  private offAuth?: () => void;
  private wasSignedIn = false;
  @state() private targets: Partial<Record<Tab, HitTarget>> = {};
  @state() private entity = '';
  // The question the search tab's target was found with.
  @state() private query = '';
  @query('tess-search') private search?: TessSearch;

  static styles = searchDeskStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.offAuth = this.services?.auth.subscribe((snapshot) => {
      const now = snapshot.auth?.signed_in === true;
      if (this.wasSignedIn && !now) {
        this.session++;
        this.targets = {};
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

  // Opens the timeline tab for a name; a milestone of another name's timeline closes.
  showTimeline(name: string): void {
    if (name !== this.entity) this.open('timeline', undefined);
    this.entity = name;
    this.tab = 'timeline';
  }

  private open(tab: Tab, target: HitTarget | undefined) {
    this.targets = { ...this.targets, [tab]: target };
  }

  private openHit(e: CustomEvent<OpenedHit>) {
    const hit = e.detail;
    this.open('search', { doc_id: hit.doc_id, chunk_id: hit.chunk_id, receipt: hit.receipt, rank: hit.rank });
    this.query = this.search?.asked ?? '';
  }

  // A new question closes the panel of a result of the old one.
  private queryChanged() {
    this.open('search', undefined);
  }

  render() {
    const target = this.targets[this.tab];
    return html`
      <div class="tabs" role="tablist">
        <button role="tab" data-tab="search" aria-selected=${this.tab === 'search' ? 'true' : 'false'}
          @click=${() => { this.tab = 'search'; }}>Search</button>
        <button role="tab" data-tab="timeline" aria-selected=${this.tab === 'timeline' ? 'true' : 'false'}
          @click=${() => { this.tab = 'timeline'; }}>Timeline</button>
      </div>
      <div class="layout ${target ? 'open' : ''}">
        ${keyed(this.session, html`<div>
          <tess-search ?hidden=${this.tab !== 'search'} @tess-open-hit=${this.openHit}
            @tess-query-changed=${this.queryChanged}></tess-search>
          <tess-entity-timeline ?hidden=${this.tab !== 'timeline'} .entity=${this.entity}
            @tess-open-receipt=${(e: CustomEvent<HitTarget>) => this.open('timeline', e.detail)}
            @tess-entity-changed=${() => this.open('timeline', undefined)}></tess-entity-timeline>
        </div>`)}
        ${TABS.map((tab) => {
          const opened = this.targets[tab];
          return opened
            ? html`<aside aria-label="Opened result" data-tab=${tab} ?hidden=${tab !== this.tab}>
                <tess-hit-panel .target=${opened} .query=${tab === 'search' ? this.query : ''}
                  @tess-close-panel=${() => this.open(tab, undefined)}
                  @tess-open-timeline=${(e: CustomEvent<string>) => this.showTimeline(e.detail)}></tess-hit-panel>
              </aside>`
            : nothing;
        })}
      </div>
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-search-desk': TessSearchDesk;
  }
}
