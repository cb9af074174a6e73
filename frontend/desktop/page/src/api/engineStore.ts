// The local engine's discovery as the screens see it: the latest brief (read once, then every
// "localfs:engine-ready"), the progress of the run this page follows ("localfs:engine-progress"
// of that run only), and whether that run has gone quiet. The Discovery screen and the tour read
// it; it follows the program only while someone listens.

import { onEvent, type Api } from './api';
import { errorText, type Transport } from './bridge';
import type { DiscoveryBrief, EngineProgress, WorkProposal } from './contract.gen';
import { localfsSentence, realTimers, type Timers } from './localfs';
import { FollowedStore } from './followedStore';

export type {
  CompanyHarness,
  DiscoveryBrief,
  EngineProgress,
  ExtractedSignal,
  InboxApprovalItem,
  JobProfile,
  MendableWorkflowSpec,
  OpenSlot,
  Receipt,
  TeamRoleHint,
  WorkProposal,
} from './contract.gen';

// A run that sends nothing for this long is shown as stalled, so the user can start it again.
export const STALL_MS = 60_000;
export const PAIN_GOAL_LIMIT = 240;

export interface EngineSnapshot {
  // The latest brief the program holds; undefined until read, an empty run_id before any run.
  readonly brief?: DiscoveryBrief;
  // The last report of the run followed; undefined when none is followed.
  readonly progress?: EngineProgress;
  // True from a start until that run is ready.
  readonly running: boolean;
  // The followed run sent nothing for STALL_MS.
  readonly stalled: boolean;
  readonly error: string;
}

export type EngineListener = (snapshot: EngineSnapshot) => void;

// The program's refusals begin with a fixed text; the sentence says what the user can do.
const sentences: Array<[RegExp, string]> = [
  [/^LocalFS(StartEngineDiscovery|GetDiscoveryBrief|FeedBrowserSignals) failed unexpectedly/,
    'Discovery stopped unexpectedly. The problem was reported; try again.'],
  [/^argument 1 must be/, 'Discovery could not read what was asked of it. Reload and try again.'],
];

export function engineSentence(err: unknown): string {
  const text = errorText(err);
  for (const [pattern, sentence] of sentences) {
    if (pattern.test(text)) return sentence;
  }
  return localfsSentence(err);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function isEngineProgress(v: unknown): v is EngineProgress {
  return isObject(v) && typeof v.run_id === 'string' && typeof v.stage === 'string' &&
    typeof v.detail === 'string' && typeof v.files_scanned === 'number' && typeof v.done === 'boolean';
}

export function isDiscoveryBrief(v: unknown): v is DiscoveryBrief {
  return isObject(v) && typeof v.run_id === 'string' && isObject(v.profile) &&
    Array.isArray(v.proposals) && isObject(v.scan);
}

export const INVALID_ENGINE_ANSWER = 'Discovery sent something Tessaron cannot show. Reload and try again.';

// The brief's proposals in the three groups the screen shows, each in the brief's order.
export function groupProposals(proposals: readonly WorkProposal[]) {
  return {
    recurring: proposals.filter((p) => p.kind === 'recurring_task'),
    dashboards: proposals.filter((p) => p.kind === 'live_dashboard'),
    replies: proposals.filter((p) => p.kind === 'reply_watch'),
  };
}

export class EngineStore extends FollowedStore<EngineSnapshot> {
  private stallTimer: unknown;
  // The run this page started or follows; reports of any other run are not its business.
  private runId = '';
  // The goal typed on the Discovery screen and not yet run, kept while another screen is shown;
  // a sign-out forgets it with everything else of the person.
  draftGoal = '';

  constructor(
    private readonly api: Api,
    private readonly transport: Transport,
    private readonly timers: Timers = realTimers,
  ) {
    super({ running: false, stalled: false, error: '' });
  }

  protected follow(): () => void {
    const offProgress = onEvent(this.transport, 'localfs:engine-progress', (p) => this.onProgress(p));
    const offReady = onEvent(this.transport, 'localfs:engine-ready', (b) => this.onReady(b));
    void this.refresh();
    return () => {
      offProgress();
      offReady();
    };
  }

  protected override stopped(): void {
    this.clearStall();
  }

  // Reads the latest brief again. Never rejects: a failure is kept in the error.
  async refresh(): Promise<void> {
    try {
      const brief = await this.api.LocalFSGetDiscoveryBrief();
      if (!isDiscoveryBrief(brief)) throw new Error(INVALID_ENGINE_ANSWER);
      // A brief of the followed run may have arrived by event meanwhile; keep the newer.
      if (this.current.running && brief.run_id !== this.runId) {
        this.publish({ ...this.current, error: '' });
        return;
      }
      this.publish({ ...this.current, brief, error: '' });
    } catch (err) {
      this.publish({ ...this.current, error: engineSentence(err) });
    }
  }

  // Starts a run with the user's goal (trimmed, at most PAIN_GOAL_LIMIT characters) and follows
  // it. Never rejects.
  async start(painGoal: string): Promise<void> {
    const goal = [...painGoal.trim()].slice(0, PAIN_GOAL_LIMIT).join('');
    this.runId = '';
    this.publish({ ...this.current, running: true, stalled: false, progress: undefined, error: '' });
    try {
      const report = await this.api.LocalFSStartEngineDiscovery({ user_pain_goal: goal });
      if (!isEngineProgress(report)) throw new Error(INVALID_ENGINE_ANSWER);
      this.runId = report.run_id;
      // The start report also comes as an event, possibly first; a later report of the run wins.
      const seen = this.current.progress;
      const progress = seen && seen.run_id === report.run_id ? seen : report;
      this.publish({ ...this.current, progress, running: !progress.done });
      this.armStall();
    } catch (err) {
      this.publish({ ...this.current, running: false, error: engineSentence(err) });
    }
  }

  private onProgress(payload: unknown): void {
    if (!isEngineProgress(payload)) return;
    // Before the start answers, the run's own start report may arrive: take it as the run's.
    if (this.runId === '' && this.current.running && !this.current.progress) this.runId = payload.run_id;
    if (payload.run_id !== this.runId) return;
    this.publish({ ...this.current, progress: payload, running: !payload.done, stalled: false });
    if (payload.done) this.clearStall();
    else this.armStall();
  }

  private onReady(payload: unknown): void {
    if (!isDiscoveryBrief(payload)) return;
    const mine = payload.run_id === this.runId;
    // A brief of another run (one started elsewhere) is still the latest; it does not end ours.
    if (this.current.running && !mine) return;
    this.publish({ ...this.current, brief: payload, running: mine ? false : this.current.running });
    if (mine) this.clearStall();
  }

  private armStall(): void {
    this.clearStall();
    this.stallTimer = this.timers.set(() => {
      this.stallTimer = undefined;
      if (this.current.running) this.publish({ ...this.current, stalled: true });
    }, STALL_MS);
  }

  private clearStall(): void {
    if (this.stallTimer !== undefined) this.timers.clear(this.stallTimer);
    this.stallTimer = undefined;
  }
}
