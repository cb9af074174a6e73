import { afterEach, describe, expect, it, vi } from 'vitest';

import type { OpenReceiptResult, SearchReceipt } from '../api/contract.gen';
import { citationText, locatorLabel, reflow, rowsLabel } from './hit-panel';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-hit-panel']>;
afterEach(() => m?.unmount());

const receipt: SearchReceipt = {
  label: 'roster.csv:roster!A2:B3', source_kind: 'local_fs', uri_or_path: '/home/ana/roster.csv',
  locator: { sheet: 'roster', range: 'A2:B3', start_row: 2, end_row: 3 }, quote: 'Dana Whitfield, sales',
  occurred_at: '2024-02-12T09:00:00Z', visibility: 'private', doc_id: 'sheet-1', chunk_id: 'sheet-1#0',
};

const chunk = (id: string, body: string, locator: Record<string, unknown> = {}) => ({
  chunk_id: id, doc_id: 'sheet-1', chunk_kind: 'sheet_rows', title: 'roster.csv', context_header: '', body,
  ordinal: 0, locator, occurred_at: '2024-02-12T09:00:00Z',
});

const sheetResult: OpenReceiptResult = {
  receipt,
  document: {
    doc_id: 'sheet-1', doc_kind: 'spreadsheet', title: 'roster.csv', file_name: 'roster.csv',
    uri_or_path: '/home/ana/roster.csv', occurred_at: '2024-02-12T09:00:00Z',
    participants: ['Dana Whitfield <dana@example.com>'], visibility: 'private',
  },
  surrounding_chunks: [chunk('sheet-1#0', 'Dana Whitfield, sales', { sheet: 'roster', range: 'A2:B3' }), chunk('sheet-1#1', 'Bo Lind, ops')],
  elapsed_ms: 3,
  focal_chunk: chunk('sheet-1#0', 'Dana Whitfield, sales', { sheet: 'roster', range: 'A2:B3' }),
  child_attachments: [{ ...sheetResultDoc('att-1'), file_name: 'notes.pdf' }],
  spreadsheet_range: {
    file_path: '/home/ana/roster.csv', sheet: 'roster', start_row: 2, end_row: 3, headers: ['name', 'team'],
    rows: [['Dana Whitfield', 'sales'], ['Bo Lind', 'ops']], range_ref: "'roster'!A2:B3", total_rows: 300,
  },
};

function sheetResultDoc(id: string) {
  return {
    doc_id: id, doc_kind: 'attachment', title: id, file_name: id, uri_or_path: '', occurred_at: '',
    participants: [], visibility: 'private',
  };
}

async function panel() {
  m = await mount('tess-hit-panel');
  m.t.auto = undefined;
  m.el.target = { doc_id: 'sheet-1', chunk_id: 'sheet-1#0', receipt };
  await m.settle();
  return m;
}

function opens() {
  return m.t.sent.filter(([n]) => n === 'OpenSearchReceipt').map(([, a]) => a[0] as Record<string, unknown>);
}

