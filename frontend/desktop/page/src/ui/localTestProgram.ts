// The program side of local files for the screens' tests: a few folders and files, a pinned
// spreadsheet's snapshots, and calls that answer at once unless a test holds them.

import type { OpenDashboardEvent } from '../api/contract.gen';
import type {
  DashboardSnapshot,
  FileEntry,
  InventorySnapshot,
  ScanResult,
  UpdateEvent,
} from '../api/localfsTypes';
import { signedIn } from '../api/testStates';
import type { ScriptedTransport } from '../api/testTransport';

export const ROOT = '/home/ana/Work';
export const CSV = `${ROOT}/Finance/sales.csv`;

const file = (path: string, extra: Partial<FileEntry> = {}): FileEntry => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const ext = name.includes('.') ? name.slice(name.lastIndexOf('.')) : '';
  return {
    path, rel_path: path.slice(ROOT.length + 1), root_path: ROOT, name, ext, dir_cluster: 'Finance',
    size: 2048, mod_time: '2026-12-18T09:00:00Z', cloud_only: false,
    is_spreadsheet: ['.csv', '.xlsx'].includes(ext), recency_score: 0.9, ...extra,
  };
};

export const emptyInventory: InventorySnapshot = {
  roots: [], folders: [], files: [], paused_paths: [], excluded_paths: [],
  auto_skipped: { denied_skipped: 0, cloud_placeholders_skipped: 0, temp_skipped: 0 },
  watched_dir_cap_hit: false, last_checked_at: '', unavailable_roots: [],
};

export const inventory: InventorySnapshot = {
  ...emptyInventory,
  roots: [ROOT],
  folders: [
    { path: ROOT, rel_path: '', root_path: ROOT, parent_path: '', name: 'Work', status: 'watching', file_count: 1 },
    { path: `${ROOT}/Finance`, rel_path: 'Finance', root_path: ROOT, parent_path: ROOT, name: 'Finance',
      status: 'watching', file_count: 2 },
  ],
  files: [
    { ...file(CSV), parent_path: `${ROOT}/Finance`, status: 'watching' },
    { ...file(`${ROOT}/Finance/q3.xlsx`), parent_path: `${ROOT}/Finance`, status: 'watching' },
    { ...file(`${ROOT}/notes.txt`, { dir_cluster: 'Work' }), parent_path: ROOT, status: 'watching' },
  ],
  auto_skipped: { denied_skipped: 2, cloud_placeholders_skipped: 0, temp_skipped: 1 },
  last_checked_at: '2026-12-19T10:00:00Z',
};

export const hit = (path: string): FileEntry => file(path);

export const scanResult: ScanResult = {
  scan_id: 'scan_1_1', roots: [ROOT], total_files: 3, spreadsheets: [file(CSV)], clusters: [],
  suggestions: [{
    id: 'cand_0123456789ab', title: 'Sales', subtitle: 'Active workbook · Finance', kind: 'active_workbook',
    primary_file: CSV, cadence: 'active', source_files: [CSV], confidence: 0.6, score: 40,
    reasons: ['edited this week', 'finance folder'], estimated_rows: 12,
  }],
  cloud_placeholders_skipped: 0, denied_skipped: 2, elapsed_ms: 40, completed_at: '2026-12-19T10:00:00Z',
};

export function snapshot(version: number, revenue: string, rows: string[][], totalRows = rows.length): DashboardSnapshot {
  return {
    file_path: CSV, file_name: 'sales.csv', sheet_name: 'sales', sheet_names: ['sales'],
    updated_at: '2026-12-19T10:00:00Z', parse_ms: 2, version, row_count: totalRows, col_count: 2,
    kpis: [{ id: 'kpi-revenue-b', label: 'Revenue', value: revenue, numeric_value: Number(revenue.replace(/\D/g, '')),
      formatted_delta: '+10.0%', trend: 'up', source_file: 'sales.csv', sheet: 'sales', cell_ref: 'sales!B4' }],
    series: [{ id: 'series-revenue-b', title: 'Revenue by Month', category_label: 'Month', value_label: 'Revenue',
      categories: rows.map((r) => r[0]), values: rows.map((r) => Number(r[1])), source_range: 'sales!A2:B4' }],
    table: { sheet: 'sales', headers: ['Month', 'Revenue'], rows, total_rows: totalRows, total_cols: 2,
      truncated: totalRows > rows.length },
  };
}

