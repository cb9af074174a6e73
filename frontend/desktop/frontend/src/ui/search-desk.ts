// The Search screen as a whole: the search of past work and the timeline of a person or name
// as two tabs, and beside them the panel of whatever was opened (a hit, a milestone's receipt, a
// mail or an attachment from the panel itself). A person named in an opened document opens its
// timeline.

import { LitElement, css, html, nothing } from 'lit';
import { query, state } from 'lit/decorators.js';

import type { SearchHit } from '../api/contract.gen';
import type { HitTarget } from './hit-panel';
import type { TessSearch } from './search-view';

type Tab = 'search' | 'timeline';

export class TessSearchDesk extends LitElement {
  @state() private tab: Tab = 'search';
  @state() private target?: HitTarget;
  @state() private entity = '';
  @query('tess-search') private search?: TessSearch;

  static styles = css`
    :host {
      display: block;
    }
    .tabs {
      display: flex;
      gap: 4px;
      margin-bottom: 14px;
      border-bottom: 1px solid var(--border);
    }
    .tabs button {
      font: inherit;
      padding: 6px 14px;
      border: none;
      border-bottom: 2px solid transparent;
      background: none;
      color: var(--text-muted);
      cursor: pointer;
    }
    .tabs button[aria-selected='true'] {
      color: var(--text);
      border-bottom-color: var(--accent);
      font-weight: 600;
    }
    .layout {
      display: grid;
      grid-template-columns: minmax(0, 1fr);
      gap: 20px;
      align-items: start;
    }
    .layout.open {
      grid-template-columns: minmax(0, 1fr) minmax(320px, 440px);
    }
    aside {
      position: sticky;
      top: 12px;
      max-height: calc(100vh - 40px);
      overflow: auto;
      padding: 14px 16px;
      border: 1px solid var(--border);
      border-radius: 12px;
      background: var(--surface);
      box-shadow: var(--shadow);
    }
    [hidden] {
      display: none !important;
    }
  `;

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

  private openHit(e: CustomEvent<SearchHit>) {
    const hit = e.detail;
    this.target = { doc_id: hit.doc_id, chunk_id: hit.chunk_id, receipt: hit.receipt };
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
        <div>
          <tess-search ?hidden=${this.tab !== 'search'} @tess-open-hit=${this.openHit}></tess-search>
          <tess-entity-timeline ?hidden=${this.tab !== 'timeline'} .entity=${this.entity}
            @tess-open-receipt=${(e: CustomEvent<HitTarget>) => { this.target = e.detail; }}></tess-entity-timeline>
        </div>
        ${this.target
          ? html`<aside aria-label="Opened result">
              <tess-hit-panel .target=${this.target}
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
