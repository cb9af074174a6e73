import { describe, expect, it } from 'vitest';

import { connectProgram } from './services';
import { flush, ScriptedTransport } from './testTransport';

describe('AssistantStreams.onWorkChanged', () => {
  it('hands a listener that reads again the list after the change, not the cached one', async () => {
    const t = new ScriptedTransport();
    let tasks = ['task-enabled-1'];
    t.auto = (name) => (name === 'WorkflowsText' ? { tasks: [...tasks] } : {});
    const { layer, services } = connectProgram(t);
    const read = () => layer.call<{ tasks: string[] }>('WorkflowsText', { action: 'find-tasks', task_state: 'open' });
    expect((await read()).tasks).toEqual(['task-enabled-1']);

    const seen: string[][] = [];
    const off = services.assistant.onWorkChanged(() => void read().then((r) => seen.push(r.tasks)));
    tasks = ['task-meeting-ticket-1', 'task-enabled-1'];
    // Within the cache's minute the list is still the kept one until the program says it moved.
    expect((await read()).tasks).toEqual(['task-enabled-1']);
    t.emit('work:changed', null);
    await flush();
    expect(seen).toEqual([['task-meeting-ticket-1', 'task-enabled-1']]);
    off();
  });
});
