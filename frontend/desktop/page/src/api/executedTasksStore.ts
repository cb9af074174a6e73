// The approved review tasks this computer ran ("localfs:ticket-executed", one receipt each) and
// the approvals it will not run because they came too long ago ("localfs:approvals-not-run"), as
// notices the shell shows until the person dismisses them.

import { onEvent } from './api';
import type { ExecReceipt, NotRunApproval } from './contract.gen';
import type { Transport } from './bridge';

export interface ExecutedTasksSnapshot {
  readonly receipts: readonly ExecReceipt[];
  readonly notRun: readonly NotRunApproval[];
}

export type ExecutedTasksListener = (snapshot: ExecutedTasksSnapshot) => void;

export class ExecutedTasksStore {
  private current: ExecutedTasksSnapshot = { receipts: [], notRun: [] };
  private readonly listeners = new Set<ExecutedTasksListener>();

  constructor(transport: Transport) {
    onEvent(transport, 'localfs:ticket-executed', (r) => {
      const others = this.current.receipts.filter((x) => x.task_id !== r.task_id);
      this.set({ ...this.current, receipts: [...others, r] });
    });
    onEvent(transport, 'localfs:approvals-not-run', (p) => {
      const known = new Set(this.current.notRun.map((t) => t.task_id));
      const fresh = (p.tasks ?? []).filter((t) => !known.has(t.task_id));
      if (fresh.length) this.set({ ...this.current, notRun: [...this.current.notRun, ...fresh] });
    });
  }

  get snapshot(): ExecutedTasksSnapshot {
    return this.current;
  }

  subscribe(listener: ExecutedTasksListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => this.listeners.delete(listener);
  }

  dismiss(taskID: string): void {
    this.set({ receipts: this.current.receipts.filter((r) => r.task_id !== taskID), notRun: this.current.notRun });
  }

  dismissNotRun(): void {
    this.set({ ...this.current, notRun: [] });
  }

  private set(next: ExecutedTasksSnapshot): void {
    this.current = next;
    for (const l of this.listeners) l(next);
  }
}
