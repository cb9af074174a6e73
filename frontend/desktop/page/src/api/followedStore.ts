// A snapshot of some part of the program that the screens follow. A listener hears the current
// snapshot at once and every change after it; the first listener starts following the program's
// events and the last one to leave stops it, so a screen nobody shows costs nothing.
export abstract class FollowedStore<S> {
  private readonly listeners = new Set<(snapshot: S) => void>();
  private stopFollowing?: () => void;

  protected constructor(protected current: S) {}

  get snapshot(): S {
    return this.current;
  }

  subscribe(listener: (snapshot: S) => void): () => void {
    this.listeners.add(listener);
    listener(this.current);
    if (!this.stopFollowing) this.stopFollowing = this.follow();
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0) {
        this.stopFollowing?.();
        this.stopFollowing = undefined;
        this.stopped();
      }
    };
  }

  // Starts following (and usually a first read); gives what stops it.
  protected abstract follow(): () => void;

  // Called once the last listener has left and following has stopped.
  protected stopped(): void {}

  protected publish(next: S): void {
    this.current = next;
    // A listener may unsubscribe while it hears the change: the others still hear it.
    for (const listener of [...this.listeners]) listener(next);
  }
}
