import { describe, expect, it } from "vitest";
import type { ColorInfoSources } from "../theme/colorInfo";
import type { Badge, CommentRecord, MessagePart } from "../types";
import { CommentRowMaker } from "./commentRow";
import { testComment } from "../testing/records";

const sources = {
  settingsRef: { current: null },
  connectionMapRef: { current: new Map() },
  siteDisplayNamesRef: { current: new Map() },
  userSettingsRef: { current: {} },
} as unknown as ColorInfoSources;

const record = (id: string, text: MessagePart[]): CommentRecord =>
  testComment(id, { user_name: [{ type: "text", text: "viewer" }], site_id: "site", text, timestamp: 1 });

const emote: MessagePart = { type: "image", url: "https://example.com/e.png", alt: ":e:", width: 22, height: 22 };

describe("CommentRowMaker", () => {
  it.each([
    { name: "a short text", text: [{ type: "text", text: "草" }], sharedList: false, sharedParts: [false] },
    { name: "an emote", text: [emote], sharedList: true, sharedParts: [true] },
    { name: "a long text with an emote", text: [{ type: "text", text: "a comment longer than a short one" }, emote], sharedList: false, sharedParts: [false, true] },
    { name: "a text part with other members", text: [{ type: "text", text: "草", extra: 1 } as MessagePart], sharedList: false, sharedParts: [false] },
    { name: "an emote without its size", text: [{ type: "image", url: "https://example.com/e.png", alt: null } as unknown as MessagePart], sharedList: true, sharedParts: [true] },
    { name: "an image with other members", text: [{ ...emote, site_data: { x: 1 } }], sharedList: false, sharedParts: [false] },
  ] as { name: string; text: MessagePart[]; sharedList: boolean; sharedParts: boolean[] }[])(
    "keeps the message of $name whole and shares only what repeats safely",
    ({ text, sharedList, sharedParts }) => {
      const maker = new CommentRowMaker(sources);
      const copy = () => structuredClone(text);
      const a = maker.make(record("a", copy()));
      const b = maker.make(record("b", copy()));
      expect(a.text).toEqual(text);
      expect(b.text).toEqual(text);
      expect(a.text === b.text).toBe(sharedList);
      expect(a.text.map((p, i) => p === b.text[i])).toEqual(sharedParts);
    },
  );

  it("keeps apart images that differ only in a member missing or null", () => {
    const maker = new CommentRowMaker(sources);
    const bare: MessagePart = { type: "image", url: "https://example.com/e.png" };
    const withNull = { ...bare, alt: null } as unknown as MessagePart;
    expect(maker.make(record("a", [withNull])).text).toEqual([withNull]);
    expect(maker.make(record("b", [bare])).text).toEqual([bare]);
  });
});

describe("comment rows", () => {
  const MEMBERS: (keyof CommentRecord)[] = [
    "id", "user_name", "user_id", "site_id", "badges", "text", "timestamp", "connection_id",
    "is_visible", "replaces_id", "kind", "avatar_url", "amount_text", "is_first",
  ];
  const read = (row: CommentRecord) => Object.fromEntries(MEMBERS.map((k) => [k, row[k]]).filter(([, v]) => v !== undefined));
  const badge: Badge = { name: "member", image_url: "https://example.com/b.png" };
  const base = record("a", [{ type: "text", text: "hello" }]);

  // Rows of one author share what repeats; a row that differs from the one
  // before it in a single member must still read back its own record.
  const variants: CommentRecord[] = [
    base,
    { ...base, id: "b" },
    { ...base, id: "c", user_name: [{ type: "text", text: "renamed" }] },
    { ...base, id: "d", user_name: [{ type: "text", text: "viewer" }, { type: "image", url: "https://example.com/n.png" }] },
    { ...base, id: "e", badges: [badge] },
    { ...base, id: "f", badges: [{ ...badge, name: "moderator" }] },
    { ...base, id: "g", avatar_url: "https://example.com/a.png" },
    { ...base, id: "h", kind: "monetary", amount_text: "¥500" },
    { ...base, id: "i", is_first: true },
    { ...base, id: "j", connection_id: "c2" },
    { ...base, id: "k", site_id: "other" },
    { ...base, id: "l", user_id: "u2" },
    { ...base, id: "m", is_visible: false },
    { ...base, id: "n", replaces_id: "a" },
    { ...base, id: "o", timestamp: 1.5, text: [{ type: "text", text: "two" }, { type: "text", text: " parts" }] },
    { ...base, id: "p", text: [] },
    { ...base, id: "q", user_name: [{ type: "text", text: "viewer", extra: 1 } as MessagePart] },
  ];

  it("reads back every member of its record, whatever the rows made before it share", () => {
    const maker = new CommentRowMaker(sources);
    const rows = variants.map((r) => maker.make(structuredClone(r)));
    expect(rows.map(read)).toEqual(variants.map(read));
  });

  it("gives the colour rules of its author, connection and first-comment flag", () => {
    const maker = new CommentRowMaker(sources);
    const [a, b, first, other] = [base, { ...base, id: "b" }, { ...base, id: "i", is_first: true }, { ...base, id: "j", connection_id: "c2" }].map((r) => maker.make(r));
    expect(a.colorInfo).toBe(b.colorInfo);
    expect([first.colorInfo.isFirst, other.colorInfo.connectionId, a.colorInfo.userId]).toEqual([true, "c2", "site::u1"]);
    expect(a.userKey).toBe("site::u1");
  });

  it("joins the text parts of its message, images left out", () => {
    const maker = new CommentRowMaker(sources);
    const texts = [[{ type: "text", text: "草" }], [{ type: "text", text: "a" }, emote, { type: "text", text: "b" }], []] as MessagePart[][];
    expect(texts.map((t, i) => maker.make(record(`r${i}`, t)).plainText)).toEqual(["草", "ab", ""]);
  });

  it("is made again under another id or hidden, without the height measured for it", () => {
    const maker = new CommentRowMaker(sources);
    const row = maker.make({ ...base, amount_text: "¥100", replaces_id: "x" });
    row.gridHeight = 42;
    const renamed = row.withId("z");
    const hidden = row.hidden();
    expect(read(renamed)).toEqual({ ...read(row), id: "z" });
    expect(read(hidden)).toEqual({ ...read(row), is_visible: false });
    expect([renamed.gridHeight, hidden.gridHeight]).toEqual([0, 0]);
  });
});
