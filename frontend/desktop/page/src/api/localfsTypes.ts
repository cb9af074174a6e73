// The records of local files as the program sends them (from the page contract).

export type {
  AutoSkippedSummary,
  CellDiff,
  ChartSeries,
  DashboardCandidate,
  DashboardSnapshot,
  DataMutationRequest,
  DirEntry,
  FileEntry,
  InventoryFile,
  InventorySnapshot,
  KPICard,
  LocalPreviews,
  RecurringCluster,
  ScanOptions,
  ScanProgress,
  ScanResult,
  TablePreview,
  UpdateEvent,
} from './contract.gen';
