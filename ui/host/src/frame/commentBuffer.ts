// Incoming comment rows are gathered and handed to the list at most once per
// window, so a burst of events costs one state update.
export interface MergeableRow {
  id: string;
  is_visible: boolean;
  replaces_id: string | null;
}

// A merged list that only appended rows to its base remembers that base, so
// views that derive from the list (filters, the grid's height index) can
// extend their result instead of redoing it over every row.
const extensions = new WeakMap<readonly unknown[], readonly unknown[]>();

/** The list that `list` extends by appended rows only, when it was made that way by a merge. */
export function extendedFrom<T>(list: readonly T[]): readonly T[] | undefined {
  return extensions.get(list) as readonly T[] | undefined;
}

/**
 * Applies the pending rows, in arrival order, to the shown rows: plain rows
 * are appended; a visible row with `replaces_id` takes the place (and id) of
 * its target, shown or pending, or is appended when the target is in neither;
 * an invisible row with `replaces_id` deletes its target and is never shown.
 * The shown list is copied only when one of its rows changes.
 */
export function mergeCommentRows<T extends MergeableRow>(current: readonly T[], pending: readonly T[]): T[] {
  let old: readonly T[] = current;
  let copied = false;
  const fresh: T[] = [];
  for (const row of pending) {
    const target = row.replaces_id;
    if (target == null) {
      fresh.push(row);
    } else if (row.is_visible) {
      const replacement = { ...row, id: target };
      const i = old.findIndex((r) => r.id === target);
      if (i >= 0) {
        if (!copied) old = old.slice();
        copied = true;
        (old as T[])[i] = replacement;
        continue;
      }
      const j = fresh.findIndex((r) => r.id === target);
      if (j >= 0) fresh[j] = replacement;
      else fresh.push(row);
    } else {
      if (old.some((r) => r.id === target)) {
        old = old.filter((r) => r.id !== target);
        copied = true;
      }
      const j = fresh.findIndex((r) => r.id === target);
      if (j >= 0) fresh.splice(j, 1);
    }
  }
  const merged = old.concat(fresh);
  if (!copied) extensions.set(merged, current);
  return merged;
}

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
