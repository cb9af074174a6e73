// The records of local files as the program sends them.

export interface ScanOptions {
  max_depth: number;
  max_files: number;
  include_hidden: boolean;
}

export interface FileEntry {
  path: string;
  rel_path: string;
  root_path: string;
  name: string;
  ext: string;
  dir_cluster: string;
  size: number;
  mod_time: string;
  cloud_only: boolean;
  is_spreadsheet: boolean;
  recency_score: number;
}

export interface DirEntry {
  path: string;
  rel_path: string;
  root_path: string;
  parent_path: string;
  name: string;
  status: string;
  file_count: number;
}

export interface InventoryFile extends FileEntry {
  parent_path: string;
  status: string;
}

export interface AutoSkippedSummary {
  denied_skipped: number;
  cloud_placeholders_skipped: number;
  temp_skipped: number;
}

export interface InventorySnapshot {
  roots: string[];
  folders: DirEntry[];
  files: InventoryFile[];
  paused_paths: string[];
  excluded_paths: string[];
  auto_skipped: AutoSkippedSummary;
  watched_dir_cap_hit: boolean;
  last_checked_at: string;
  unavailable_roots?: string[];
}

export interface ScanProgress {
  scan_id: string;
  scanned_files: number;
  matched_spreadsheets: number;
  cloud_placeholders_skipped: number;
  denied_skipped: number;
  elapsed_ms: number;
  current_root: string;
  done: boolean;
}

export interface RecurringCluster {
  id: string;
  pattern_key: string;
  display_name: string;
  dir_cluster: string;
  extension: string;
  cadence: string;
  file_count: number;
  latest_file: FileEntry;
  files: FileEntry[];
  score: number;
  reasons: string[];
}

export interface DashboardCandidate {
  id: string;
  title: string;
  subtitle: string;
  kind: string;
  primary_file: string;
  sheet_hint?: string;
  cadence: string;
  source_files: string[];
  confidence: number;
  score: number;
  reasons: string[];
  estimated_rows: number;
}

export interface ScanResult {
  scan_id: string;
  roots: string[] | null;
  total_files: number;
  spreadsheets: FileEntry[] | null;
  clusters: RecurringCluster[] | null;
  suggestions: DashboardCandidate[] | null;
  cloud_placeholders_skipped: number;
  denied_skipped: number;
  elapsed_ms: number;
  completed_at: string;
}

export interface KPICard {
  id: string;
  label: string;
  value: string;
  numeric_value?: number;
  formatted_delta?: string;
  trend?: string;
  source_file: string;
  sheet: string;
  cell_ref: string;
  formula_hint?: string;
}

export interface ChartSeries {
  id: string;
  title: string;
  category_label: string;
  value_label: string;
  categories: string[] | null;
  values: number[] | null;
  source_range: string;
}

export interface TablePreview {
  sheet: string;
  headers: string[] | null;
  rows: Array<string[] | null> | null;
  total_rows: number;
  total_cols: number;
  truncated: boolean;
}

export interface CellDiff {
  sheet: string;
  cell_ref: string;
  label: string;
  old_value: string;
  new_value: string;
}

export interface DashboardSnapshot {
  file_path: string;
  file_name: string;
  sheet_name: string;
  sheet_names: string[] | null;
  updated_at: string;
  parse_ms: number;
  version: number;
  row_count: number;
  col_count: number;
  kpis: KPICard[] | null;
  series: ChartSeries[] | null;
  table: TablePreview;
  changed_cells?: CellDiff[] | null;
}

export interface UpdateEvent {
  event_type: string;
  file_path: string;
  file_name: string;
  snapshot: DashboardSnapshot;
  latency_ms: number;
  emitted_at: string;
  error?: string;
}

export interface DataMutationRequest {
  action: string;
  path?: string;
  paths?: string[];
}
