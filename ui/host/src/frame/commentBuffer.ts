// Incoming comment rows are gathered and handed to the list at most once per
// window, so a burst of events costs one state update.
export const FLUSH_DELAY_MS = 32;

export interface CommentBuffer<T> {
  push(rows: readonly T[]): void;
  /** Rewrites the rows still waiting (a deletion that arrives before they are shown). */
  updatePending(fn: (rows: T[]) => T[]): void;
  /** Drops the waiting rows and the scheduled flush. */
  cancel(): void;
}

export function createCommentBuffer<T>(flush: (rows: T[]) => void, delayMs = FLUSH_DELAY_MS): CommentBuffer<T> {
  let pending: T[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    timer = null;
    const rows = pending;
    pending = [];
    if (rows.length > 0) flush(rows);
  };
  return {
    push(rows) {
      pending.push(...rows);
      if (timer === null) timer = setTimeout(run, delayMs);
    },
    updatePending(fn) {
      pending = fn(pending);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending = [];
    },
  };
}
