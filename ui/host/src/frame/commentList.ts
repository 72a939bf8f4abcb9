// The comment list of the page: one array that the merges of the comment
// buffer change in place, so a flush costs what it brings, not a copy of a
// list of a million rows. Views that derive from it follow its version and,
// between two versions, its changes: rows appended at the end, rows replaced
// in place, or a rewrite (rows removed or changed in bulk) that they redo.
import { IdCounts } from "./idCounts";

export interface MergeableRow {
  id: string;
  is_visible: boolean;
  replaces_id: string | null;
  /** The row under another id, for rows that a spread cannot copy; a spread with the id otherwise. */
  withId?(id: string): MergeableRow;
}

export interface Replacement<T> {
  index: number;
  previous: T;
  next: T;
}

/** What changed after a version: replacements in order, unless the list was rewritten. */
export type ListChanges<T> = { rewritten: true } | { rewritten: false; replaced: readonly Replacement<T>[] };

type LogEntry<T> = { version: number } & ({ rewritten: true } | ({ rewritten: false } & Replacement<T>));

// Changes older than this many entries are forgotten; a view that lags
// further behind redoes its work.
const LOG_LIMIT = 256;

const owners = new WeakMap<readonly unknown[], CommentList<MergeableRow>>();

/** The changes made to `rows` after `version`, or null when `rows` is no comment list's or the log does not reach back. */
export function listChangesSince<T>(rows: readonly T[], version: number): ListChanges<T> | null {
  return (owners.get(rows)?.changesSince(version) ?? null) as ListChanges<T> | null;
}

export class CommentList<T extends MergeableRow> {
  readonly rows: T[] = [];
  /** Grows with every change of the rows. */
  version = 0;
  /** Listed rows per id, so that a replacement or deletion finds out at once that its target is not listed. */
  private readonly ids = new IdCounts();
  private log: LogEntry<T>[] = [];
  /** Changes of versions up to this one are no longer in the log. */
  private forgottenUpTo = 0;

  constructor() {
    owners.set(this.rows, this as unknown as CommentList<MergeableRow>);
  }

  /**
   * Applies the pending rows, in arrival order: plain rows are appended; a
   * visible row with `replaces_id` takes the place (and id) of the first row
   * with that id, listed or of this merge, or is appended when there is none;
   * an invisible row with `replaces_id` deletes every row with that id and is
   * never listed. Answers whether the list changed.
   */
  merge(pending: readonly T[]): boolean {
    const fresh: T[] = [];
    const replaced: Replacement<T>[] = [];
    let removed = false;
    for (const row of pending) {
      const target = row.replaces_id;
      if (target == null) {
        fresh.push(row);
      } else if (row.is_visible) {
        const replacement = (row.withId ? row.withId(target) : { ...row, id: target }) as T;
        const i = this.ids.count(target) > 0 ? this.firstIndexOf(target) : -1;
        if (i >= 0) {
          replaced.push({ index: i, previous: this.rows[i], next: replacement });
          this.rows[i] = replacement;
          continue;
        }
        const j = fresh.findIndex((r) => r.id === target);
        if (j >= 0) fresh[j] = replacement;
        else fresh.push(row);
      } else {
        if (this.ids.count(target) > 0 && this.removeId(target)) removed = true;
        const j = fresh.findIndex((r) => r.id === target);
        if (j >= 0) fresh.splice(j, 1);
      }
    }
    for (const row of fresh) {
      this.rows.push(row);
      this.ids.add(row.id);
    }
    if (!removed && replaced.length === 0 && fresh.length === 0) return false;
    this.version++;
    if (removed) this.record({ version: this.version, rewritten: true });
    else for (const r of replaced) this.record({ version: this.version, rewritten: false, ...r });
    return true;
  }

  /** Changes or drops every row in place (`change` answers the row, a new one, or null to drop it); answers whether any changed. */
  rewrite(change: (row: T) => T | null): boolean {
    let kept = 0;
    let changed = false;
    for (const row of this.rows) {
      const next = change(row);
      if (next !== row) changed = true;
      if (next === null) this.ids.remove(row.id);
      else this.rows[kept++] = next;
    }
    if (!changed) return false;
    this.rows.length = kept;
    this.version++;
    this.record({ version: this.version, rewritten: true });
    return true;
  }

  changesSince(version: number): ListChanges<T> | null {
    if (version < this.forgottenUpTo || version > this.version) return null;
    const replaced: Replacement<T>[] = [];
    for (const e of this.log) {
      if (e.version <= version) continue;
      if (e.rewritten) return { rewritten: true };
      replaced.push(e);
    }
    return { rewritten: false, replaced };
  }

  private record(entry: LogEntry<T>): void {
    this.log.push(entry);
    if (this.log.length > LOG_LIMIT) {
      const dropped = this.log.splice(0, this.log.length - LOG_LIMIT);
      this.forgottenUpTo = dropped[dropped.length - 1].version;
    }
  }

  private firstIndexOf(id: string): number {
    // One listed row is found from the end, where recent targets are; with
    // several the first one counts, so the search starts from the front.
    if (this.ids.count(id) === 1) {
      for (let i = this.rows.length - 1; i >= 0; i--) if (this.rows[i].id === id) return i;
      return -1;
    }
    return this.rows.findIndex((r) => r.id === id);
  }

  /** Removes every row with `id`; answers whether there was one. */
  private removeId(id: string): boolean {
    // The count may hold rows of other ids of the same hash: at most that many are removed.
    let left = this.ids.count(id);
    let removed = 0;
    // The rows with this id are most likely recent ones: found from the end.
    for (let i = this.rows.length - 1; i >= 0 && left > 0; i--) {
      if (this.rows[i].id === id) {
        this.rows.splice(i, 1);
        left--;
        removed++;
      }
    }
    this.ids.remove(id, removed);
    return removed > 0;
  }
}
