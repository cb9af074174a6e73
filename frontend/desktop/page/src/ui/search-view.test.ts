import { afterEach, describe, expect, it, vi } from 'vitest';

import type { SearchHistoryResult, SearchHit } from '../api/contract.gen';
import type { OpenedHit } from './search-view';
import { signedIn, signedOut } from '../api/testStates';
import {
  ANY_DATE, CLOUD_HIT_TEXT, NO_FOLDERS_TEXT, PAGE_SIZE, REFRESH_DELAY_MS, SCANNED_PDF_TEXT, SEARCH_DEBOUNCE_MS, SIGNED_OUT_TEXT, markWords, queryWords,
} from './search-view';
import { emptyInventory } from './localTestProgram';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-search']>;
afterEach(() => {
  vi.useRealTimers();
  m?.unmount();
});

const budgetHit: SearchHit = {
  doc_id: 'file-budget', chunk_id: 'file-budget#0', doc_kind: 'spreadsheet', chunk_kind: 'sheet_rows',
  title: 'budget.xlsx', context_header: '', snippet: 'Department | Budget | Actual', occurred_at: '2026-06-01T08:00:00Z',
  score: 0.05, visibility: 'private', origins: ['local'], matched_signals: ['trigram'],
  receipt: {
    label: 'budget.xlsx:Summary!A1:C3', source_kind: 'local_fs', uri_or_path: '/home/ana/budget.xlsx',
    locator: { sheet: 'Summary' }, quote: '', occurred_at: '2026-06-01T08:00:00Z', visibility: 'private',
  },
};
const mailHit: SearchHit = {
  ...budgetHit, doc_id: 'mail-1', chunk_id: 'mail-1#0', doc_kind: 'email', title: 'Budget review',
  snippet: 'the budget for Q3', receipt: { ...budgetHit.receipt, label: 'Email: Budget review (2026-06-10)' },
};

function answer(query: string, hits: SearchHit[], extra: Partial<SearchHistoryResult> = {}): SearchHistoryResult {
  return {
    query, historical_mode: false, detected_years: [], total_candidates: hits.length, has_more: false, federated_merged: false,
    policy_id: 'p', policy_version: '1', cache_hit: false, elapsed_ms: 12, hits, ...extra,
  };
}

async function screen(auth = signedIn) {
  m = await mount('tess-search');
  m.t.last('GetAuthState').resolve(auth);
  await m.settle();
  return m;
}

// Types into the box and lets the debounce pass.
async function type(text: string) {
  const box = m.find<HTMLInputElement>('input[type=search]')!;
  box.value = text;
  box.dispatchEvent(new Event('input'));
  await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
  await m.settle();
}

function searches() {
  return m.t.sent.filter(([n]) => n === 'SearchWorkspaceHistory').map(([, args]) => args[0] as Record<string, unknown>);
}

