// Setup after the first sign-in: its steps in order, the structural event each step records,
// and where the signed-in person has got to. The progress is kept in the program's private
// preview file of that identity (collection "work", key "onboarding"), not in the web view: an
// identity without the key has not been through setup, one whose record says finished is not
// shown it again, and erasing the identity's local data starts it over.

import type { Api } from './api';
import { accountKey, type AuthState } from './auth';
import type { AuthStore } from './authStore';
import type { DiscoveryBrief } from './contract.gen';
import { FollowedStore } from './followedStore';

export const ONBOARDING_STEPS = [
  'your_week',
  'privacy_hosting',
  'connect_files',
  'connect_extension',
  'connect_email',
  'connect_meetings',
  'ready_bridge',
  'story_ready',
  'story_awaiting',
  'story_files',
  'story_dashboard',
  'story_quends',
  'complete',
] as const;

export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];
export type InputMode = 'enter_prefill' | 'typed_custom' | 'question' | 'action';
export type HostingChoice = '' | 'tessaron_aws' | 'local_only' | 'byoc_aws';
export type CloudInterest = '' | 'gcp' | 'azure';
export type PersonalizationMode = 'real_personalized' | 'abstention_fallback' | 'practice_example';
export type RoleMode = 'admin' | 'employee';

export const QUESTION_LIMIT_BYTES = 600;
export const MAX_STEP_MS = 3_600_000;

export function isOnboardingStep(v: unknown): v is OnboardingStep {
  return typeof v === 'string' && (ONBOARDING_STEPS as readonly string[]).includes(v);
}

// The question's size as the program measures it: UTF-8 bytes.
export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

