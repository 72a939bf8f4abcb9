// A comment row as the page holds it: the host's record with its colour rules.
//
// A session holds rows by the million, and most of a row repeats what the rows
// before it hold: the site, connection and user ids, the kind, the author's
// name, an empty badge list, the colour rules of one author on one connection.
// The row maker shares those among rows (rows and their parts are never
// changed in place, so sharing cannot be seen), which leaves a row its own
// object, id and text. Short texts ("草", "8888") and emote images repeat too
// and are shared as well. The shared tables grow with the distinct authors,
// connections and short messages (the last up to a bound), not with the rows.
import { CommentColorInfo, type ColorInfoSources } from "../theme/colorInfo";
import type { Badge, CommentRecord, MessagePart } from "../types";
import { makeUserKey } from "./userKeys";

export interface CommentRow extends CommentRecord {
  colorInfo: CommentColorInfo;
}

const NO_BADGES: Badge[] = Object.freeze([]) as unknown as Badge[];

// Longer texts seldom repeat; sharing them would only fill the table.
const SHARED_TEXT_MAX_CHARS = 16;
// Past this many shared parts, new ones are kept per row.
const SHARED_PARTS_LIMIT = 50_000;
const IMAGE_KEYS = new Set(["type", "url", "alt", "width", "height"]);

export class CommentRowMaker {
  private readonly texts = new Map<string, string>();
  private readonly names = new Map<string, MessagePart[]>();
  private readonly colors = new Map<string, CommentColorInfo>();
  private readonly parts = new Map<string, MessagePart>();
  private readonly singleParts = new Map<MessagePart, MessagePart[]>();

  constructor(private readonly sources: ColorInfoSources) {}

  make(record: CommentRecord): CommentRow {
    const siteId = this.text(record.site_id);
    const userId = this.text(record.user_id);
    const connectionId = this.text(record.connection_id);
    const userKey = makeUserKey(siteId, userId);
    const isFirst = record.is_first === true;
    return {
      id: record.id,
      user_name: this.name(userKey, record.user_name),
      user_id: userId,
      site_id: siteId,
      badges: Array.isArray(record.badges) && record.badges.length === 0 ? NO_BADGES : record.badges,
      text: this.message(record.text),
      timestamp: record.timestamp,
      connection_id: connectionId,
      is_visible: record.is_visible,
      replaces_id: record.replaces_id,
      kind: this.text(record.kind),
      avatar_url: record.avatar_url,
      amount_text: record.amount_text,
      is_first: record.is_first,
      colorInfo: this.colorInfo(connectionId, userKey, isFirst),
    };
  }

  private text<S>(value: S): S {
    if (typeof value !== "string") return value;
    const known = this.texts.get(value);
    if (known !== undefined) return known as S;
    this.texts.set(value, value);
    return value;
  }

  /** A name of one text part is shared by the author's rows that carry the same name. */
  private name(userKey: string, parts: MessagePart[]): MessagePart[] {
    if (!Array.isArray(parts) || parts.length !== 1) return parts;
    const part = parts[0];
    if (part?.type !== "text" || typeof part.text !== "string" || Object.keys(part).length !== 2) return parts;
    const key = `${userKey}\n${part.text}`;
    let shared = this.names.get(key);
    if (shared === undefined) {
      shared = Object.freeze([Object.freeze({ type: "text", text: part.text })]) as unknown as MessagePart[];
      this.names.set(key, shared);
    }
    return shared;
  }

  /** A message with its short text parts and image parts shared; a message of one shared part shares its list too. */
  private message(parts: MessagePart[]): MessagePart[] {
    if (!Array.isArray(parts)) return parts;
    let shared = 0;
    const out = parts.map((p) => {
      const s = this.part(p);
      if (s !== p) shared++;
      return s;
    });
    if (shared === 0) return parts;
    if (out.length !== 1) return out;
    let list = this.singleParts.get(out[0]);
    if (list === undefined) {
      list = Object.freeze(out) as unknown as MessagePart[];
      this.singleParts.set(out[0], list);
    }
    return list;
  }

  private part(p: MessagePart): MessagePart {
    const key = partKey(p);
    if (key === null) return p;
    const known = this.parts.get(key);
    if (known !== undefined) return known;
    if (this.parts.size >= SHARED_PARTS_LIMIT) return p;
    const frozen = Object.freeze({ ...p }) as MessagePart;
    this.parts.set(key, frozen);
    return frozen;
  }

  private colorInfo(connectionId: string, userKey: string, isFirst: boolean): CommentColorInfo {
    const key = `${isFirst ? 1 : 0}${connectionId}\n${userKey}`;
    let info = this.colors.get(key);
    if (info === undefined) {
      info = new CommentColorInfo(this.sources, connectionId, userKey, isFirst);
      this.colors.set(key, info);
    }
    return info;
  }
}

/** The key of a part that may be shared, or null for one kept per row. */
function partKey(p: MessagePart): string | null {
  if (typeof p !== "object" || p === null) return null;
  const keys = Object.keys(p);
  if (p.type === "text") {
    if (keys.length !== 2 || typeof p.text !== "string" || p.text.length > SHARED_TEXT_MAX_CHARS) return null;
    return `t\n${p.text}`;
  }
  if (p.type === "image" && typeof p.url === "string" && keys.every((k) => IMAGE_KEYS.has(k))) {
    return JSON.stringify(keys.map((k) => [k, p[k]]));
  }
  return null;
}
