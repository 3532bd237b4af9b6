// The window has one capture, and more than one party starts and stops it: the console (auto-start,
// configuration restart, device switch, its own end) and the stop of all outputs when access ends.
// The native side answers one command at a time, but a stop sent while a start waits its turn in
// the page would still overtake it; so every start and stop goes through this one queue.

let tail: Promise<unknown> = Promise.resolve();

/** Runs `operation` once every capture operation queued before it has settled. */
export function exclusiveCapture<T>(operation: () => Promise<T>): Promise<T> {
  const run = tail.then(operation);
  tail = run.catch(() => undefined);
  return run;
}
