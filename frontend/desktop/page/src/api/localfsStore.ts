// Local files as the screens see them: the granted folders and their inventory, the scan under
// way, the last scan's suggestions, the pinned spreadsheets with their live snapshots, and the
// dashboards the pilot made in chat. The store reads the saved "folders" preview first so the
// screen has something to show at once, then the program's own state, and then follows the
// "localfs:" events. It starts with the first screen that listens and then keeps following, so a
// pinned file's saves are not missed while another screen is shown. The pilot's dashboards are
// heard from the start, whether or not a screen listens: the pilot may make one on any screen,
// and opening it is what brings the Live dashboards screen up.

import { plural } from '../format';
import { onEvent, type Api } from './api';
import type { Transport } from './bridge';
import { decodePreview, encodePreview, isCancelled, isInventory, localfsSentence, type FoldersPreview } from './localfs';
import type {
  IndexedEvent,
  IndexProgressEvent,
  IndexReport,
  InventoryFile,
  OpenDashboardEvent,
  PilotDashboardCallout,
  PilotDashboardSourceBinding,
} from './contract.gen';
import { isMail, isSearched, plainReason, reasonPhrases } from './searchable';
import type {
  DashboardSnapshot,
  FileEntry,
  InventorySnapshot,
  ScanOptions,
  ScanProgress,
  ScanResult,
  UpdateEvent,
} from './localfsTypes';

export type MutationAction = 'pause' | 'resume' | 'exclude' | 'include' | 'refresh' | 'add_root' | 'disconnect_root';

export const NO_DEFAULT_FOLDERS = 'None of the usual work folders exist on this computer. Add a folder instead.';
export const SCAN_STOPPED = 'The scan was stopped.';

export const defaultScanOptions: ScanOptions = { max_depth: 0, max_files: 0, include_hidden: false };

// A dashboard the pilot made or edited in chat, as its last opening described it; the snapshot
// follows the saves of its file when the file is watched.
export interface PilotDashboard {
  readonly id: string;
  readonly title: string;
  readonly subtitle: string;
  // '' for a dashboard made without a file.
  readonly file_path: string;
  readonly source_kind: string;
  readonly source_label: string;
  readonly sources: readonly string[];
  readonly refresh_mode: string;
  readonly source_bindings: readonly PilotDashboardSourceBinding[];
  readonly callouts: readonly PilotDashboardCallout[];
  readonly snapshot: DashboardSnapshot;
  // The snapshot the current one replaced, so the table can mark what changed.
  readonly previous?: DashboardSnapshot;
}

export interface LocalFilesState {
  // The inventory on screen: the preview's until the program answers, then the program's.
  readonly inventory?: InventorySnapshot;
  readonly fromPreview: boolean;
  // The program has answered the first inventory read (or it failed).
  readonly loaded: boolean;
  // The usual work folders, offered while nothing is granted.
  readonly defaults: readonly string[];
  readonly scanning: boolean;
  // The newest progress record of the scan under way.
  readonly progress?: ScanProgress;
  readonly lastScan?: FoldersPreview['scan'];
  // The last failure or outcome worth a sentence; '' when there is none.
  readonly notice: string;
  readonly noticeIsError: boolean;
  // What is being done right now ('' when nothing): an action name or a path.
  readonly working: string;
  readonly pinned: readonly string[];
  readonly selected: string;
  readonly snapshots: Readonly<Record<string, DashboardSnapshot>>;
  // The snapshot each one replaced, so the table can mark what changed.
  readonly previous: Readonly<Record<string, DashboardSnapshot>>;
  // The newest watch failure of a pinned file, as a sentence; cleared by its next update.
  readonly watchErrors: Readonly<Record<string, string>>;
  // The pilot's dashboards received since the program started (or the person last changed),
  // newest first.
  readonly pilotDashboards: readonly PilotDashboard[];
  // The pilot dashboard on screen in place of the selected pin; '' when a pin is shown.
  readonly selectedPilot: string;
  // The granted folders are being read into the search index (after a scan, until the
  // program says the run ended).
  readonly indexing: boolean;
  // How far the run under way is, once the program has said (undefined before and after).
  readonly indexProgress?: IndexProgressEvent;
  // The report of the last finished index run of the folders.
  readonly indexReport?: IndexReport;
  // Moves on with every change of what search can find (an index write, a new inventory), so a
  // screen showing an answer asks again.
  readonly indexChanges: number;
}

