// A comment row as the page holds it: the host's record with its colour rules.
//
// A session holds rows by the million, so a row holds only what is its own:
// its id, its author, its message, its time and the height the grid measured
// for it. What repeats among the rows of one author on one connection (site,
// user and connection ids, name, badges, avatar, kind, the first-comment flag
// and the colour rules) is one shared author record, and the members that
// almost every row lacks (hidden, replacing another row, an amount) sit in
// one shared record too. A message of one plain text part is kept as its
// text and made into its part when read. Short texts ("草", "8888") and
// emote images repeat and are shared. Rows (but for the grid's height slot)
// and what they share are never changed in place, so sharing cannot be seen.
// The shared tables grow with the distinct authors and short messages up to a
// bound, not with the rows.
import { CommentColorInfo, type ColorInfoSources } from "../theme/colorInfo";
import type { Badge, CommentRecord, MessagePart } from "../types";
import { makeUserKey } from "./userKeys";

export interface CommentRow extends CommentRecord {
  readonly colorInfo: CommentColorInfo;
  /** The author's user key (site and user id). */
  readonly userKey: string;
  /** The message's text parts joined; images are left out. */
  readonly plainText: string;
  /** The grid's measured height of the row, kept with it (0: none); a row made from this one starts without. */
  gridHeight: number;
  /** The same comment under another id: an edit that takes the place of the row with that id. */
  withId(id: string): CommentRow;
  /** The same comment, hidden. */
  hidden(): CommentRow;
}

/** The text parts joined; images are left out. */
export function partsText(parts: readonly MessagePart[] | undefined): string {
  if (!Array.isArray(parts)) return "";
  let text = "";
  for (const p of parts) if (p?.type === "text" && typeof p.text === "string") text += p.text;
  return text;
}

const NO_PARTS: MessagePart[] = Object.freeze([]) as unknown as MessagePart[];
const NO_BADGES: Badge[] = NO_PARTS as unknown as Badge[];

// Longer texts seldom repeat; sharing them would only fill the table.
const SHARED_TEXT_MAX_CHARS = 16;
// Past this many shared parts or short texts, new ones are kept per row.
const SHARED_PARTS_LIMIT = 50_000;
// Past this many authors the table starts again; rows keep the records they have.
const AUTHORS_LIMIT = 50_000;
// A user id seen with more names, badges or kinds than this keeps the latest.
const AUTHORS_PER_USER_ID = 8;
const IMAGE_KEYS = new Set(["type", "url", "alt", "width", "height"]);

/** What the rows of one author on one connection share. */
class CommentAuthor {
  constructor(
    readonly site_id: string,
    readonly user_id: string,
    readonly connection_id: string,
    readonly userKey: string,
    readonly user_name: MessagePart[],
    readonly badges: Badge[],
    readonly avatar_url: string | undefined,
    readonly kind: string,
    readonly is_first: boolean,
    readonly colorInfo: CommentColorInfo,
  ) {
    Object.freeze(this);
  }
}

/** The members that almost every row has as in `USUAL`. */
interface RareMembers {
  readonly is_visible: boolean;
  readonly replaces_id: string | null;
  readonly amount_text: string | undefined;
}

const USUAL: RareMembers = Object.freeze({ is_visible: true, replaces_id: null, amount_text: undefined });

class StoredCommentRow implements CommentRow {
  gridHeight = 0;

  constructor(
    readonly id: string,
    private readonly author: CommentAuthor,
    /** The message: its text when it is one plain text part, else its parts. */
    private readonly body: string | MessagePart[],
    readonly timestamp: number,
    private readonly rare: RareMembers,
  ) {}

  get user_name(): MessagePart[] {
    return this.author.user_name;
  }
  get user_id(): string {
    return this.author.user_id;
  }
  get site_id(): string {
    return this.author.site_id;
  }
  get connection_id(): string {
    return this.author.connection_id;
  }
  get userKey(): string {
    return this.author.userKey;
  }
  get badges(): Badge[] {
    return this.author.badges;
  }
  get avatar_url(): string | undefined {
    return this.author.avatar_url;
  }
  get kind(): string {
    return this.author.kind;
  }
  get is_first(): boolean {
    return this.author.is_first;
  }
  get colorInfo(): CommentColorInfo {
    return this.author.colorInfo;
  }
  get is_visible(): boolean {
    return this.rare.is_visible;
  }
  get replaces_id(): string | null {
    return this.rare.replaces_id;
  }
  get amount_text(): string | undefined {
    return this.rare.amount_text;
  }

  get text(): MessagePart[] {
    const body = this.body;
    return typeof body === "string" ? [{ type: "text", text: body }] : body;
  }

  get plainText(): string {
    const body = this.body;
    return typeof body === "string" ? body : partsText(body);
  }

  withId(id: string): CommentRow {
    return new StoredCommentRow(id, this.author, this.body, this.timestamp, this.rare);
  }

  hidden(): CommentRow {
    const rare = rareMembers(false, this.rare.replaces_id, this.rare.amount_text);
    return new StoredCommentRow(this.id, this.author, this.body, this.timestamp, rare);
  }
}

