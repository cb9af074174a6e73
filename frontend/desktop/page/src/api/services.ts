// What screens are handed: the typed calls and the stores (sign-in state, mode, source freshness, local files, the task invitation), through one context that the
// page's root provides (main.ts) and every screen consumes. Screens never hold the call layer or
// the bridge themselves.

import { createContext } from '@lit/context';

import { bindApi, isOperation, type Api } from './api';
import { AssistantStreams } from './assistant';
import { accountKey, SIGNED_OUT_ACCOUNT } from './auth';
import { AuthStore } from './authStore';
import { BrowserStore } from './browserStore';
import type { Transport } from './bridge';
import { CallLayer } from './callLayer';
import { DashboardAccessStore, DataUploadsStore } from './data';
import { UpdatesStore } from './updatesStore';
import { EngineStore } from './engineStore';
import { ExecutedTasksStore } from './executedTasksStore';
import { IngestStore } from './ingestStore';
import { LocalFilesStore } from './localfsStore';
import { ModeStore } from './modeStore';
import { NotificationStore } from './notificationStore';
import { OnboardingStore } from './onboarding';
import { preloadOnSignIn } from './preload';
import { SiteSyncStore } from './siteSyncStore';
import { TaskInvitationStore } from './taskInvitationStore';
import { ToolRadarStore } from './toolRadarStore';

export interface Services {
  readonly api: Api;
  readonly assistant: AssistantStreams;
  readonly auth: AuthStore;
  readonly browser: BrowserStore;
  readonly engine: EngineStore;
  readonly ingest: IngestStore;
  readonly localFiles: LocalFilesStore;
  readonly mode: ModeStore;
  readonly onboarding: OnboardingStore;
  readonly siteSync: SiteSyncStore;
  readonly executedTasks: ExecutedTasksStore;
  readonly invitations: TaskInvitationStore;
  readonly dataUploads: DataUploadsStore;
  readonly dashboardAccess: DashboardAccessStore;
  readonly notifications: NotificationStore;
  readonly updates: UpdatesStore;
  readonly toolRadar: ToolRadarStore;
}

export const servicesContext = createContext<Services>(Symbol('tessaron-services'));

export interface Program {
  readonly layer: CallLayer;
  readonly services: Services;
  // Follows the program's events and reads the first state; the returned function stops.
  start(): () => void;
  // Settles once the start-up preload for the first state read has (whether or not it asked for
  // anything).
  readonly preloaded: Promise<void>;
}

export function connectProgram(transport: Transport, layer = new CallLayer(transport)): Program {
  const api = bindApi(layer);
  const auth = new AuthStore(api, (key) => layer.setAccount(key));
  const ingest = new IngestStore(api, transport);
  const mode = new ModeStore(api);
  const localFiles = new LocalFilesStore(api, transport);
  const engine = new EngineStore(api, transport);
  const browser = new BrowserStore(api, transport);
  const executedTasks = new ExecutedTasksStore(transport);
  const onboarding = new OnboardingStore(api, auth);
  const siteSync = new SiteSyncStore(api, transport);
  const invitations = new TaskInvitationStore(api, auth);
  const dataUploads = new DataUploadsStore(api, transport);
  const dashboardAccess = new DashboardAccessStore(api, transport);
  const notifications = new NotificationStore(api, auth, layer);
  const updates = new UpdatesStore(api, transport);
  const toolRadar = new ToolRadarStore(api, transport);
  let preloadSettled: () => void = () => {};
  const preloaded = new Promise<void>((resolve) => {
    preloadSettled = resolve;
  });
  return {
    layer,
    services: {
      api,
      auth,
      ingest,
      mode,
      localFiles,
      engine,
      browser,
      executedTasks,
      onboarding,
      siteSync,
      invitations,
      dataUploads,
      dashboardAccess,
      notifications,
      updates,
      toolRadar,
      assistant: new AssistantStreams(transport, () => layer.invalidate({ domains: ['work'] })),
    },
    preloaded,
    start() {
      const stopPreload = preloadOnSignIn(auth, layer, isOperation, preloadSettled,
        (a) => notifications.epochFor(accountKey(a)));
      const stopNotifications = notifications.start(transport);
      const stopAuth = auth.start(transport);
      const stopInvitations = invitations.start(transport);
      // Every local screen shows the signed-in person's data only: a sign-out clears the local
      // files' state, a sign-in reads it again.
      let wasSignedIn: boolean | undefined;
      let lastAccount: string | undefined;
      const stopLocal = auth.subscribe((s) => {
        // A first reading that failed asks for no preload.
        if (!s.auth && s.error !== '') preloadSettled();
        if (!s.auth) return;
        const now = s.auth.signed_in;
        // The pilot's dashboards are the signed-in person's: a sign-out or a switch to another
        // identity forgets them, as the program does.
        const account = accountKey(s.auth);
        if (lastAccount !== undefined && lastAccount !== SIGNED_OUT_ACCOUNT && account !== lastAccount) {
          localFiles.identityChanged();
        }
        lastAccount = account;
        localFiles.setSignedIn(now);
        if (wasSignedIn === true && !now) {
          localFiles.signedOut();
          engine.draftGoal = '';
        }
        if (wasSignedIn === false && now) localFiles.signedIn();
        wasSignedIn = now;
      });
      void mode.refresh();
      return () => {
        stopLocal();
        stopInvitations();
        stopNotifications();
        stopAuth();
        stopPreload();
      };
    },
  };
}