// What could not be read in the last index run: how many, the reasons as counted phrases
// ("2 damaged mails", "1 scanned PDF without a text layer"), and each file with its reason in a
// sentence (the program's own text kept aside for the curious).
export interface Unreadable {
  count: number;
  reasons: string[];
  files: Array<{ name: string; why: string; detail: string }>;
}

export function unreadableOf(r: IndexReport | undefined): Unreadable {
  const out: Unreadable = { count: 0, reasons: [], files: [] };
  if (!r) return out;
  const ocr = r.needs_ocr;
  const errors = r.errors ?? [];
  const texts: string[] = [];
  for (const e of errors) {
    const i = e.indexOf(': ');
    const name = i > 0 ? e.slice(0, i) : e;
    const detail = i > 0 ? e.slice(i + 2) : '';
    texts.push(detail);
    out.files.push({ name, why: plainReason(detail), detail });
  }
  if (ocr > 0) out.reasons.push(plural(ocr, 'scanned PDF without a text layer', 'scanned PDFs without a text layer'));
  out.reasons.push(...reasonPhrases(texts));
  out.count = ocr + errors.length;
  return out;
}

// The documents, mail files and spreadsheets search can find: the files of a kind it reads,
// less those the last run could not read (matched by name, as the run names them).
export interface SearchableCounts {
  documents: number;
  mail: number;
  sheets: number;
}

export function searchableCounts(files: readonly InventoryFile[], r: IndexReport | undefined): SearchableCounts {
  const failed = new Map<string, number>();
  for (const e of r?.errors ?? []) {
    const i = e.indexOf(': ');
    const name = i > 0 ? e.slice(0, i) : e;
    // A message lost from a mailbox leaves the mailbox searchable.
    if (/^message \d+:/.test(e.slice(i + 2))) continue;
    failed.set(name, (failed.get(name) ?? 0) + 1);
  }
  const out: SearchableCounts = { documents: 0, mail: 0, sheets: 0 };
  for (const f of files) {
    if (!isSearched(f)) continue;
    const left = failed.get(f.name) ?? 0;
    if (left > 0) {
      failed.set(f.name, left - 1);
      continue;
    }
    if (f.is_spreadsheet) out.sheets += 1;
    else if (isMail(f)) out.mail += 1;
    else out.documents += 1;
  }
  // Scanned PDFs hold no text search can find.
  out.documents = Math.max(0, out.documents - (r?.needs_ocr ?? 0));
  return out;
}

export type LocalFilesListener = (state: LocalFilesState) => void;

// The calls this store makes.
export type LocalFSCalls = Pick<
  Api,
  | 'LoadLocalPreview'
  | 'SaveLocalPreview'
  | 'LocalFSGetInventory'
  | 'LocalFSDefaultRoots'
  | 'LocalFSSelectFolder'
  | 'LocalFSStartScan'
  | 'LocalFSAutoScan'
  | 'LocalFSCancelScan'
  | 'LocalFSMutateData'
  | 'LocalFSReset'
  | 'LocalFSListWatched'
  | 'LocalFSWatchFile'
  | 'LocalFSUnwatchFile'
  | 'LocalFSGetSnapshot'
  | 'LocalFSOpenFile'
  | 'LocalFSSearch'
>;

const initial: LocalFilesState = {
  fromPreview: false,
  loaded: false,
  defaults: [],
  scanning: false,
  notice: '',
  noticeIsError: false,
  working: '',
  pinned: [],
  selected: '',
  snapshots: {},
  previous: {},
  watchErrors: {},
  pilotDashboards: [],
  selectedPilot: '',
  indexing: false,
  indexChanges: 0,
};

function isSnapshot(v: unknown): v is DashboardSnapshot {
  return v !== null && typeof v === 'object' && typeof (v as DashboardSnapshot).file_path === 'string';
}

function isUpdate(v: unknown): v is UpdateEvent {
  return v !== null && typeof v === 'object' && typeof (v as UpdateEvent).file_path === 'string';
}

