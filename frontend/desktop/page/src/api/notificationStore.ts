// The live updates and the notification centre's state. Each signed-in identity (subject,
// organisation, tenant) gets a fresh epoch, a random UUID, and the live updates are started under
// it; the program tags every state and event with the epoch, so anything of an earlier identity
// is recognised and dropped here. Starts and stops are sent one after another, never overlapping.

import { onEvent, type Api } from './api';
import { accountKey, SIGNED_OUT_ACCOUNT } from './auth';
import type { AuthStore } from './authStore';
import { errorText, type Transport } from './bridge';
import type { CallLayer } from './callLayer';
import { realtimeInvalidation } from './callLayer';
import type { NotificationRecord, NotificationState, NotificationTarget, RealtimeState } from './contract.gen';

// What the connection line shows: "" until a state of this epoch arrives.
export type ConnectionStatus = '' | 'connecting' | 'live' | 'reconnecting' | 'disabled' | 'access_lost';

export interface NotificationSnapshot {
  epoch: string;
  connection: ConnectionStatus;
  count: number;
  // Unread notifications and access notices, newest first.
  entries: CentreEntry[];
  // The sentence of the last failed action; '' when none.
  error: string;
  // A notification the user opened from the desktop, until a screen has taken it.
  opened?: NotificationTarget;
}

// One line of the centre: a notification, or an access notice of a shared view ("access:" id).
export interface CentreEntry {
  id: string;
  title: string;
  body: string;
  service: string;
  action: string;
  sourceId: string;
  runId: string;
  documentId: string;
  createdAt: number; // seconds; 0 when unknown (access notices carry no time)
  access: boolean;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function newEpoch(): string {
  return crypto.randomUUID();
}

function entryOf(n: NotificationRecord): CentreEntry {
  return {
    id: n.id ?? '',
    title: n.title ?? '',
    body: n.body ?? '',
    service: n.service ?? '',
    action: n.action ?? '',
    sourceId: n.source_id ?? '',
    runId: n.run_id ?? '',
    documentId: '',
    createdAt: n.created_at?.seconds ?? 0,
    access: false,
  };
}

// The centre's list: notifications newest first, then access notices in the order the views
// service gave them (newest first there too; they carry no time of their own).
export function centreEntries(state: NotificationState): CentreEntry[] {
  const items = (state.items ?? []).filter((n) => n.id).map(entryOf);
  items.sort((a, b) => b.createdAt - a.createdAt);
  const access = (state.access ?? []).filter((a) => a.id).map((a): CentreEntry => ({
    id: `access:${a.id}`,
    title: a.title ?? '',
    body: a.body ?? '',
    service: 'views',
    action: a.invitation ? 'invitation' : 'access',
    sourceId: a.document_id ?? '',
    runId: '',
    documentId: a.document_id ?? '',
    createdAt: 0,
    access: true,
  }));
  return [...items, ...access];
}

// Where opening an entry or a desktop notification leads, as a fragment of the page's address.
export function targetHash(t: { service: string; action: string; sourceId?: string; source_id?: string; runId?: string; run_id?: string }): string {
  const source = t.sourceId ?? t.source_id ?? '';
  const service = t.service.toLowerCase();
  if (service === 'views' && source) return `#document/${encodeURIComponent(source)}`;
  if (service === 'work' || t.runId || t.run_id) return '#work';
  if (service === 'assistant') return '#pilot';
  if (service === 'memory') return '#memory';
  return '#home';
}

const EMPTY: NotificationSnapshot = { epoch: '', connection: '', count: 0, entries: [], error: '' };

export class NotificationStore {
  private state: NotificationSnapshot = EMPTY;
  private readonly listeners = new Set<(s: NotificationSnapshot) => void>();
  private account = '';
  private epochValue = '';
  private seenInvalidations = new Set<string>();
  // Start and stop calls wait for the one before them.
  private chain: Promise<unknown> = Promise.resolve();
  private lastForeground: [boolean, string, string] = [false, '', ''];

  constructor(
    private readonly api: Api,
    private readonly auth: AuthStore,
    private readonly layer?: CallLayer,
  ) {}

  get snapshot(): NotificationSnapshot {
    return this.state;
  }

  get epoch(): string {
    return this.epochValue;
  }

