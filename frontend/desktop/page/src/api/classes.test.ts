import { describe, expect, it } from 'vitest';

import { classify } from './classes';

describe('classify', () => {
  it.each([
    ['Views', [{ action: 'library', surface: 'views' }], 'cached', 'views'],
    ['Views', [JSON.stringify({ action: 'home-library' })], 'cached', 'views'],
    ['Views', [{ action: 'preview' }], 'read', undefined],
    ['Views', [{ action: 'close-content' }], 'read', undefined],
    ['Views', [{ action: 'save' }], 'write', undefined],
    ['Views', ['not json'], 'write', undefined],
    ['DataCall', ['setups', '{}'], 'cached', 'data'],
    ['DataCall', ['query', '{}'], 'read', undefined],
    ['DataCall', ['create-setup', '{}'], 'write', undefined],
    ['Quends', ['ListMessages', '{}'], 'cached', 'quends'],
    ['Quends', ['SetTyping', '{}'], 'read', undefined],
    ['Quends', ['SendMessage', '{}'], 'write', undefined],
    ['WorkflowsText', [{ action: 'find-tasks' }], 'cached', 'work'],
    ['WorkflowsText', [{ action: 'deletion-impact' }], 'read', undefined],
    ['WorkflowsText', [{ action: 'delete-workflow' }], 'write', undefined],
    ['AgentRuns', ['', '', 50], 'cached', 'agents'],
    ['AgentGet', ['a1'], 'read', undefined],
    ['MeetingsList', [100], 'cached', 'data'],
    ['GetNotificationState', [3], 'cached', 'alerts'],
    ['GetAuthState', [], 'write', undefined],
    ['LocalFSSearch', ['sales', 25], 'read', undefined],
    ['LocalFSWatchFile', ['/home/a/s.csv'], 'write', undefined],
  ] as const)('%s %j is %s', (name, args, kind, domain) => {
    expect(classify(name, args)).toEqual(domain ? { kind, domain } : { kind });
  });
});
