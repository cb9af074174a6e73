// Which calls the page may cache, which it reads fresh, and which are writes. A cached call names
// the domain that realtime invalidation addresses it by.

export type CallKind = 'cached' | 'read' | 'write';
export type Domain = 'views' | 'data' | 'agents' | 'alerts' | 'quends' | 'work';

export interface CallClass {
  kind: CallKind;
  domain?: Domain;
}

interface Selector {
  // How the sub-operation is named: the first argument's `action`, or the first argument itself.
  by: 'action' | 'first';
  cached: readonly string[];
  read: readonly string[];
  domain: Domain;
}

const bySubOperation: Record<string, Selector> = {
  Views: {
    by: 'action',
    cached: ['library', 'home-library'],
    read: ['trash-library', 'get', 'metadata', 'history', 'data', 'preview', 'file-versions',
      'invitations', 'download-original', 'read-content', 'close-content', 'original-status',
      'workbook-status'],
    domain: 'views',
  },
  DataCall: {
    by: 'first',
    cached: ['catalog', 'connections', 'datasets', 'setups'],
    read: ['get-setup', 'query', 'inbound-endpoint'],
    domain: 'data',
  },
  Quends: {
    by: 'first',
    cached: ['ListConversations', 'ListPeople', 'ListSupportCases', 'ListMessages'],
    read: ['ListTyping', 'SetTyping', 'GetConversation', 'ListHuddles', 'ListArtifacts',
      'ListSupportMessages'],
    domain: 'quends',
  },
  // The Browser panel reads its list on every change and every 2 s while it waits for the
  // extension: reads, so they leave the cache alone.
  BrowserSources: {
    by: 'action',
    cached: [],
    read: ['list', 'check'],
    domain: 'data',
  },
  WorkflowsText: {
    by: 'action',
    cached: ['find-workflows', 'find-tasks'],
    read: ['get-workflow', 'find-runs', 'get-task', 'get-run', 'find-shares', 'deletion-impact'],
    domain: 'work',
  },
};

const alwaysCached: Record<string, Domain> = {
  AgentsList: 'agents',
  AgentRuns: 'agents',
  AgentProposals: 'agents',
  AgentEvents: 'agents',
  AgentModels: 'agents',
  AgentSources: 'agents',
  MeetingsList: 'data',
  GetNotificationState: 'alerts',
};

// The local-file reads (the work-site syncs among them), the search of past work, setup's
// questions and the chat dojo's reads change nothing, so they leave the cache as it is (a
// search as the user types would otherwise empty it at every key).
const alwaysRead = new Set([
  'AgentGet', 'AgentRun', 'GetIngestFreshness', 'LoadLocalPreview', 'LocalFSCheckDiskAccess',
  'LocalFSDefaultRoots', 'LocalFSGetInventory', 'LocalFSGetSnapshot', 'LocalFSListWatched',
  'LocalFSSearch', 'SearchWorkspaceHistory', 'LocalFSGetSiteSyncStatus', 'AskOnboardingQuestion',
  'ChatDojoGetPolicy', 'ChatDojoScorecard', 'ChatDojoDistillReport', 'ChatDojoTraceDir',
  'PilotModelGet', 'TerminalTaskActivity', 'TerminalLocalStatus', 'TerminalRunTranscripts',
  'TerminalTranscriptText',
]);

// The `action` of a request given as an object or as JSON text; '' when there is none.
export function requestAction(arg: unknown): string {
  let request = arg;
  if (typeof arg === 'string') {
    try {
      request = JSON.parse(arg);
    } catch {
      return '';
    }
  }
  if (request && typeof request === 'object' && !Array.isArray(request)) {
    const action = (request as Record<string, unknown>).action;
    return typeof action === 'string' ? action : '';
  }
  return '';
}

export function classify(name: string, args: readonly unknown[]): CallClass {
  const cached = alwaysCached[name];
  if (cached) return { kind: 'cached', domain: cached };
  if (alwaysRead.has(name)) return { kind: 'read' };
  const selector = bySubOperation[name];
  if (!selector) return { kind: 'write' };
  const sub = selector.by === 'action'
    ? requestAction(args[0])
    : typeof args[0] === 'string' ? args[0] : '';
  if (selector.cached.includes(sub)) return { kind: 'cached', domain: selector.domain };
  if (selector.read.includes(sub)) return { kind: 'read' };
  return { kind: 'write' };
}