// One run of setup is one session: 32 random bytes as 64 lower-case hex digits, linked to
// nothing else about the person.
export function newSessionHash(): string {
  const b = new Uint8Array(32);
  crypto.getRandomValues(b);
  return [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
}

export function roleMode(auth: AuthState | undefined): RoleMode {
  if (!auth) return 'admin';
  const role = auth.organization_role.trim().toLowerCase();
  return auth.operator || role === 'admin' || role === 'owner' ? 'admin' : 'employee';
}

// Whether the steps about the person's own work show their work, explain why they cannot, or
// show nothing of theirs.
export function personalizationMode(brief: DiscoveryBrief | undefined): PersonalizationMode {
  const tour = brief?.tour_personalization;
  if (tour && (tour.inbox || tour.task || tour.spreadsheet || tour.huddle)) return 'real_personalized';
  if (tour?.abstention_reason) return 'abstention_fallback';
  return 'practice_example';
}

export interface TelemetryEvent {
  step: OnboardingStep;
  inputMode: InputMode;
  hostingChoice: HostingChoice;
  cloudInterest: CloudInterest;
  personalization: PersonalizationMode;
  role: RoleMode;
  durationMs: number;
  sessionHash: string;
}

// The event as RecordOnboardingTelemetry takes it: structural values only, never what was
// typed, asked or answered.
export function telemetryJSON(e: TelemetryEvent): string {
  const ms = Number.isFinite(e.durationMs) ? Math.round(e.durationMs) : 0;
  return JSON.stringify({
    step: e.step,
    input_mode: e.inputMode,
    hosting_choice: e.hostingChoice,
    cloud_interest: e.cloudInterest,
    personalization_mode: e.personalization,
    role_mode: e.role,
    duration_ms: Math.min(MAX_STEP_MS, Math.max(0, ms)),
    session_hash: e.sessionHash,
  });
}

export interface OnboardingProgress {
  readonly step: OnboardingStep;
  readonly finished: boolean;
  // What the person said they would like help with (the discovery's pain goal).
  readonly goal: string;
  readonly hosting_choice: HostingChoice;
  readonly cloud_interest: CloudInterest;
  // Where the hosting choice was kept: '' not yet, 'account' in the user's configuration,
  // 'computer' here only.
  readonly hosting_saved: '' | 'account' | 'computer';
}

export const FRESH_PROGRESS: OnboardingProgress = {
  step: 'your_week',
  finished: false,
  goal: '',
  hosting_choice: '',
  cloud_interest: '',
  hosting_saved: '',
};

export interface OnboardingSnapshot {
  // The signed-in identity's progress has been read.
  readonly known: boolean;
  // Setup is on screen: known, not finished, and not put off for this session.
  readonly shown: boolean;
  readonly progress: OnboardingProgress;
}

const pick = <T extends string>(v: unknown, allowed: readonly T[], fallback: T): T =>
  typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;

// A saved record as far as it can be read; undefined for no record at all.
export function decodeProgress(work: Record<string, unknown>): OnboardingProgress | undefined {
  const r = work.onboarding;
  if (r === null || typeof r !== 'object' || Array.isArray(r)) return undefined;
  const o = r as Record<string, unknown>;
  return {
    step: isOnboardingStep(o.step) ? o.step : 'your_week',
    finished: o.finished === true,
    goal: typeof o.goal === 'string' ? o.goal : '',
    hosting_choice: pick(o.hosting_choice, ['tessaron_aws', 'local_only', 'byoc_aws'], ''),
    cloud_interest: pick(o.cloud_interest, ['gcp', 'azure'], ''),
    hosting_saved: pick(o.hosting_saved, ['account', 'computer'], ''),
  };
}

function parseObject(text: unknown): Record<string, unknown> {
  if (typeof text !== 'string') return {};
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const hidden: OnboardingSnapshot = { known: false, shown: false, progress: FRESH_PROGRESS };

export class OnboardingStore extends FollowedStore<OnboardingSnapshot> {
  // The identity whose progress is held, '' for none.
  private account = '';
  private era = 0;
  // The other keys of the identity's "work" preview, written back with every save.
  private work: Record<string, unknown> = {};
  private saving: Promise<void> = Promise.resolve();

  constructor(
    private readonly api: Pick<Api, 'LoadLocalPreview' | 'SaveLocalPreview'>,
    private readonly auth: AuthStore,
  ) {
    super(hidden);
  }

  protected follow(): () => void {
    return this.auth.subscribe((s) => {
      if (!s.auth) return;
      if (!s.auth.signed_in) {
        this.forget();
        return;
      }
      const account = accountKey(s.auth);
      if (account !== this.account) void this.load(account);
    });
  }

  private forget(): void {
    this.account = '';
    this.era++;
    this.work = {};
    this.publish(hidden);
  }

  private async load(account: string): Promise<void> {
    this.forget();
    this.account = account;
    const era = this.era;
    let all: Record<string, unknown> | undefined;
    try {
      const answer: unknown = await this.api.LoadLocalPreview();
      if (answer !== null && typeof answer === 'object' && !Array.isArray(answer)) all = answer as Record<string, unknown>;
    } catch {
      all = undefined;
    }
    if (era !== this.era) return;
    // Without the saved progress setup is not pushed on anyone: it stays reachable from Settings.
    if (!all) {
      this.publish({ known: false, shown: false, progress: FRESH_PROGRESS });
      return;
    }
    this.work = parseObject(all.work);
    const saved = decodeProgress(this.work);
    const progress = saved ?? FRESH_PROGRESS;
    this.publish({ known: true, shown: !progress.finished, progress });
  }

  // Keeps the change and writes it behind the earlier writes. Never rejects.
  update(change: Partial<OnboardingProgress>): Promise<void> {
    const progress = { ...this.current.progress, ...change };
    this.publish({ ...this.current, progress });
    return this.save();
  }

  // Out of sight until the next sign-in or start, or until Settings brings it back.
  later(): void {
    this.publish({ ...this.current, shown: false });
  }

  finish(): Promise<void> {
    const progress = { ...this.current.progress, step: 'complete' as const, finished: true };
    this.publish({ ...this.current, shown: false, progress });
    return this.save();
  }

  // Shows setup again where it was left, or from its first step once it was finished; what was
  // chosen before stays chosen.
  resume(): Promise<void> {
    const was = this.current.progress;
    const progress = was.finished ? { ...was, finished: false, step: FRESH_PROGRESS.step } : was;
    this.publish({ ...this.current, shown: true, progress });
    return was.finished ? this.save() : Promise.resolve();
  }

  private save(): Promise<void> {
    if (this.account === '') return this.saving;
    const era = this.era;
    const text = JSON.stringify({ ...this.work, onboarding: this.current.progress });
    this.saving = this.saving.then(async () => {
      if (era !== this.era) return;
      try {
        await this.api.SaveLocalPreview('work', text);
      } catch {
        // kept for this session only
      }
    });
    return this.saving;
  }
}