describe('tess-hit-panel', () => {
  it('marks the words of the question in context and reflows a PDF into paragraphs', async () => {
    m = await mount('tess-hit-panel');
    m.el.query = 'Lemma bound';
    m.el.target = { doc_id: 'pdf-1', chunk_id: 'pdf-1#0' };
    await m.settle();
    const body = 'Lemma\n2.1\nThe\nbound\nholds\nfor\nev-\nery n.\n\nProof.\nBy induction.';
    m.t.last('OpenSearchReceipt').resolve({
      ...sheetResult, spreadsheet_range: undefined, child_attachments: [],
      document: { ...sheetResult.document, doc_kind: 'pdf', file_name: 'notes.pdf', uri_or_path: '/home/ana/notes.pdf' },
      surrounding_chunks: [{ ...chunk('pdf-1#0', body, { page: 3 }), doc_id: 'pdf-1' }],
      focal_chunk: { ...chunk('pdf-1#0', body, { page: 3 }), doc_id: 'pdf-1' },
    });
    await m.settle();
    const focal = m.find('.chunk.focal')!;
    expect([...focal.querySelectorAll('mark')].map((e) => e.textContent)).toEqual(['Lemma', 'bound']);
    expect(focal.textContent).toContain('Lemma 2.1 The bound holds for every n.\n\nProof. By induction.');
    expect(reflow('a\nb\n\n\nc')).toBe('a b\n\nc');
  });


  it('opens at the cited passage, not at the top of its neighbours', async () => {
    m = await mount('tess-hit-panel');
    const box = m.el.parentElement!;
    box.style.overflowY = 'auto';
    box.scrollTop = 0;
    const rect = (top: number, height: number) => ({ top, bottom: top + height, left: 0, right: 300, width: 300, height, x: 0, y: top, toJSON: () => ({}) });
    // The box shows 400 pixels; the cited passage, after four long ones, starts 1,300 below its top.
    const geometry = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (this === box) return rect(100, 400) as DOMRect;
      if (this.classList.contains('focal')) return rect(1400 - box.scrollTop, 120) as DOMRect;
      return rect(0, 0) as DOMRect;
    });
    m.el.target = { doc_id: 'doc-1', chunk_id: 'doc-1#4' };
    await m.settle();
    const chunks = [0, 1, 2, 3, 4, 5].map((i) => ({ ...chunk(`doc-1#${i}`, `passage ${i}`), doc_id: 'doc-1' }));
    m.t.last('OpenSearchReceipt').resolve({
      ...sheetResult, spreadsheet_range: undefined, child_attachments: [], surrounding_chunks: chunks, focal_chunk: chunks[4],
    });
    await m.settle();
    expect(m.find('.chunk.focal')?.getAttribute('data-chunk')).toBe('doc-1#4');
    expect(box.scrollTop).toBe(1300 - 56);
    // Read further down, the panel stays where the reader put it as long as nothing new opens.
    box.scrollTop = 1500;
    m.el.requestUpdate();
    await m.settle();
    expect(box.scrollTop).toBe(1500);
    // A cited passage that begins in the panel's upper half leaves the panel at its top.
    box.scrollTop = 0;
    geometry.mockImplementation(function (this: Element) {
      if (this === box) return rect(100, 400) as DOMRect;
      if (this.classList.contains('focal')) return rect(240 - box.scrollTop, 900) as DOMRect;
      return rect(0, 0) as DOMRect;
    });
    m.el.target = { doc_id: 'doc-1', chunk_id: 'doc-1#0' };
    await m.settle();
    m.t.last('OpenSearchReceipt').resolve({
      ...sheetResult, spreadsheet_range: undefined, child_attachments: [], surrounding_chunks: chunks, focal_chunk: chunks[0],
    });
    await m.settle();
    expect(m.find('.chunk.focal')?.getAttribute('data-chunk')).toBe('doc-1#0');
    expect(box.scrollTop).toBe(0);
    geometry.mockRestore();
  });

  it('names where each chunk sits', () => {
    expect(locatorLabel({ page: 4 })).toBe('Page 4');
    expect(locatorLabel({ sheet: 'Plan', range: 'A1:F20' })).toBe('Plan · A1:F20');
    expect(locatorLabel({ timestamp: '10:00-11:00', start_sec: 600 })).toBe('10:00–11:00');
    expect(locatorLabel({ line_start: 10, line_end: 20 })).toBe('Lines 10–20');
    expect(locatorLabel({ line_start: '7', line_end: 7 })).toBe('Line 7');
    expect(locatorLabel({ section: 'Scope' })).toBe('Scope');
    expect(locatorLabel({})).toBe('');
    expect(rowsLabel(sheetResult.spreadsheet_range!)).toBe('rows 2–3 of 300');
    expect(citationText(receipt)).toBe('roster.csv:roster!A2:B3: “Dana Whitfield, sales”');
    expect(citationText({ ...receipt, quote: '' })).toBe('roster.csv:roster!A2:B3');
  });

  it('opens the hit and shows the sheet rows, the cited chunk among its neighbours and the citation', async () => {
    await panel();
    expect(opens()).toEqual([{ doc_id: 'sheet-1', chunk_id: 'sheet-1#0', receipt }]);
    expect(m.find('[role=progressbar]')).not.toBeNull();
    m.t.last('OpenSearchReceipt').resolve(sheetResult);
    await m.settle();
    expect(m.find('h2')?.textContent).toBe('roster.csv');
    expect(m.find('.meta')?.textContent).toContain('Spreadsheet');
    expect(m.find('.sheet-caption')?.textContent).toBe('roster · rows 2–3 of 300');
    const cells = [...m.el.shadowRoot!.querySelectorAll('table.rows tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(cells).toEqual([['Dana Whitfield', 'sales'], ['Bo Lind', 'ops']]);
    expect(m.find('.chunk.focal')?.getAttribute('data-chunk')).toBe('sheet-1#0');
    expect(m.find('.chunk.focal .where')?.textContent).toBe('roster · A2:B3');
    expect(m.el.shadowRoot!.querySelectorAll('.chunk').length).toBe(2);
    expect(m.find('.citation .label')?.textContent).toBe('roster.csv:roster!A2:B3');

    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    m.find<HTMLButtonElement>('button.copy')!.click();
    await m.settle();
    expect(writeText).toHaveBeenCalledWith('roster.csv:roster!A2:B3: “Dana Whitfield, sales”');
    expect(m.find('button.copy')?.textContent).toBe('Copied');
  });

  it('opens an attachment in the same panel and a person in the timeline', async () => {
    await panel();
    m.t.last('OpenSearchReceipt').resolve(sheetResult);
    await m.settle();
    const names: string[] = [];
    m.el.addEventListener('tess-open-timeline', (e) => names.push((e as CustomEvent<string>).detail));
    m.find<HTMLButtonElement>('button.person')!.click();
    expect(names).toEqual(['Dana Whitfield']);

    m.find<HTMLButtonElement>('button.attachment')!.click();
    await m.settle();
    expect(opens().at(-1)).toEqual({ doc_id: 'att-1' });
  });

  it('hands a file of a granted folder to its application, and says why when that is refused', async () => {
    await panel();
    m.t.last('OpenSearchReceipt').resolve(sheetResult);
    await m.settle();
    m.find<HTMLButtonElement>('button.open')!.click();
    await m.settle();
    expect(m.t.last('LocalFSOpenFile').args).toEqual(['/home/ana/roster.csv']);
    m.t.last('LocalFSOpenFile').reject(new Error('localfs: path is outside authorized roots'));
    await m.settle();
    expect(m.find('.open-app [role=alert]')?.textContent).not.toBe('');

    m.find<HTMLButtonElement>('button.attachment')!.click();
    await m.settle();
    m.t.last('OpenSearchReceipt').resolve({ ...sheetResult, document: sheetResultDoc('att-1'), spreadsheet_range: undefined });
    await m.settle();
    expect(m.find('button.open')).toBeNull();
  });

  it('sends the rank when a ranked hit opens and the time it was open when its panel closes', async () => {
    m = await mount('tess-hit-panel');
    m.t.auto = undefined;
    m.el.target = { doc_id: 'sheet-1', chunk_id: 'sheet-1#0', receipt, rank: 3 };
    await m.settle();
    m.t.last('OpenSearchReceipt').resolve(sheetResult);
    await m.settle();
    expect(opens()).toEqual([{ doc_id: 'sheet-1', chunk_id: 'sheet-1#0', receipt, rank: 3 }]);
    m.el.remove();
    const [, dwell] = opens();
    expect(dwell).toMatchObject({ doc_id: 'sheet-1', rank: 3 });
    expect(typeof dwell.dwell_ms).toBe('number');
    expect(dwell.dwell_ms as number).toBeGreaterThanOrEqual(0);
  });

  it('says why an opening failed and tries again', async () => {
    await panel();
    m.t.last('OpenSearchReceipt').reject(new Error('localsearch: resource not found'));
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('That item is no longer in the search index. Search again to find it.');
    m.find<HTMLButtonElement>('button.copy')!.click();
    await m.settle();
    expect(opens().length).toBe(2);
  });
});