function rareMembers(isVisible: boolean, replacesId: string | null, amountText: string | undefined): RareMembers {
  if (isVisible === true && replacesId === null && amountText === undefined) return USUAL;
  return Object.freeze({ is_visible: isVisible, replaces_id: replacesId, amount_text: amountText });
}

export class CommentRowMaker {
  private readonly texts = new Map<string, string>();
  private readonly shortTexts = new Map<string, string>();
  private readonly parts = new Map<string, MessagePart>();
  private readonly singleParts = new Map<MessagePart, MessagePart[]>();
  /** The authors of each user id. */
  private authors = new Map<string, CommentAuthor[]>();
  private authorCount = 0;
  private colors = new Map<string, CommentColorInfo>();

  constructor(private readonly sources: ColorInfoSources) {}

  make(record: CommentRecord): CommentRow {
    return new StoredCommentRow(
      record.id,
      this.author(record),
      this.message(record.text),
      record.timestamp,
      rareMembers(record.is_visible, record.replaces_id, record.amount_text),
    );
  }

  private author(record: CommentRecord): CommentAuthor {
    const siteId = this.text(record.site_id);
    const userId = this.text(record.user_id);
    const connectionId = this.text(record.connection_id);
    const kind = this.text(record.kind);
    const badges = Array.isArray(record.badges) && record.badges.length === 0 ? NO_BADGES : record.badges;
    // Found by comparing members, not by a key made per row: a row makes no garbage here.
    let known = this.authors.get(userId);
    if (known !== undefined) {
      for (const a of known) {
        if (
          a.site_id === siteId &&
          a.connection_id === connectionId &&
          a.kind === kind &&
          a.is_first === record.is_first &&
          a.avatar_url === record.avatar_url &&
          sameValue(a.user_name, record.user_name) &&
          sameValue(a.badges, badges)
        )
          return a;
      }
    } else {
      if (this.authorCount >= AUTHORS_LIMIT) {
        this.authors = new Map();
        this.colors = new Map();
        this.authorCount = 0;
      }
      known = [];
      this.authors.set(userId, known);
    }
    const author = this.newAuthor(record, siteId, userId, connectionId, kind, badges);
    if (known.length >= AUTHORS_PER_USER_ID) known.shift();
    else this.authorCount++;
    known.push(author);
    return author;
  }

  private newAuthor(record: CommentRecord, siteId: string, userId: string, connectionId: string, kind: string, badges: Badge[]) {
    const userKey = makeUserKey(siteId, userId);
    const colorInfo = this.colorInfo(connectionId, userKey, record.is_first === true);
    return new CommentAuthor(siteId, userId, connectionId, userKey, record.user_name, badges, record.avatar_url, kind, record.is_first, colorInfo);
  }

  private text<S>(value: S): S {
    if (typeof value !== "string") return value;
    const known = this.texts.get(value);
    if (known !== undefined) return known as S;
    this.texts.set(value, value);
    return value;
  }

  /** A message of one plain text part as its text (short ones shared), else its parts with short texts and images shared. */
  private message(parts: MessagePart[]): string | MessagePart[] {
    // What is no list of parts shows nothing, as an empty list does.
    if (!Array.isArray(parts) || parts.length === 0) return NO_PARTS;
    if (parts.length === 1) {
      const only = parts[0];
      if (isPlainText(only)) return this.shortText(only.text);
    }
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

  private shortText(text: string): string {
    if (text.length > SHARED_TEXT_MAX_CHARS) return text;
    const known = this.shortTexts.get(text);
    if (known !== undefined) return known;
    if (this.shortTexts.size < SHARED_PARTS_LIMIT) this.shortTexts.set(text, text);
    return text;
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

function isPlainText(p: MessagePart): p is MessagePart & { type: "text"; text: string } {
  if (typeof p !== "object" || p === null || p.type !== "text" || typeof p.text !== "string") return false;
  let members = 0;
  for (const _ in p) members++;
  return members === 2;
}

// Deeper than this, names and badges are not compared; their rows keep their own author.
const COMPARED_DEPTH = 4;

/** Whether two values read from JSON are equal: the same members with equal values. */
function sameValue(a: unknown, b: unknown, depth = 0): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null || depth >= COMPARED_DEPTH) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i], depth + 1)) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let members = 0;
  for (const k in x) {
    if (!Object.hasOwn(y, k) || !sameValue(x[k], y[k], depth + 1)) return false;
    members++;
  }
  for (const _ in y) members--;
  return members === 0;
}

/** The key of a part that may be shared, or null for one kept per row. */
function partKey(p: MessagePart): string | null {
  if (typeof p !== "object" || p === null) return null;
  if (p.type === "text") {
    if (!isPlainText(p) || p.text.length > SHARED_TEXT_MAX_CHARS) return null;
    return `t\n${p.text}`;
  }
  const keys = Object.keys(p);
  if (p.type === "image" && typeof p.url === "string" && keys.every((k) => IMAGE_KEYS.has(k))) {
    return JSON.stringify(keys.map((k) => [k, p[k]]));
  }
  return null;
}
