// The one place the page keeps the sign-in state. Screens subscribe to it instead of asking the
// program themselves; every answer that names the identity (a reading, an identity transition,
// "auth:changed") goes through adopt, which resets the call layer whenever the identity changes.

import { onEvent, type Api } from './api';
import { accountKey, INVALID_AUTH_ANSWER, isAuthState, type AuthState } from './auth';
import { errorText, type Transport } from './bridge';

export interface AuthSnapshot {
  // The state the program answered last; undefined until the first answer.
  readonly auth?: AuthState;
  // Why the last reading failed; '' once one succeeds.
  readonly error: string;
}

export type AuthListener = (snapshot: AuthSnapshot) => void;

export class AuthStore {
  private current: AuthSnapshot = { error: '' };
  private readonly listeners = new Set<AuthListener>();

  constructor(
    private readonly api: Api,
    // Told the identity key of every adopted state (the call layer's setAccount).
    private readonly onAccount: (key: string) => void,
  ) {}

  get snapshot(): AuthSnapshot {
    return this.current;
  }

  // The listener hears the current snapshot at once and every change after it.
  subscribe(listener: AuthListener): () => void {
    this.listeners.add(listener);
    listener(this.current);
    return () => this.listeners.delete(listener);
  }

  // Follows "auth:changed" and reads the state once; the returned function stops following.
  start(transport: Transport): () => void {
    const off = onEvent(transport, 'auth:changed', (payload) => {
      try {
        this.adopt(payload);
      } catch (err) {
        this.failed(err);
      }
    });
    void this.refresh();
    return off;
  }

  // Takes a state the program sent; refuses anything that is not one.
  adopt(payload: unknown): AuthState {
    if (!isAuthState(payload)) throw new Error(INVALID_AUTH_ANSWER);
    this.onAccount(accountKey(payload));
    this.publish({ auth: payload, error: '' });
    return payload;
  }

  // Reads the state again. Never rejects: a failure is kept in the snapshot's error and the
  // last known state stays.
  async refresh(): Promise<void> {
    try {
      this.adopt(await this.api.GetAuthState());
    } catch (err) {
      this.failed(err);
    }
  }

  // The interactive sign-in; with an address, the provider's form is pre-filled.
  signIn(email = ''): Promise<AuthState> {
    const address = email.trim();
    return this.transition(() => (address === '' ? this.api.SignIn() : this.api.SignInWithEmail(address)));
  }

  signOut(): Promise<AuthState> {
    return this.transition(() => this.api.SignOut());
  }

  // A fresh sign-in for another company.
  switchOrganization(): Promise<AuthState> {
    return this.transition(() => this.api.SwitchOrganization());
  }

  // A failed transition keeps whatever session the program still holds (a failed switch keeps
  // the previous one), so the state is read again before the failure is passed on.
  private async transition(run: () => Promise<unknown>): Promise<AuthState> {
    try {
      return this.adopt(await run());
    } catch (err) {
      await this.refresh();
      throw err;
    }
  }

  private failed(err: unknown): void {
    this.publish({ ...this.current, error: errorText(err) });
  }

  private publish(next: AuthSnapshot): void {
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}
