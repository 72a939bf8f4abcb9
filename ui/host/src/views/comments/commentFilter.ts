// Which comment rows are drawn: not hidden rows, not rows of users flagged NG,
// not rows whose text holds an NG word. Rows appended or replaced since the
// last filtering are filtered alone.
import { listChangesSince, type Replacement } from "../../frame/commentList";
import { partsText } from "../../frame/commentRow";
import { makeUserKey } from "../../frame/userKeys";
import type { CommentRecord, UserSettingsMap } from "../../types";

export { partsText };

/** A row may carry its user key and its text, so that filtering a million rows makes neither again per row. */
type FilteredRow = CommentRecord & { readonly userKey?: string; readonly plainText?: string };

export function isDrawn(row: FilteredRow, userSettings: UserSettingsMap, ngWords: readonly string[]): boolean {
  if (row.is_visible === false) return false;
  if (userSettings[row.userKey ?? makeUserKey(row.site_id, row.user_id)]?.is_plx_ng === true) return false;
  if (ngWords.length > 0) {
    const text = row.plainText ?? partsText(row.text);
    for (const w of ngWords) if (w !== "" && text.includes(w)) return false;
  }
  return true;
}

/**
 * The drawn rows of a comment list, kept in step with it: rows appended to
 * the list and rows replaced in place are filtered alone and change the drawn
 * array in place (its version counts those changes); anything else, or other
 * filter inputs, filters the whole list into a new array.
 */
export class DrawnComments<T extends CommentRecord> {
  rows: T[] = [];
  version = 0;
  private source: readonly T[] | null = null;
  private sourceVersion = -1;
  private seenLength = 0;
  private userSettings: UserSettingsMap | null = null;
  private ngWords: readonly string[] | null = null;

  update(list: readonly T[], listVersion: number, userSettings: UserSettingsMap, ngWords: readonly string[]): void {
    const sameInputs = list === this.source && userSettings === this.userSettings && ngWords === this.ngWords;
    if (sameInputs && listVersion === this.sourceVersion && list.length === this.seenLength) return;
    const changes = sameInputs ? listChangesSince(list, this.sourceVersion) : null;
    const keep = (r: T) => isDrawn(r, userSettings, ngWords);
    if (changes === null || changes.rewritten || !this.replace(list, changes.replaced, keep)) {
      this.rows = list.filter(keep);
    } else {
      let added = false;
      for (let i = this.seenLength; i < list.length; i++) {
        if (keep(list[i])) {
          this.rows.push(list[i]);
          added = true;
        }
      }
      if (!added && changes.replaced.length === 0) {
        this.seenLength = list.length;
        this.sourceVersion = listVersion;
        return;
      }
    }
    this.version++;
    this.source = list;
    this.sourceVersion = listVersion;
    this.seenLength = list.length;
    this.userSettings = userSettings;
    this.ngWords = ngWords;
  }

  /** Follows replacements of rows already filtered; false when the drawn rows must be redone. */
  private replace(list: readonly T[], replaced: readonly Replacement<T>[], keep: (r: T) => boolean): boolean {
    for (const { index, previous, next } of replaced) {
      if (index >= this.seenLength) continue; // filtered with the appended rows
      const was = keep(previous);
      const now = keep(next);
      if (was) {
        const j = this.rows.lastIndexOf(previous);
        if (j < 0) return false;
        if (now) this.rows[j] = next;
        else this.rows.splice(j, 1);
      } else if (now) {
        // Drawn after the nearest drawn row before it.
        let k = index - 1;
        while (k >= 0 && !keep(list[k])) k--;
        const j = k < 0 ? 0 : this.rows.lastIndexOf(list[k]) + 1;
        if (j === 0 && k >= 0) return false;
        this.rows.splice(j, 0, next);
      }
    }
    return true;
  }
}