export function update(snap: DashboardSnapshot, error?: string): UpdateEvent {
  return {
    event_type: error ? 'error' : 'updated', file_path: snap.file_path, file_name: snap.file_name, snapshot: snap,
    latency_ms: 3, emitted_at: '2026-12-19T10:00:01Z', ...(error ? { error } : {}),
  };
}

export const FORECAST = `${ROOT}/Finance/forecast.csv`;

// A pilot dashboard's snapshot: nothing in it unless the test adds it.
export function pilotSnapshot(version: number, extra: Partial<DashboardSnapshot> = {}): DashboardSnapshot {
  return {
    file_path: '', file_name: 'Pipeline review', sheet_name: '', sheet_names: [], updated_at: '2026-12-19T10:00:00Z',
    parse_ms: 0, version, row_count: 0, col_count: 0, kpis: [], series: [],
    table: { sheet: '', headers: [], rows: [], total_rows: 0, total_cols: 0, truncated: false }, ...extra,
  };
}

// The opening of a pilot dashboard made without a file, as the program sends it.
export function opened(extra: Partial<OpenDashboardEvent> = {}): OpenDashboardEvent {
  return {
    id: 'dash_pipeline_review', title: 'Pipeline review', subtitle: '', file_path: '', source_kind: 'custom',
    source_label: 'Workspace Synthesis', sources: [], refresh_mode: 'snapshot', source_bindings: null, callouts: [],
    snapshot: pilotSnapshot(1), action: 'created', ...extra,
  };
}

// A dashboard the pilot made from a spreadsheet it watches.
export function forecastDashboard(version = 1, bookings = '$1.2M'): OpenDashboardEvent {
  return opened({
    id: 'dash_forecast_csv', title: 'Q3 Forecast', subtitle: 'North region, this quarter', file_path: FORECAST,
    source_kind: 'excel', source_label: 'forecast.csv (Sheet1)', sources: ['forecast.csv (Sheet1)', 'Board deck notes'],
    refresh_mode: 'deterministic_local',
    source_bindings: [{ kind: 'excel', label: 'forecast.csv', locator: FORECAST, refresh_mode: 'deterministic_local' }],
    callouts: [{ id: 'callout-1', title: 'Ahead of plan', body: 'Bookings are 8% over the target.', tone: 'positive' }],
    snapshot: pilotSnapshot(version, {
      file_path: FORECAST, file_name: 'forecast.csv', sheet_name: 'Sheet1', sheet_names: ['Sheet1'],
      kpis: [{ id: 'kpi-1', label: 'Bookings', value: bookings, formatted_delta: '+8%', trend: 'up',
        source_file: 'forecast.csv', sheet: 'Sheet1', cell_ref: 'Sheet1!B2' }],
    }),
    action: version === 1 ? 'created' : 'edited',
  });
}

export interface Deferred {
  promise: Promise<unknown>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export function deferred(): Deferred {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Answers every call at once from `answers` (a function is called with the arguments, a thrown
// error rejects); names in `held` wait for the test, which finds them in `pending`.
export class LocalProgram {
  answers: Record<string, unknown> = {
    GetAuthState: signedIn,
    LoadLocalPreview: {},
    SaveLocalPreview: null,
    LocalFSGetInventory: inventory,
    LocalFSDefaultRoots: [],
    LocalFSListWatched: [],
    LocalFSSearch: [],
  };
  readonly held = new Set<string>();
  readonly pending: Array<{ name: string; args: unknown[]; d: Deferred }> = [];

  constructor(readonly t: ScriptedTransport) {
    t.auto = (name, args) => {
      if (this.held.has(name)) {
        const d = deferred();
        this.pending.push({ name, args, d });
        return d.promise;
      }
      const a = this.answers[name];
      if (typeof a === 'function') return (a as (...x: unknown[]) => unknown)(...args);
      if (a instanceof Error) throw a;
      return a;
    };
  }

  // The held call of that name sent last.
  last(name: string) {
    const found = [...this.pending].reverse().find((p) => p.name === name);
    if (!found) throw new Error(`no held ${name} call`);
    return found;
  }

  sent(name: string): unknown[][] {
    return this.t.sent.filter(([n]) => n === name).map(([, args]) => args);
  }
}