  subscribe(listener: (s: NotificationSnapshot) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  // The epoch of a signed-in identity, drawn afresh whenever the identity changes; '' signed out.
  epochFor(key: string): string {
    if (key === this.account) return this.epochValue;
    this.account = key;
    this.epochValue = key === SIGNED_OUT_ACCOUNT ? '' : newEpoch();
    this.seenInvalidations = new Set();
    return this.epochValue;
  }

  start(transport: Transport): () => void {
    const offs = [
      onEvent(transport, 'realtime:changed', (s) => this.onRealtime(s)),
      onEvent(transport, 'notifications:changed', (s) => this.onState(s)),
      onEvent(transport, 'notifications:open', () => void this.takeOpen()),
      this.auth.subscribe(({ auth }) => {
        if (!auth) return;
        const was = this.epochValue;
        const epoch = this.epochFor(accountKey(auth));
        if (epoch === was && this.state.epoch === epoch) return;
        this.publish({ ...EMPTY, epoch });
        if (epoch) {
          this.serial(() => this.api.RealtimeStart(epoch)).then(
            () => {
              if (this.lastForeground[1]) this.sendForeground();
              return this.readState(epoch);
            },
            (e) => this.fail(epoch, e),
          );
          void this.takeOpen();
        }
      }),
    ];
    return () => offs.forEach((off) => off());
  }

  private serial<T>(step: () => Promise<T>): Promise<T> {
    const next = this.chain.then(step, step);
    this.chain = next.catch(() => undefined);
    return next;
  }

  private async readState(epoch: string): Promise<void> {
    try {
      const s = await this.api.GetNotificationState(epoch);
      this.onState(s);
    } catch {
      // The state comes with the next "notifications:changed" instead.
    }
  }

  private onRealtime(s: RealtimeState): void {
    if (!s || s.epoch !== this.epochValue || !this.epochValue) return;
    if (s.status === 'invalidate') {
      // Only version 1 with a UUID id is understood, each id once.
      if (s.version !== 1 || typeof s.id !== 'string' || s.id.length !== 36 || !UUID.test(s.id)) return;
      if (this.seenInvalidations.has(s.id)) return;
      this.seenInvalidations.add(s.id);
      this.layer?.invalidate(realtimeInvalidation(s));
      return;
    }
    const known: ConnectionStatus[] = ['connecting', 'live', 'reconnecting', 'disabled', 'access_lost'];
    if (!known.includes(s.status as ConnectionStatus)) return;
    this.publish({ ...this.state, connection: s.status as ConnectionStatus });
    if (s.status === 'access_lost') {
      void this.serial(() => this.api.RealtimeStop()).catch(() => undefined);
      this.publish({ ...this.state, count: 0, entries: [] });
    }
  }

  private onState(s: NotificationState): void {
    if (!s || s.epoch !== this.epochValue || !this.epochValue) return;
    this.publish({ ...this.state, count: s.count, entries: centreEntries(s) });
  }

  private fail(epoch: string, e: unknown): void {
    if (epoch === this.epochValue) this.publish({ ...this.state, error: errorText(e) });
  }

  // Opening an entry marks it read; the caller goes to targetHash(entry).
  async open(entry: CentreEntry): Promise<void> {
    await this.markRead([entry.id]);
  }

  async markRead(ids: string[]): Promise<void> {
    const epoch = this.epochValue;
    if (!epoch) return;
    const gone = new Set(ids);
    const entries = this.state.entries.filter((e) => !gone.has(e.id));
    this.publish({ ...this.state, entries, count: Math.max(this.state.count - (this.state.entries.length - entries.length), 0), error: '' });
    try {
      await this.api.MarkNotificationsRead(epoch, ids);
    } catch (e) {
      this.fail(epoch, e);
      await this.readState(epoch);
    }
  }

  async markAllRead(): Promise<void> {
    const epoch = this.epochValue;
    if (!epoch) return;
    try {
      await this.api.MarkAllNotificationsRead(epoch);
      // Access notices stay until they are opened; the program's next state has the exact count.
      const entries = this.state.entries.filter((e) => e.access);
      const marked = this.state.entries.length - entries.length;
      this.publish({ ...this.state, entries, count: Math.max(this.state.count - marked, 0), error: '' });
    } catch (e) {
      this.fail(epoch, e);
    }
  }

  // The user pressed "Sign in again" after access was lost.
  async signInAgain(): Promise<void> {
    // A sign-in draws a fresh epoch even for the same identity: the old one has ended.
    this.account = '';
    try {
      await this.auth.signIn();
    } catch (e) {
      this.fail(this.epochValue, e);
    }
  }

  private async takeOpen(): Promise<void> {
    try {
      const target = await this.api.TakePendingNotificationOpen();
      if (target) this.publish({ ...this.state, opened: target });
    } catch {
      // Nothing pending can be read.
    }
  }

  // A screen showing a conversation or work chat tells the program while it is in front, so its
  // banners are held back; service '' clears it.
  foreground(focused: boolean, service: string, sourceId: string): void {
    this.lastForeground = [focused, service, sourceId];
    if (this.epochValue) this.sendForeground();
  }

  // Stopping the live updates clears the program's copy, so each start hears it again.
  private sendForeground(): void {
    const [focused, service, sourceId] = this.lastForeground;
    void this.api.SetForegroundContext(focused && service !== '', service, sourceId).catch(() => undefined);
  }

  // A screen has gone to the opened notification's target.
  takeOpened(): NotificationTarget | undefined {
    const t = this.state.opened;
    if (t) this.publish({ ...this.state, opened: undefined });
    return t;
  }

  private publish(next: NotificationSnapshot): void {
    this.state = next;
    for (const l of [...this.listeners]) l(next);
  }
}
