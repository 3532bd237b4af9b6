// How many wrong sign-in codes the whole service judges in a while, across all addresses: each
// address voids its code after a few wrong tries, but addresses are free, so without a
// service-wide limit a guesser asking codes for ever new addresses gets unlimited tries.
export const kWrongCodeBudget = 100;
export const kWrongCodeWindowMs = 10 * 60 * 1000;

export class WrongCodeBudget {
  // The times of the last kWrongCodeBudget wrong codes, as a ring: constant work per request.
  #times = [];
  #next = 0;
  #now;

  constructor(now) {
    this.#now = now;
  }

  /** Milliseconds until another code may be judged; 0 when one may be now. */
  waitMs() {
    if (this.#times.length < kWrongCodeBudget) return 0;
    const oldest = this.#times[this.#next];
    return Math.max(0, oldest + kWrongCodeWindowMs - this.#now());
  }

  spend() {
    if (this.#times.length < kWrongCodeBudget) {
      this.#times.push(this.#now());
      return;
    }
    this.#times[this.#next] = this.#now();
    this.#next = (this.#next + 1) % kWrongCodeBudget;
  }
}
