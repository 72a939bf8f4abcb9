// The optional detail lines of the session list: which are shown (kept in the
// page's local storage) and the texts they make of a session.
import { formatCount, formatDateTime, formatElapsed } from "../format";
import type { SessionConnection, SessionSummary } from "../types";

export type SessionListField =
  | "started_at"
  | "duration"
  | "comment_count"
  | "connection_name"
  | "site_name"
  | "broadcaster_name";

export const SESSION_LIST_FIELDS: readonly { key: SessionListField; label: string }[] = [
  { key: "started_at", label: "開始日時" },
  { key: "duration", label: "長さ" },
  { key: "comment_count", label: "コメ数" },
  { key: "connection_name", label: "接続名" },
  { key: "site_name", label: "サイト名" },
  { key: "broadcaster_name", label: "配信者名" },
];

export const DEFAULT_SESSION_LIST_FIELDS: readonly SessionListField[] = ["started_at", "duration", "comment_count"];

export const VISIBLE_FIELDS_KEY = "scribola.logListVisibleFields";

const KNOWN = new Set<string>(SESSION_LIST_FIELDS.map((f) => f.key));

/** The stored visible fields in stored order; the defaults for anything missing, damaged or empty. */
export function parseVisibleFields(stored: string | null): SessionListField[] {
  if (!stored) return [...DEFAULT_SESSION_LIST_FIELDS];
  try {
    const value: unknown = JSON.parse(stored);
    if (!Array.isArray(value)) return [...DEFAULT_SESSION_LIST_FIELDS];
    const kept = value.filter((v): v is SessionListField => typeof v === "string" && KNOWN.has(v));
    const unique = [...new Set(kept)];
    return unique.length > 0 ? unique : [...DEFAULT_SESSION_LIST_FIELDS];
  } catch {
    return [...DEFAULT_SESSION_LIST_FIELDS];
  }
}

export function readVisibleFields(): SessionListField[] {
  try {
    return parseVisibleFields(window.localStorage.getItem(VISIBLE_FIELDS_KEY));
  } catch {
    return [...DEFAULT_SESSION_LIST_FIELDS];
  }
}

export function saveVisibleFields(fields: readonly SessionListField[]): void {
  try {
    window.localStorage.setItem(VISIBLE_FIELDS_KEY, JSON.stringify(fields));
  } catch {
    // Storage may be unavailable; the choice then lasts for this view only.
  }
}

/** The first line of a list item: the label when it is a non-empty text, else the file name. */
export function sessionTitle(s: { label: string | null; name: string }): string {
  return s.label ? s.label : s.name;
}

/** The pieces of the item's second line, in order. */
export function summaryPieces(s: SessionSummary, visible: ReadonlySet<SessionListField>): string[] {
  const pieces: string[] = [];
  if (visible.has("started_at")) pieces.push(`${formatDateTime(s.started_at_ms)}〜`);
  if (visible.has("duration") && s.started_at_ms !== null && s.ended_at_ms !== null) {
    pieces.push(`長さ ${formatElapsed(s.ended_at_ms - s.started_at_ms)}`);
  }
  if (visible.has("comment_count")) pieces.push(`${formatCount(s.comment_count)}コメ`);
  return pieces;
}

export const PIECE_SEPARATOR = " ｜ ";

/** One recorded text of a connection's line with the fixed text around it. */
export interface ConnectionPart {
  before: string;
  text: string;
  after: string;
}

/** The parts of one connection's line of a list item, in order; none when no visible part applies. */
export function connectionParts(c: SessionConnection, visible: ReadonlySet<SessionListField>): ConnectionPart[] {
  const parts: ConnectionPart[] = [];
  if (visible.has("connection_name") && c.name !== "") parts.push({ before: "", text: c.name, after: "" });
  if (visible.has("site_name") && c.site_name) parts.push({ before: "[", text: c.site_name, after: "]" });
  if (visible.has("broadcaster_name") && c.broadcaster_name) {
    parts.push({ before: "配信者: ", text: c.broadcaster_name, after: "" });
  }
  return parts;
}

export function showsConnectionLines(visible: ReadonlySet<SessionListField>): boolean {
  return visible.has("connection_name") || visible.has("site_name") || visible.has("broadcaster_name");
}