function list<T>(v: T[] | null | undefined): T[] {
  return Array.isArray(v) ? v : [];
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The opening of a pilot dashboard as the store keeps it; undefined when the payload is not one.
export function readOpenDashboard(p: OpenDashboardEvent | null): PilotDashboard | undefined {
  if (!isRecord(p) || text(p.id) === '' || !isSnapshot(p.snapshot)) return undefined;
  const bindings = list(p.source_bindings).filter((b) => isRecord(b) && text(b.label) !== '');
  const callouts = list(p.callouts).filter((c) => isRecord(c) && (text(c.title) !== '' || text(c.body) !== ''));
  return {
    id: p.id,
    title: text(p.title),
    subtitle: text(p.subtitle),
    file_path: text(p.file_path),
    source_kind: text(p.source_kind),
    source_label: text(p.source_label),
    sources: list(p.sources).filter((x) => typeof x === 'string' && x.trim() !== ''),
    refresh_mode: text(p.refresh_mode),
    source_bindings: bindings.map((b) => ({ ...b, kind: text(b.kind) })),
    callouts: callouts.map((c) => ({ ...c, id: text(c.id), title: text(c.title), body: text(c.body), tone: text(c.tone) })),
    snapshot: p.snapshot,
  };
}

// Whether a pilot dashboard follows the saves of its file: the file is one of the pins (every
// pin is a file the program watches) or the pilot said it reads the file on every save.
export function followsSaves(d: PilotDashboard, pinned: readonly string[]): boolean {
  return d.file_path !== '' && (d.refresh_mode === 'deterministic_local' || pinned.includes(d.file_path));
}

export class LocalFilesStore {
  private current: LocalFilesState = initial;
  private readonly listeners = new Set<LocalFilesListener>();
  private following = false;
  private scanSeq = 0;
  private saving: Promise<void> = Promise.resolve();
  private pendingSave?: string;
  // Counts sign-outs: an answer to a call made before one is dropped, and a preview save asked
  // for before one is never written (it would put the erased folder list back on disk).
  private era = 0;
  private isSignedIn = false;
  // Counts loads: only the newest one's saved pins are the person's. Until it has merged them
  // into the pins on screen no preview is written, since a save then (an inventory event, a
  // scan) would write the pins away before they are read back.
  private loads = 0;
  private restored = false;
  private saveWanted = false;
  // Paths pinned only because an update of theirs arrived; the pilot's dashboard of a file it
  // could not watch sends one too, and its opening takes such a pin away again.
  private readonly unconfirmed = new Set<string>();
  private readonly openers = new Set<(id: string) => void>();

  constructor(
    private readonly api: LocalFSCalls,
    private readonly transport: Transport,
  ) {
    onEvent(transport, 'localfs:open-dashboard', (p) => this.adoptOpened(p));
  }

  get state(): LocalFilesState {
    return this.current;
  }

  subscribe(listener: LocalFilesListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    if (!this.following) this.follow();
    return () => {
      this.listeners.delete(listener);
    };
  }

  // The listener hears the id of every pilot dashboard the program asks to open.
  onOpenDashboard(listener: (id: string) => void): () => void {
    this.openers.add(listener);
    return () => {
      this.openers.delete(listener);
    };
  }

  private follow(): void {
    this.following = true;
    // The payloads are typed by the contract, and still checked: a malformed one is dropped.
    onEvent(this.transport, 'localfs:scan-progress', (p) => this.onProgress(p));
    onEvent(this.transport, 'localfs:inventory-changed', (p) => {
      if (isInventory(p)) {
        this.adoptInventory(p);
        this.publish({ ...this.current, indexChanges: this.current.indexChanges + 1 });
      }
    });
    onEvent(this.transport, 'localsearch:indexed', (p) => this.onIndexed(p));
    onEvent(this.transport, 'localsearch:index-progress', (p) => this.onIndexProgress(p));
    onEvent(this.transport, 'localfs:dashboard-updated', (p) => this.onUpdate(p, false));
    onEvent(this.transport, 'localfs:watch-error', (p) => this.onUpdate(p, true));
    void this.load();
  }

  // The preview first (shown at once), then the program's inventory and pins; the files pinned
  // before a restart are pinned again.
  async load(): Promise<void> {
    const era = this.era;
    const mine = ++this.loads;
    this.restored = false;
    const preview = this.api.LoadLocalPreview().then(
      (all) => decodePreview(all?.folders),
      () => decodePreview(undefined),
    );
    const inventory = this.api.LocalFSGetInventory();
    const saved = await preview;
    if (era !== this.era) return;
    if (!this.current.loaded || this.current.inventory === undefined) {
      this.publish({
        ...this.current,
        inventory: saved.inventory ?? this.current.inventory,
        fromPreview: saved.inventory !== undefined,
        lastScan: saved.scan ?? this.current.lastScan,
      });
    }
    try {
      const inv = await inventory;
      if (era !== this.era) return;
      this.adoptInventory(inv, false);
    } catch (err) {
      if (era !== this.era) return;
      this.publish({ ...this.current, loaded: true, notice: localfsSentence(err), noticeIsError: true });
    }
    await this.readDefaults();
    if (era !== this.era) return;
    await this.repin(saved.pinned, () => {
      if (mine !== this.loads || era !== this.era) return;
      this.restored = true;
      if (this.saveWanted) this.savePreview();
    });
  }

  private async readDefaults(): Promise<void> {
    if ((this.current.inventory?.roots.length ?? 0) > 0) return;
    try {
      this.publish({ ...this.current, defaults: list(await this.api.LocalFSDefaultRoots()) });
    } catch {
      this.publish({ ...this.current, defaults: [] });
    }
  }

  // `merged` is called once the saved pins are among those on screen, before they are watched.
  private async repin(saved: readonly string[], merged: () => void): Promise<void> {
    let watched: string[] = [];
    try {
      watched = list(await this.api.LocalFSListWatched());
    } catch {
      watched = [];
    }
    for (const path of watched) this.unconfirmed.delete(path);
    const pinned = [...watched];
    for (const path of [...this.current.pinned, ...saved]) if (!pinned.includes(path)) pinned.push(path);
    this.publish({ ...this.current, pinned, selected: this.current.selected || pinned[0] || '' });
    merged();
    for (const path of saved) {
      if (watched.includes(path)) continue;
      await this.watch(path, false);
    }
    if (this.current.selected) await this.readSnapshot(this.current.selected);
  }

  private adoptInventory(inv: InventorySnapshot, save = true, era = this.era): void {
    if (era !== this.era) return;
    this.publish({ ...this.current, inventory: inv, fromPreview: false, loaded: true });
    if (save) this.savePreview();
  }

  async refreshInventory(): Promise<void> {
    const era = this.era;
    try {
      this.adoptInventory(await this.api.LocalFSGetInventory(), true, era);
    } catch (err) {
      this.fail(err);
    }
    await this.readDefaults();
  }

  // One save at a time, the newest text winning: texts asked for while a save runs collapse
  // into one, so a burst of inventory events writes the file once more, not once each. A refusal
  // (no one signed in) only means the next start shows nothing before the program answers.
  private savePreview(): void {
    if (!this.current.loaded || this.current.fromPreview) return;
    if (!this.restored) {
      this.saveWanted = true;
      return;
    }
    this.saveWanted = false;
    const queued = this.pendingSave !== undefined;
    this.pendingSave = encodePreview({
      inventory: this.current.inventory,
      scan: this.current.lastScan,
      pinned: [...this.current.pinned],
    });
    if (queued) return;
    const era = this.era;
    this.saving = this.saving.then(async () => {
      const text = this.pendingSave;
      this.pendingSave = undefined;
      if (text === undefined || era !== this.era) return;
      try {
        await this.api.SaveLocalPreview('folders', text);
      } catch {
        // kept in memory only
      }
    });
  }

  // Settles when every save asked for so far has.
  saved(): Promise<void> {
    return this.saving;
  }

  // Signing out erases the local data: nothing of it stays on screen, and no late answer or
  // pending save brings it back. The next sign-in reads everything again.
  signedOut(): void {
    this.isSignedIn = false;
    this.era++;
    this.scanSeq++;
    this.pendingSave = undefined;
    this.restored = false;
    this.saveWanted = false;
    this.unconfirmed.clear();
    this.publish({ ...initial, loaded: this.following });
  }

  // Another person's session: the last one's dashboards from chat are not theirs.
  identityChanged(): void {
    if (this.current.pilotDashboards.length === 0 && this.current.selectedPilot === '') return;
    this.publish({ ...this.current, pilotDashboards: [], selectedPilot: '' });
  }

  signedIn(): void {
    this.isSignedIn = true;
    if (this.following) void this.load();
  }

  // The program reads granted folders into search only for a signed-in person.
  setSignedIn(now: boolean): void {
    this.isSignedIn = now;
  }

  private onIndexed(p: IndexedEvent | null): void {
    if (p === null || typeof p !== 'object') return;
    const run = p.report !== undefined;
    this.publish({
      ...this.current,
      indexing: run ? false : this.current.indexing,
      indexProgress: run ? undefined : this.current.indexProgress,
      indexReport: run ? p.report : this.current.indexReport,
      indexChanges: this.current.indexChanges + 1,
    });
  }

  // A run's progress also says a run is under way, should the page have missed its start.
  private onIndexProgress(e: IndexProgressEvent | null): void {
    if (e === null || typeof e !== 'object') return;
    if (typeof e.files_done !== 'number' || typeof e.files_found !== 'number') return;
    this.publish({ ...this.current, indexing: true, indexProgress: e });
  }

  private onProgress(p: ScanProgress | null): void {
    if (!this.current.scanning || p === null || typeof p !== 'object') return;
    this.publish({ ...this.current, progress: p });
  }

  private onUpdate(p: UpdateEvent | null, failed: boolean): void {
    if (!isUpdate(p)) return;
    const path = p.file_path;
    // A dashboard the pilot made without a file has no path to follow; its opening brings its
    // content.
    if (path === '') return;
    const fresh = isSnapshot(p.snapshot) ? p.snapshot : undefined;
    const snapshots = { ...this.current.snapshots };
    const previous = { ...this.current.previous };
    const old = snapshots[path];
    if (fresh && (fresh.version > 0 || !old)) {
      if (old && old.version !== fresh.version) previous[path] = old;
      snapshots[path] = fresh;
    }
    const watchErrors = { ...this.current.watchErrors };
    if (failed) watchErrors[path] = localfsSentence(p.error ?? 'The file could not be read.');
    else delete watchErrors[path];
    let pilotDashboards = this.current.pilotDashboards;
    const ofPilot = pilotDashboards.filter((d) => d.file_path === path);
    if (fresh && fresh.version > 0 && ofPilot.length > 0) {
      pilotDashboards = pilotDashboards.map((d) =>
        d.file_path !== path
          ? d
          : { ...d, snapshot: fresh, previous: d.snapshot.version !== fresh.version ? d.snapshot : d.previous },
      );
    }
    let pinned = this.current.pinned;
    // The file of a pilot dashboard that does not follow its saves is no pin.
    if (!pinned.includes(path) && (ofPilot.length === 0 || ofPilot.some((d) => followsSaves(d, pinned)))) {
      pinned = [...pinned, path];
      this.unconfirmed.add(path);
    }
    this.publish({
      ...this.current,
      snapshots,
      previous,
      watchErrors,
      pinned,
      pilotDashboards,
      selected: this.current.selected || (pinned.includes(path) ? path : ''),
    });
  }

  // The pilot made or edited a dashboard: it goes to the top of the list (an edit replaces its
  // entry) and is shown.
  private adoptOpened(p: OpenDashboardEvent | null): void {
    const d = readOpenDashboard(p);
    if (!d) return;
    const old = this.current.pilotDashboards.find((x) => x.id === d.id);
    const before = old && old.snapshot.version !== d.snapshot.version ? old.snapshot : old?.previous;
    const entry: PilotDashboard = before ? { ...d, previous: before } : d;
    let { pinned, snapshots, previous, watchErrors, selected } = this.current;
    const path = d.file_path;
    if (path !== '' && this.unconfirmed.has(path)) {
      this.unconfirmed.delete(path);
      // Its update pinned a file the program does not watch.
      if (d.refresh_mode !== 'deterministic_local') {
        pinned = pinned.filter((x) => x !== path);
        const drop = <T,>(m: Readonly<Record<string, T>>) => Object.fromEntries(Object.entries(m).filter(([k]) => k !== path));
        snapshots = drop(snapshots);
        previous = drop(previous);
        watchErrors = drop(watchErrors);
        if (selected === path) selected = pinned[0] ?? '';
      }
    }
    this.publish({
      ...this.current,
      pinned,
      snapshots,
      previous,
      watchErrors,
      selected,
      pilotDashboards: [entry, ...this.current.pilotDashboards.filter((x) => x.id !== d.id)],
      selectedPilot: d.id,
    });
    for (const listener of [...this.openers]) listener(d.id);
  }

  selectPilot(id: string): void {
    this.publish({ ...this.current, selectedPilot: id });
  }

  private fail(err: unknown): void {
    this.publish({ ...this.current, notice: localfsSentence(err), noticeIsError: true, working: '' });
  }

  dismissNotice(): void {
    this.publish({ ...this.current, notice: '', noticeIsError: false });
  }

  // "Add folder…": the folder picker, then a scan that includes the choice.
  async addFolder(): Promise<void> {
    let folder: string;
    try {
      folder = await this.api.LocalFSSelectFolder();
    } catch (err) {
      this.fail(err);
      return;
    }
    if (!folder) return;
    await this.scan(() => this.api.LocalFSStartScan([folder], defaultScanOptions));
  }

  scanDefaults(): Promise<void> {
    return this.scan(() => this.api.LocalFSAutoScan(defaultScanOptions), true);
  }

  rescan(root: string): Promise<void> {
    return this.scan(() => this.api.LocalFSStartScan([root], defaultScanOptions));
  }

  async cancelScan(): Promise<void> {
    try {
      await this.api.LocalFSCancelScan();
    } catch (err) {
      this.fail(err);
    }
  }

  // A newer scan cancels the one before it in the program; only the newest one's outcome is
  // shown, so the first one's cancellation does not end the progress of the second.
  private async scan(start: () => Promise<ScanResult>, auto = false): Promise<void> {
    const seq = ++this.scanSeq;
    this.publish({ ...this.current, scanning: true, progress: undefined, notice: '', noticeIsError: false });
    let result: ScanResult;
    try {
      result = await start();
    } catch (err) {
      if (seq !== this.scanSeq) return;
      const stopped = isCancelled(err);
      this.publish({
        ...this.current,
        scanning: false,
        progress: undefined,
        notice: stopped ? SCAN_STOPPED : localfsSentence(err),
        noticeIsError: !stopped,
      });
      await this.refreshInventory();
      return;
    }
    if (seq !== this.scanSeq) return;
    const found = list(result.roots).length > 0;
    this.publish({
      ...this.current,
      indexing: (found && this.isSignedIn) || this.current.indexing,
      scanning: false,
      progress: undefined,
      notice: auto && !found ? NO_DEFAULT_FOLDERS : '',
      noticeIsError: false,
      lastScan: found
        ? {
            scan_id: result.scan_id,
            completed_at: result.completed_at,
            total_files: result.total_files,
            suggestions: list(result.suggestions),
            clusters: list(result.clusters),
          }
        : this.current.lastScan,
    });
    await this.refreshInventory();
  }

  async mutate(action: MutationAction, paths: string[] = []): Promise<void> {
    this.publish({ ...this.current, working: paths[0] ?? action, notice: '', noticeIsError: false });
    try {
      const inv = await this.api.LocalFSMutateData(paths.length > 0 ? { action, paths } : { action });
      this.adoptInventory(inv);
      this.publish({ ...this.current, working: '' });
    } catch (err) {
      this.fail(err);
      return;
    }
    // Pausing, excluding and disconnecting stop live watching of what they cover.
    if (action === 'pause' || action === 'exclude' || action === 'disconnect_root') await this.syncPinned();
    await this.readDefaults();
  }

  private async syncPinned(): Promise<void> {
    let watched: string[];
    try {
      watched = list(await this.api.LocalFSListWatched());
    } catch {
      return;
    }
    const pinned = this.current.pinned.filter((p) => watched.includes(p));
    for (const p of watched) if (!pinned.includes(p)) pinned.push(p);
    for (const p of watched) this.unconfirmed.delete(p);
    this.setPinned(pinned);
  }

  private setPinned(pinned: string[]): void {
    const snapshots: Record<string, DashboardSnapshot> = {};
    const previous: Record<string, DashboardSnapshot> = {};
    const watchErrors: Record<string, string> = {};
    for (const p of pinned) {
      if (this.current.snapshots[p]) snapshots[p] = this.current.snapshots[p];
      if (this.current.previous[p]) previous[p] = this.current.previous[p];
      if (this.current.watchErrors[p]) watchErrors[p] = this.current.watchErrors[p];
    }
    const selected = pinned.includes(this.current.selected) ? this.current.selected : (pinned[0] ?? '');
    for (const p of [...this.unconfirmed]) if (!pinned.includes(p)) this.unconfirmed.delete(p);
    this.publish({ ...this.current, pinned, snapshots, previous, watchErrors, selected });
    this.savePreview();
  }

  async reset(): Promise<void> {
    this.publish({ ...this.current, working: 'reset', notice: '', noticeIsError: false });
    try {
      await this.api.LocalFSReset();
    } catch (err) {
      this.fail(err);
      return;
    }
    this.unconfirmed.clear();
    // The program's reset forgets the pilot's dashboards too.
    this.publish({
      ...this.current, working: '', lastScan: undefined, pinned: [], snapshots: {}, previous: {}, watchErrors: {}, selected: '',
      pilotDashboards: [], selectedPilot: '',
    });
    await this.refreshInventory();
  }

  // Pins a spreadsheet: its first snapshot, then live updates by event.
  pin(path: string): Promise<boolean> {
    return this.watch(path, true);
  }

  private async watch(path: string, select: boolean): Promise<boolean> {
    this.publish({ ...this.current, working: path });
    try {
      const snap = await this.api.LocalFSWatchFile(path);
      const key = isSnapshot(snap) && snap.file_path ? snap.file_path : path;
      const pinned = this.current.pinned.filter((p) => p !== path && p !== key);
      pinned.push(key);
      this.unconfirmed.delete(key);
      const watchErrors = { ...this.current.watchErrors };
      delete watchErrors[path];
      delete watchErrors[key];
      this.publish({
        ...this.current,
        working: '',
        pinned,
        watchErrors,
        snapshots: { ...this.current.snapshots, [key]: snap },
        selected: select || !this.current.selected ? key : this.current.selected,
        selectedPilot: select ? '' : this.current.selectedPilot,
      });
      this.savePreview();
      return true;
    } catch (err) {
      if (select) this.fail(err);
      else {
        this.publish({
          ...this.current,
          working: '',
          watchErrors: { ...this.current.watchErrors, [path]: localfsSentence(err) },
        });
      }
      return false;
    }
  }

  async unpin(path: string): Promise<void> {
    try {
      await this.api.LocalFSUnwatchFile(path);
    } catch (err) {
      this.fail(err);
      return;
    }
    // A pilot dashboard of that file keeps what it shows, and no longer follows its saves.
    const pilotDashboards = this.current.pilotDashboards.map((d) =>
      d.file_path === path && d.refresh_mode === 'deterministic_local' ? { ...d, refresh_mode: 'snapshot' } : d,
    );
    this.publish({ ...this.current, pilotDashboards });
    this.setPinned(this.current.pinned.filter((p) => p !== path));
  }

  async select(path: string): Promise<void> {
    this.publish({ ...this.current, selected: path, selectedPilot: '' });
    await this.readSnapshot(path);
  }

  private async readSnapshot(path: string): Promise<void> {
    if (this.current.snapshots[path]) return;
    try {
      const snap = await this.api.LocalFSGetSnapshot(path);
      this.publish({ ...this.current, snapshots: { ...this.current.snapshots, [path]: snap } });
    } catch (err) {
      this.publish({ ...this.current, watchErrors: { ...this.current.watchErrors, [path]: localfsSentence(err) } });
    }
  }

  async searchFiles(query: string, limit: number): Promise<FileEntry[]> {
    return list(await this.api.LocalFSSearch(query, limit));
  }

  async open(path: string): Promise<void> {
    try {
      await this.api.LocalFSOpenFile(path);
    } catch (err) {
      this.fail(err);
    }
  }

  private publish(next: LocalFilesState): void {
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}


