// The Home screen's guide to local work: what to do first while nothing is shared, then what
// search can find (documents, mail, spreadsheets, live dashboards), the kinds of file it does not
// read, what could not be read, and the next step. It follows the local-files store.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { searchableCounts, unreadableOf, type LocalFilesState } from '../api/localfsStore';
import { notSearchedSentence } from '../api/searchable';
import { servicesContext, type Services } from '../api/services';
import { plural } from '../format';
import { homeGuideStyles } from './home-guide.styles';

export class TessHomeGuide extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private s?: LocalFilesState;
  private off?: () => void;

  static styles = homeGuideStyles;

  connectedCallback(): void {
    super.connectedCallback();
    this.off = this.services?.localFiles.subscribe((s) => {
      this.s = s;
    });
  }

  disconnectedCallback(): void {
    this.off?.();
    this.off = undefined;
    super.disconnectedCallback();
  }

  render() {
    const s = this.s;
    if (!s || (!s.loaded && !s.inventory)) return html`<p class="muted">Reading your folders…</p>`;
    const inv = s.inventory;
    const roots = inv?.roots ?? [];
    if (roots.length === 0) {
      return html`<ol class="steps">
          <li><strong>Add a folder</strong> of your work. Tessaron reads only the folders you choose, and nothing leaves this computer.</li>
          <li>Tessaron reads its documents, mail files and spreadsheets into a search index on this computer.</li>
          <li>Search them with Ctrl+K, and pin a spreadsheet to follow it as a live dashboard.</li>
        </ol>
        <a class="button add-first" href="#folders">Add a folder</a>`;
    }
    const files = inv?.files ?? [];
    const { documents, mail, sheets } = searchableCounts(files, s.indexReport);
    const u = unreadableOf(s.indexReport);
    const unsearched = notSearchedSentence(files);
    return html`<dl class="counts">
        <div><dt>Documents</dt><dd class="documents">${documents}</dd></div>
        <div><dt>Mail files</dt><dd class="mail">${mail}</dd></div>
        <div><dt>Spreadsheets</dt><dd class="sheets">${sheets}</dd></div>
        <div><dt>Live dashboards</dt><dd class="dashboards">${s.pinned.length}</dd></div>
      </dl>
      <p class="muted">In ${plural(roots.length, 'folder')}${s.indexing ? ' · reading them into search now' : ''}.</p>
      ${unsearched ? html`<p class="muted not-searched">${unsearched}</p>` : nothing}
      ${u.count > 0
        ? html`<p class="warn unreadable-home">${plural(u.count, 'file')} could not be read: ${u.reasons.join('; ')}.
            <a class="link" href="#folders">See which</a></p>`
        : nothing}
      <p>${s.pinned.length === 0
        ? html`Next: <a class="link" href="#search">search your work</a> (Ctrl+K), or pin a spreadsheet in
            <a class="link" href="#folders">Folders</a> to follow it live.`
        : html`Next: <a class="link" href="#search">search your work</a> (Ctrl+K), or open your
            <a class="link" href="#dashboards">live dashboards</a>.`}</p>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-home-guide': TessHomeGuide;
  }
}
