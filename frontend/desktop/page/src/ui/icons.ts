// The kind icons of files, mail, meetings and chats, and of where a pilot dashboard's figures
// come from, drawn as line icons so they look the same on
// every desktop (emoji and symbol glyphs depend on the fonts a system has).

import { html, svg, type TemplateResult } from 'lit';

function icon(kind: string, body: TemplateResult): TemplateResult {
  return html`<svg class="ico" data-kind=${kind} width="16" height="16" viewBox="0 0 24 24" fill="none"
    stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"
    aria-hidden="true">${body}</svg>`;
}

const filePath = svg`<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" /><path d="M14 3v5h5" />`;

export const folderIcon = icon('folder', svg`<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />`);
export const fileIcon = icon('file', filePath);
export const personIcon = icon('person', svg`<circle cx="12" cy="8" r="4" /><path d="M4 21a8 8 0 0 1 16 0" />`);
export const warningIcon = icon('warning', svg`<path d="M12 3 2 20h20z" /><path d="M12 10v4M12 17.5v.5" />`);
export const sheetIcon = icon('spreadsheet', svg`<rect x="4" y="3" width="16" height="18" rx="2" /><path d="M4 9h16M4 15h16M10 3v18" />`);
export const thumbUpIcon = icon('thumb-up', svg`<path d="M7 10v11M7 10l4-7a2 2 0 0 1 3 2l-1 5h6a2 2 0 0 1 2 2.3l-1.3 7A2 2 0 0 1 17.7 21H7H4V10z" />`);
export const bellIcon = icon('bell', svg`<path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z" /><path d="M10 20a2 2 0 0 0 4 0" />`);
export const thumbDownIcon = icon('thumb-down', svg`<path d="M17 14V3M17 14l-4 7a2 2 0 0 1-3-2l1-5H5a2 2 0 0 1-2-2.3l1.3-7A2 2 0 0 1 6.3 3H17h3v11z" />`);

const kindIcons: Record<string, TemplateResult> = {
  email: icon('email', svg`<rect x="3" y="5" width="18" height="14" rx="2" /><path d="m3 7 9 6 9-6" />`),
  attachment: icon('attachment', svg`<path d="m21 11-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7" />`),
  pdf: icon('pdf', svg`${filePath}<path d="M9 13h6M9 17h4" />`),
  spreadsheet: sheetIcon,
  document: icon('document', svg`${filePath}<path d="M9 13h6M9 17h6" />`),
  transcript: icon('transcript', svg`<rect x="9" y="3" width="6" height="11" rx="3" /><path d="M5 11a7 7 0 0 0 14 0M12 18v3" />`),
  chat: icon('chat', svg`<path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z" />`),
};

// The icon of a document kind; a kind without one of its own is drawn as a file.
export function kindIcon(docKind: string): TemplateResult {
  return kindIcons[docKind] ?? icon(docKind || 'file', filePath);
}

const sourceKindIcons: Record<string, TemplateResult> = {
  excel: icon('excel', svg`<rect x="4" y="3" width="16" height="18" rx="2" /><path d="M4 9h16M4 15h16M10 3v18" />`),
  github: icon('github', svg`<circle cx="6" cy="5" r="2" /><circle cx="6" cy="19" r="2" /><circle cx="18" cy="7" r="2" /><path d="M6 7v10M18 9a6 6 0 0 1-6 6H8.5" />`),
  meeting: icon('meeting', svg`<rect x="3" y="5" width="18" height="16" rx="2" /><path d="M3 10h18M8 3v4M16 3v4" />`),
  email: icon('email', svg`<rect x="3" y="5" width="18" height="14" rx="2" /><path d="m3 7 9 6 9-6" />`),
  terminal: icon('terminal', svg`<rect x="3" y="4" width="18" height="16" rx="2" /><path d="m7 9 3 3-3 3M13 15h4" />`),
  multi: icon('multi', svg`<path d="m12 2 10 5-10 5L2 7z" /><path d="m2 12 10 5 10-5" /><path d="m2 17 10 5 10-5" />`),
  custom: icon('custom', svg`<path d="M12 3v5M12 16v5M3 12h5M16 12h5M6 6l2.5 2.5M15.5 15.5 18 18M6 18l2.5-2.5M15.5 8.5 18 6" />`),
};

// The icon of a dashboard's source kind; an unknown kind is drawn as the pilot's own synthesis.
export function sourceKindIcon(kind: string): TemplateResult {
  return sourceKindIcons[kind] ?? sourceKindIcons.custom;
}
