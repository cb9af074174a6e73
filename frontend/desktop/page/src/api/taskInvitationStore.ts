// The task invitation the program holds for the user: announced by "task-invitation:open", or
// still pending after a sign-in (a link given on the command line before the window existed).
// Opening it lets the program sign in, accept it and switch to the company that shared it; the
// screens show the banner from this store and open the workflow it leads to.

import { onEvent, type Api } from './api';
import type { AuthStore } from './authStore';
import { errorText, type Transport } from './bridge';

export interface InvitationSnapshot {
  // The invitation on offer; empty when none.
  id: string;
  opening: boolean;
  // The sentence of the last failed open; the banner then offers Try again.
  error: string;
  // The workflow the last successful open leads to, until a screen has taken it.
  openedWorkflow: string;
}

const NONE: InvitationSnapshot = { id: '', opening: false, error: '', openedWorkflow: '' };

export class TaskInvitationStore {
  private state: InvitationSnapshot = NONE;
  private readonly listeners = new Set<(s: InvitationSnapshot) => void>();

  constructor(
    private readonly api: Api,
    private readonly auth: AuthStore,
  ) {}

  get snapshot(): InvitationSnapshot {
    return this.state;
  }

  subscribe(listener: (s: InvitationSnapshot) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  // Follows the event and asks for a pending invitation on every sign-in (the first signed-in
  // state read included).
  start(transport: Transport): () => void {
    const offEvent = onEvent(transport, 'task-invitation:open', (id) => this.offer(id));
    let signedIn: boolean | undefined;
    const offAuth = this.auth.subscribe((s) => {
      if (!s.auth) return;
      const now = s.auth.signed_in;
      if (now && signedIn !== true) void this.askPending();
      signedIn = now;
    });
    return () => {
      offEvent();
      offAuth();
    };
  }

  private async askPending(): Promise<void> {
    try {
      const id = await this.api.PendingTaskInvitation();
      if (id) this.offer(id);
    } catch {
      // Nothing pending can be read: nothing to offer.
    }
  }

  private offer(id: string): void {
    // The same invitation while it is being opened is already on its way.
    if (!id || (id === this.state.id && this.state.opening)) return;
    this.publish({ ...NONE, id });
  }

  async open(): Promise<void> {
    const id = this.state.id;
    if (!id || this.state.opening) return;
    this.publish({ ...this.state, opening: true, error: '' });
    try {
      const destination = await this.api.OpenTaskInvitation(id);
      this.auth.adopt(destination.auth);
      this.publish({ ...NONE, openedWorkflow: destination.workflow_id });
    } catch (e) {
      this.publish({ ...this.state, opening: false, error: errorText(e) });
    }
  }

  // A screen has shown the opened workflow.
  takeOpened(): string {
    const id = this.state.openedWorkflow;
    if (id) this.publish({ ...this.state, openedWorkflow: '' });
    return id;
  }

  dismiss(): void {
    this.publish({ ...NONE, openedWorkflow: this.state.openedWorkflow });
  }

  private publish(next: InvitationSnapshot): void {
    this.state = next;
    for (const l of [...this.listeners]) l(next);
  }
}
