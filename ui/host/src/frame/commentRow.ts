// A comment row as the page holds it: the host's record with its colour rules.
//
// A session holds rows by the million, and most of a row repeats what the rows
// before it hold: the site, connection and user ids, the kind, the author's
// name, an empty badge list, the colour rules of one author on one connection.
// The row maker shares those among rows (rows and their parts are never
// changed in place, so sharing cannot be seen), which leaves a row its own
// object, id and text. The shared tables grow with the distinct authors and
// connections, not with the rows.
import { CommentColorInfo, type ColorInfoSources } from "../theme/colorInfo";
import type { Badge, CommentRecord, MessagePart } from "../types";
import { makeUserKey } from "./userKeys";

export interface CommentRow extends CommentRecord {
  colorInfo: CommentColorInfo;
}

const NO_BADGES: Badge[] = Object.freeze([]) as unknown as Badge[];

export class CommentRowMaker {
  private readonly texts = new Map<string, string>();
  private readonly names = new Map<string, MessagePart[]>();
  private readonly colors = new Map<string, CommentColorInfo>();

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
      text: record.text,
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
