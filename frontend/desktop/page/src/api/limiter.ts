// At most `slots` calls outstanding; the rest wait in order. A finishing call hands its slot to
// the next waiting one, and a call that has not settled within `releaseMs` gives its slot up
// early (it is not cancelled, and its result still counts).

export class Limiter {
  private active = 0;
  private readonly waiting: Array<{ start: () => void; reject: (err: unknown) => void }> = [];

  constructor(
    readonly slots = 4,
    readonly releaseMs = 10_000,
  ) {}

  run<T>(fn: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.active++;
        let released = false;
        const release = () => {
          if (released) return;
          released = true;
          clearTimeout(timer);
          this.active--;
          this.next();
        };
        const timer = setTimeout(release, this.releaseMs);
        let p: Promise<T>;
        try {
          p = fn();
        } catch (err) {
          p = Promise.reject(err);
        }
        p.then(
          (v) => {
            release();
            resolve(v);
          },
          (err) => {
            release();
            reject(err);
          },
        );
      };
      this.waiting.push({ start, reject });
      this.next();
    });
  }

  // Fails every call that has not been issued yet; outstanding ones go on.
  rejectWaiting(err: unknown): void {
    const dropped = this.waiting.splice(0);
    for (const w of dropped) w.reject(err);
  }

  get outstanding(): number {
    return this.active;
  }

  get queued(): number {
    return this.waiting.length;
  }

  private next(): void {
    while (this.active < this.slots && this.waiting.length > 0) {
      this.waiting.shift()!.start();
    }
  }
}