describe('tess-search', () => {
  it('asks once the typing pauses, and shows each hit with its icon, receipt label, date and marked words', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const box = m.find<HTMLInputElement>('input[type=search]')!;
    box.value = 'bud';
    box.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 100);
    await type('budget');
    expect(searches()).toEqual([{ query: 'budget', limit: 20 }]);
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [budgetHit, mailHit], { cache_hit: true }));
    await m.settle();
    const items = [...m.el.shadowRoot!.querySelectorAll('li[role=option]')];
    expect(items.map((li) => li.getAttribute('data-doc'))).toEqual(['file-budget', 'mail-1']);
    expect(items[0].querySelector('.icon svg')?.getAttribute('data-kind')).toBe('spreadsheet');
    expect(items[0].querySelector('.label')?.textContent).toBe('budget.xlsx:Summary!A1:C3');
    expect(items[0].querySelector('.date')?.textContent).toContain('2026');
    expect([...items[1].querySelectorAll('.passage mark')].map((e) => e.textContent)).toEqual(['budget']);
    expect(m.find('.footer .count')?.textContent).toBe('2 documents · 12 ms');
  });

  it('shows one card per document with its best two passages, says why a passage matched, and shows more', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('budget');
    const passage = (doc: string, n: number, snippet: string, extra: Partial<SearchHit> = {}): SearchHit =>
      ({ ...mailHit, doc_id: doc, chunk_id: `${doc}#${n}`, snippet, ...extra });
    const hits = [
      passage('mail-1', 0, 'the budget for Q3'),
      passage('plan', 0, 'the budget plan', { title: 'Plan', receipt: { ...budgetHit.receipt, label: 'plan.md' } }),
      passage('mail-1', 1, 'budget again'),
      passage('mail-1', 2, 'a third budget passage'),
      passage('att', 0, 'Invoice 2043 total', { doc_kind: 'attachment', title: 'INV-2043.pdf', parent_doc_id: 'mail-9',
        receipt: { ...budgetHit.receipt, label: 'Email → Attachment: INV-2043.pdf' } }),
    ];
    // A page the program says is not the last.
    const page = [...hits, ...Array.from({ length: PAGE_SIZE - hits.length }, (_, i) => passage(`d${i}`, 0, 'budget'))];
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', page, { has_more: true }));
    await m.settle();
    const cards = [...m.el.shadowRoot!.querySelectorAll('li[role=option]')];
    expect(cards.slice(0, 3).map((li) => li.getAttribute('data-doc'))).toEqual(['mail-1', 'plan', 'att']);
    expect([...cards[0].querySelectorAll('.passage')].map((p) => p.getAttribute('data-chunk'))).toEqual(['mail-1#0', 'mail-1#1']);
    expect(cards[2].querySelector('.why')?.textContent).toBe('Found through the mail it is attached to');
    expect(cards[0].querySelector('.why')).toBeNull();
    expect(m.find('.footer .count')?.textContent).toBe(`${cards.length} documents so far · 12 ms`);
    // The next page starts after the hits shown; a passage it ranks again is not shown twice.
    m.find<HTMLButtonElement>('button.more')!.click();
    await m.settle();
    expect(searches().at(-1)).toEqual({ query: 'budget', limit: PAGE_SIZE, offset: PAGE_SIZE });
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [passage('d3', 0, 'budget'), passage('late', 0, 'budget')]));
    await m.settle();
    expect(m.find('button.more')).toBeNull();
    expect(m.el.shadowRoot!.querySelectorAll('li[role=option]')).toHaveLength(cards.length + 1);
    expect(m.find('li[data-doc=late]')).not.toBeNull();
    expect(m.find('.footer .count')?.textContent).toBe(`${cards.length + 1} documents · 12 ms`);
  });

  it('pages on past a hundred hits, and reads them all again in pages when the index changes', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('python');
    const hit = (i: number): SearchHit => ({ ...mailHit, doc_id: `doc-${i}`, chunk_id: `doc-${i}#0`, snippet: 'python' });
    const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => hit(from + i));
    m.t.last('SearchWorkspaceHistory').resolve(answer('python', range(0, PAGE_SIZE), { has_more: true }));
    await m.settle();
    for (let page = 1; page < 7; page++) {
      expect(m.find('.footer .count')?.textContent).toBe(`${page * PAGE_SIZE} documents so far · 12 ms`);
      m.find<HTMLButtonElement>('button.more')!.click();
      await m.settle();
      expect(searches().at(-1)).toEqual({ query: 'python', limit: PAGE_SIZE, offset: page * PAGE_SIZE });
      m.t.last('SearchWorkspaceHistory').resolve(answer('python', range(page * PAGE_SIZE, PAGE_SIZE), { has_more: page < 6 }));
      await m.settle();
    }
    expect(m.find('.footer .count')?.textContent).toBe('140 documents · 12 ms');
    expect(m.find('button.more')).toBeNull();
    const asked = searches().length;
    m.t.emit('localsearch:indexed', { roots: ['/home/ana/Work'] });
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    await m.settle();
    expect(searches().slice(asked)).toEqual([{ query: 'python', limit: 100 }]);
    m.t.last('SearchWorkspaceHistory').resolve(answer('python', range(0, 100), { has_more: true }));
    await m.settle();
    expect(searches().slice(asked + 1)).toEqual([{ query: 'python', limit: 40, offset: 100 }]);
    m.t.last('SearchWorkspaceHistory').resolve(answer('python', range(100, 41), { has_more: false }));
    await m.settle();
    expect(m.find('.footer .count')?.textContent).toBe('141 documents · 12 ms');
  });

  it('calls a scanned PDF of a folder a scan, and a scanned attachment of a mail an attachment', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('permit');
    const stored = 'Attachment permit.pdf (scanned PDF awaiting OCR; no embedded text layer)';
    const scan: SearchHit = {
      ...budgetHit, doc_id: 'scan', chunk_id: 'scan#0', doc_kind: 'pdf', chunk_kind: 'ocr_placeholder',
      title: 'permit.pdf', snippet: stored, receipt: { ...budgetHit.receipt, label: 'permit.pdf' },
    };
    const attached: SearchHit = { ...scan, doc_id: 'att', chunk_id: 'att#0', doc_kind: 'attachment', parent_doc_id: 'mail-2' };
    m.t.last('SearchWorkspaceHistory').resolve(answer('permit', [scan, attached]));
    await m.settle();
    const snippets = [...m.el.shadowRoot!.querySelectorAll('.passage .snippet')].map((e) => e.textContent);
    expect(snippets).toEqual([SCANNED_PDF_TEXT, stored]);
  });

  it('asks again when the index changes under the answer, and forgets it on sign-out', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    m.t.last('LocalFSGetInventory')?.resolve(emptyInventory);
    await type('Budget');
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [], { cache_hit: true }));
    await m.settle();
    expect(m.find('.empty')).not.toBeNull();
    m.t.emit('localsearch:indexed', { roots: ['/home/ana/Work'], report: { source_id: 'local_fs:default', indexed: 3,
      skipped_unchanged: 0, skipped_cloud_placeholder: 0, skipped_denied: 0, skipped_sensitive: 0, skipped_unsupported: 0,
      needs_ocr: 0, tombstoned: 0, elapsed_ms: 5 } });
    m.t.emit('localfs:inventory-changed', emptyInventory);
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    await m.settle();
    expect(searches()).toEqual([{ query: 'Budget', limit: PAGE_SIZE }, { query: 'Budget', limit: PAGE_SIZE }]);
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [budgetHit]));
    await m.settle();
    expect(m.find('li[role=option]')).not.toBeNull();
    m.t.emit('auth:changed', signedOut);
    await m.settle();
    expect(m.find('li[role=option]')).toBeNull();
    expect(m.find<HTMLInputElement>('input[type=search]')!.value).toBe('');
  });

  it('drops an answer to an older request', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('budg');
    const first = m.t.last('SearchWorkspaceHistory');
    await type('budget');
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [mailHit]));
    await m.settle();
    first.resolve(answer('budg', [budgetHit]));
    await m.settle();
    expect(m.find('li[role=option]')?.getAttribute('data-doc')).toBe('mail-1');
  });

  it('narrows by chip, dates and the attachments switch', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('plan');
    m.find<HTMLButtonElement>('[data-chip=mail]')!.click();
    const from = m.find<HTMLInputElement>('input[name=from]')!;
    // An empty date field says it narrows nothing; it is a date field while it is used.
    expect([from.type, from.placeholder]).toEqual(['text', ANY_DATE]);
    expect(m.find<HTMLInputElement>('input[name=to]')!.placeholder).toBe(ANY_DATE);
    from.dispatchEvent(new FocusEvent('focus'));
    await m.settle();
    expect(from.type).toBe('date');
    from.dispatchEvent(new FocusEvent('blur'));
    await m.settle();
    expect(from.type).toBe('text');
    from.dispatchEvent(new FocusEvent('focus'));
    await m.settle();
    from.value = '2026-01-01';
    from.dispatchEvent(new Event('change'));
    const att = m.find<HTMLInputElement>('input[name=attachments]')!;
    att.checked = false;
    att.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(0);
    await m.settle();
    expect(searches().at(-1)).toEqual({
      query: 'plan', limit: 20, source_types: ['email', 'attachment'], date_from: '2026-01-01',
      include_attachments: false,
    });
    expect(m.find('[data-chip=mail]')?.getAttribute('aria-pressed')).toBe('true');
    from.dispatchEvent(new FocusEvent('blur'));
    await m.settle();
    expect([from.type, from.value]).toEqual(['date', '2026-01-01']);
  });

  it('narrows by person, shows the historical chip with its years, and says who can see each hit', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const person = m.find<HTMLInputElement>('input[name=person]')!;
    person.value = ' Dana ';
    person.dispatchEvent(new Event('input'));
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await m.settle();
    // A person alone is a question.
    expect(searches().at(-1)).toEqual({ query: '', limit: 20, person: 'Dana' });
    const cloudHit: SearchHit = { ...mailHit, doc_id: 'cloud-1', origins: ['cloud'], visibility: 'company_shared' };
    m.t.last('SearchWorkspaceHistory').resolve(
      answer('', [budgetHit, cloudHit], { historical_mode: true, detected_years: [2019, 2020] }));
    await m.settle();
    expect(m.find('.chip.historical')?.textContent).toBe('Historical · 2019, 2020');
    const shown = [...m.el.shadowRoot!.querySelectorAll('li[role=option] .visibility')].map((e) => e.textContent?.trim());
    expect(shown).toEqual(['Only you', CLOUD_HIT_TEXT]);
    await type('budget');
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [budgetHit]));
    await m.settle();
    expect(m.find('.chip.historical')).toBeNull();
  });

  it('moves with the arrow keys and opens with Enter', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('budget');
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [budgetHit, mailHit]));
    await m.settle();
    const opened: SearchHit[] = [];
    m.el.addEventListener('tess-open-hit', (e) => opened.push((e as CustomEvent<SearchHit>).detail));
    const box = m.find<HTMLInputElement>('input[type=search]')!;
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));
    await m.settle();
    expect(m.find('li[aria-selected=true]')?.getAttribute('data-doc')).toBe('mail-1');
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(opened.map((h) => h.doc_id)).toEqual(['mail-1']);
    expect((opened[0] as OpenedHit).rank).toBe(2);
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp' }));
    await m.settle();
    expect(m.find('li[aria-selected=true]')?.getAttribute('data-doc')).toBe('file-budget');
  });

  it('names the words of an empty answer, and offers Retry after an error', async () => {
    await screen();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await type('  Zzqx  Budgt ');
    // The cache answers with the text of the question that filled it; the screen echoes its own.
    m.t.last('SearchWorkspaceHistory').resolve(answer('zzqx  budgt', []));
    await m.settle();
    expect(m.find('.empty')?.textContent).toContain('No results for “Zzqx  Budgt”.');
    await type('budget');
    m.t.last('SearchWorkspaceHistory').reject(new Error('localsearch: store is closed'));
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toContain('The search index was closed. Try again.');
    m.find<HTMLButtonElement>('button.retry')!.click();
    m.t.last('SearchWorkspaceHistory').resolve(answer('budget', [budgetHit]));
    await m.settle();
    expect(m.find('[role=alert]')).toBeNull();
    expect(m.find('li[role=option]')).not.toBeNull();
  });

  it('asks nothing while signed out, and points to the folders screen when none is granted', async () => {
    await screen(signedOut);
    expect(m.text()).toContain(SIGNED_OUT_TEXT);
    expect(m.find<HTMLInputElement>('input[type=search]')!.disabled).toBe(true);
    m.unmount();
    await screen();
    m.t.last('LoadLocalPreview').resolve({});
    await m.settle();
    expect(m.text()).not.toContain(NO_FOLDERS_TEXT);
    m.t.last('LocalFSGetInventory').resolve(emptyInventory);
    await m.settle();
    expect(m.text()).toContain(NO_FOLDERS_TEXT);
    expect(m.find('a[href="#folders"]')).not.toBeNull();
    expect(searches()).toEqual([]);
    m.t.emit('localfs:inventory-changed', { ...emptyInventory, roots: ['/home/ana/Reports'] });
    await m.settle();
    expect(m.text()).not.toContain(NO_FOLDERS_TEXT);
  });
});

describe('search words', () => {
  it('finds the words and marks them whatever their case', () => {
    expect(queryWords('Q3 Report.pdf, q3!')).toEqual(['q3', 'report', 'pdf']);
    const parts = markWords('Budget and BUDGET', ['budget']);
    expect(parts.filter((p) => typeof p !== 'string')).toHaveLength(2);
  });

  it('marks a word where a word of the text begins with it, never inside another word', () => {
    const marked = (text: string, words: string[]) =>
      markWords(text, words).map((p) => (typeof p === 'string' ? p : `[${String(p.values[0])}]`)).join('');
    expect(marked('The Makefile reads a file and its files', ['file'])).toBe('The Makefile reads a [file] and its [file]s');
    expect(marked('see file_name, (File) and profile', ['file'])).toBe('see [file]_name, ([File]) and profile');
    expect(marked('Zürich und zürcher Übersicht', ['zür', 'über'])).toBe('[Zür]ich und [zür]cher [Über]sicht');
    expect(marked('東京都の会議', ['会議'])).toBe('東京都の[会議]');
    expect(marked('Q3, FY-Q3', ['q3'])).toBe('[Q3], FY-[Q3]');
  });
});
