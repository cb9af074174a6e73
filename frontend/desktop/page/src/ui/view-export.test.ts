import { unzipSync, strFromU8 } from 'fflate';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { mount, type Mounted } from './testMount';
import { sheetName, xlsxBytes } from './view-export';

let m: Mounted<HTMLElementTagNameMap['tess-document']>;
afterEach(() => {
  m?.unmount();
  vi.restoreAllMocks();
});

type Req = Record<string, unknown>;

const table = { id: 't', type: 'table', title: 'By region', headers: ['Region', 'Revenue'], rows: [['North', '512'], ['South', '$398k']] };
const chart = { id: 'c', type: 'chart', title: 'By month', series: [{ label: 'Jan', value: 1 }, { label: 'Feb', value: 3 }] };

function doc(blocks: unknown[]) {
  return { id: 'd-1', title: 'Q3 revenue', kind: 'dashboard', version: 1, saved: true, comments: [], content: { blocks } };
}

// Opens the view and answers every save; the bytes of the one whole file saved.
async function exported(blocks: unknown[], kind: string): Promise<{ saves: Req[]; text: string }> {
  const saves: Req[] = [];
  m = await mount('tess-document', (t) => {
    t.auto = (name, args) => {
      if (name === 'Views') return (args[0] as Req).action === 'get' ? doc(blocks) : {};
      if (name === 'SaveWorkbookFile') {
        saves.push(args[0] as Req);
        return true;
      }
      return undefined;
    };
  }, { 'doc-id': 'd-1' });
  await m.settle();
  await m.settle();
  const menu = m.find('tess-export-menu')!;
  menu.shadowRoot!.querySelector<HTMLButtonElement>(`.export-${kind}`)!.click();
  // The workbook writer is loaded on first use, which takes longer than a few renders.
  const message = () => menu.shadowRoot!.querySelector('.message')?.textContent ?? '';
  await vi.waitFor(async () => {
    await m.settle();
    if (message() === '') throw new Error('no message yet');
  }, { timeout: 10_000 });
  return { saves, text: message() };
}

function bytesOf(b64: unknown): Uint8Array {
  return Uint8Array.from(atob(String(b64)), (c) => c.charCodeAt(0));
}

function sheetXml(bytes: Uint8Array): string {
  const files = unzipSync(bytes);
  return Object.entries(files)
    .filter(([name]) => name.startsWith('xl/'))
    .map(([, data]) => strFromU8(data))
    .join('\n');
}

describe('view exports', () => {
  it('saves the first table as a workbook, numbers as numbers', async () => {
    const { saves, text } = await exported([{ id: 'g', type: 'section', children: [table] }, chart], 'xlsx');
    expect(text).toBe('Saved Q3 revenue.xlsx.');
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({ name: 'Q3 revenue.xlsx', open: false, document_id: 'd-1' });
    const xml = sheetXml(bytesOf(saves[0].data));
    for (const t of ['Region', 'Revenue', 'North', 'South', '$398k']) expect(xml).toContain(t);
    expect(xml).toMatch(/<c r="B2"[^>]*><v>512<\/v><\/c>/);
    expect(xml).toContain('name="Q3 revenue"');
  });

  it('opens the workbook in its application afterwards', async () => {
    const saves: Req[] = [];
    m = await mount('tess-document', (t) => {
      t.auto = (name, args) => {
        if (name === 'Views') return doc([table]);
        if (name === 'SaveWorkbookFile') saves.push(args[0] as Req);
        return name === 'SaveWorkbookFile' ? true : undefined;
      };
    }, { 'doc-id': 'd-1' });
    await m.settle();
    await m.settle();
    m.find('tess-export-menu')!.shadowRoot!.querySelector<HTMLButtonElement>('.export-open')!.click();
    await vi.waitFor(async () => {
      await m.settle();
      if (saves.length === 0) throw new Error('not saved yet');
    }, { timeout: 10_000 });
    expect(saves[0]).toMatchObject({ name: 'Q3 revenue.xlsx', open: true });
  });

  it('writes a sheet name Excel accepts', async () => {
    expect(sheetName('Q3: revenue [draft] / EU?')).toBe('Q3  revenue  draft    EU');
    expect(sheetName('a'.repeat(40))).toHaveLength(31);
    expect(sheetName(' :*? ')).toBe('Sheet1');
    const xml = sheetXml(await xlsxBytes('', undefined));
    expect(xml).toContain('name="Sheet1"');
  });

  describe('PNG', () => {
    // happy-dom has no 2D canvas: a recording one stands in for it.
    function fakeCanvas() {
      const drawn: string[] = [];
      const ctx = {
        font: '', fillStyle: '', strokeStyle: '', textBaseline: '', textAlign: '',
        measureText: (t: string) => ({ width: t.length * 7 }),
        fillText: (t: string) => drawn.push(t),
        fillRect: () => {}, beginPath: () => {}, moveTo: () => {}, lineTo: () => {}, stroke: () => {},
      };
      vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
      vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((cb: BlobCallback) =>
        cb(new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' })),
      );
      return drawn;
    }

    it('draws the first table onto a canvas and saves it', async () => {
      const drawn = fakeCanvas();
      const { saves, text } = await exported([chart, table], 'png');
      expect(text).toBe('Saved Q3 revenue.png.');
      expect(saves[0].name).toBe('Q3 revenue.png');
      expect(Array.from(bytesOf(saves[0].data))).toEqual([0x89, 0x50, 0x4e, 0x47]);
      expect(drawn).toEqual(['Q3 revenue', 'Region', 'Revenue', 'North', '512', 'South', '$398k']);
    });

    it('cuts a table longer than a canvas holds at the rows that fit', async () => {
      const drawn = fakeCanvas();
      const rows = Array.from({ length: 400 }, (_, i) => [`Store ${i}`, String(i)]);
      await exported([{ ...table, rows }], 'png');
      const canvas = (HTMLCanvasElement.prototype.toBlob as unknown as { mock: { contexts: HTMLCanvasElement[] } }).mock.contexts[0];
      expect(canvas.height).toBeLessThanOrEqual(8192);
      expect(drawn).toContain('Store 0');
      expect(drawn).not.toContain('Store 399');
    });

    it('draws the chart of a view without a table, and refuses a view with neither', async () => {
      const drawn = fakeCanvas();
      await exported([chart], 'png');
      expect(drawn).toContain('By month');
      expect(drawn).toContain('Feb');
      m.unmount();
      const { saves, text } = await exported([{ id: 'x', type: 'text', text: 'Up 12%.' }], 'png');
      expect(saves).toHaveLength(0);
      expect(text).toBe('This view has no table or chart to export as PNG.');
    });
  });
});
