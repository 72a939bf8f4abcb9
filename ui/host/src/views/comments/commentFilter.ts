// Which comment rows are drawn: not hidden rows, not rows of users flagged NG,
// not rows whose text holds an NG word. A list that only grew by appended
// rows is filtered over the new rows alone.
import { extendedFrom } from "../../frame/commentBuffer";
import { makeUserKey } from "../../frame/userKeys";
import type { CommentRecord, MessagePart, UserSettingsMap } from "../../types";

/** The text parts joined; images are left out. */
export function partsText(parts: readonly MessagePart[] | undefined): string {
  if (!Array.isArray(parts)) return "";
  let text = "";
  for (const p of parts) if (p?.type === "text" && typeof p.text === "string") text += p.text;
  return text;
}

export function isDrawn(row: CommentRecord, userSettings: UserSettingsMap, ngWords: readonly string[]): boolean {
  if (row.is_visible === false) return false;
  if (userSettings[makeUserKey(row.site_id, row.user_id)]?.is_plx_ng === true) return false;
  if (ngWords.length > 0) {
    const text = partsText(row.text);
    if (ngWords.some((w) => w !== "" && text.includes(w))) return false;
  }
  return true;
}

export interface FilterResult<T> {
  list: readonly T[];
  userSettings: UserSettingsMap;
  ngWords: readonly string[];
  drawn: T[];
}

/** The drawn rows of `list`; `previous` is reused when only rows were appended since. */
export function filterComments<T extends CommentRecord>(
  list: readonly T[],
  userSettings: UserSettingsMap,
  ngWords: readonly string[],
  previous: FilterResult<T> | null,
): FilterResult<T> {
  const keep = (r: T) => isDrawn(r, userSettings, ngWords);
  const reusable =
    previous !== null &&
    previous.userSettings === userSettings &&
    previous.ngWords === ngWords &&
    extendedFrom(list) === previous.list;
  let drawn: T[];
  if (reusable) {
    const added: T[] = [];
    for (let i = previous.list.length; i < list.length; i++) if (keep(list[i])) added.push(list[i]);
    drawn = added.length > 0 ? previous.drawn.concat(added) : previous.drawn;
  } else {
    drawn = list.filter(keep);
  }
  return { list, userSettings, ngWords, drawn };
}
