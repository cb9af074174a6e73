// What the updater tells the page: a required update ("updates:required", until
// "updates:cleared"), the install question ("updates:prepare-install"), answered at once, and a
// cancelled install ("updates:install-cancelled") as a notice. The question is answered yes unless
// a form on the page holds text the person has typed and not saved.

import { onEvent, type Api } from './api';
import type { Transport } from './bridge';
import type { UpdateRequirement } from './contract.gen';

export type { UpdateRequirement } from './contract.gen';

export const SAVE_FIRST = 'Save your work, then install again';
export const INSTALL_CANCELLED = 'The update was not installed. Tessaron keeps running this version.';

export interface UpdatesSnapshot {
  readonly required?: UpdateRequirement;
  readonly notice: string;
}

export type UpdatesListener = (snapshot: UpdatesSnapshot) => void;

// A text field whose value differs from the one it was given, in the page or in any component's
// shadow root.
export function pageHasUnsavedText(root: Document | ShadowRoot | Element = document): boolean {
  for (const el of Array.from(root.querySelectorAll('*'))) {
    if (el instanceof HTMLTextAreaElement && el.value.trim() && el.value !== el.defaultValue) return true;
    if (el instanceof HTMLInputElement && el.value.trim() && el.value !== el.defaultValue
      && ['text', 'search', 'email', 'url', ''].includes(el.type)) return true;
    if (el.getAttribute('contenteditable') === 'true' && (el.textContent ?? '').trim()) return true;
    if (el.shadowRoot && pageHasUnsavedText(el.shadowRoot)) return true;
  }
  return false;
}

export class UpdatesStore {
  private current: UpdatesSnapshot = { notice: '' };
  private readonly listeners = new Set<UpdatesListener>();

  constructor(
    private readonly api: Pick<Api, 'ConfirmUpdateInstall' | 'RetryForcedUpdate'>,
    transport: Transport,
    private readonly unsaved: () => boolean = () => pageHasUnsavedText(),
  ) {
    onEvent(transport, 'updates:required', (r) => this.set({ ...this.current, required: r }));
    onEvent(transport, 'updates:cleared', () => this.set({ ...this.current, required: undefined }));
    onEvent(transport, 'updates:prepare-install', (q) => {
      const yes = !this.unsaved();
      if (!yes) this.set({ ...this.current, notice: SAVE_FIRST });
      void this.api.ConfirmUpdateInstall(q.request_id, yes).catch(() => {});
    });
    onEvent(transport, 'updates:install-cancelled', () => {
      // The refusal's own sentence stays: it says what to do.
      if (this.current.notice !== SAVE_FIRST) this.set({ ...this.current, notice: INSTALL_CANCELLED });
    });
  }

  get snapshot(): UpdatesSnapshot {
    return this.current;
  }

  subscribe(listener: UpdatesListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => this.listeners.delete(listener);
  }

  // True when no update is required any more.
  async retry(): Promise<boolean> {
    const cleared = await this.api.RetryForcedUpdate();
    if (cleared) this.set({ ...this.current, required: undefined });
    return cleared;
  }

  dismissNotice(): void {
    this.set({ ...this.current, notice: '' });
  }

  private set(next: UpdatesSnapshot): void {
    this.current = next;
    for (const l of this.listeners) l(next);
  }
}
