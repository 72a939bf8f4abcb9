import { describe, expect, it } from "vitest";
import { session } from "../testing/records";
import {
  connectionParts,
  DEFAULT_SESSION_LIST_FIELDS,
  parseVisibleFields,
  summaryPieces,
  type ConnectionPart,
  type SessionListField,
} from "./listFields";

describe("parseVisibleFields", () => {
  it.each([
    ["missing", null],
    ["empty", ""],
    ["an object", "{}"],
    ["an empty array", "[]"],
    ["an array of unknown keys", '["title", 3, null]'],
    ["not JSON", "started_at"],
  ])("%s gives the defaults", (_what, stored) => {
    expect(parseVisibleFields(stored)).toEqual(DEFAULT_SESSION_LIST_FIELDS);
  });

  it("keeps the known keys in stored order", () => {
    expect(parseVisibleFields('["site_name", "bogus", "started_at", "site_name"]')).toEqual(["site_name", "started_at"]);
  });
});

describe("list item lines", () => {
  const all = new Set<SessionListField>(["started_at", "duration", "comment_count"]);
  const start = new Date(2026, 0, 5, 9, 3).getTime();

  it("writes start, length and count", () => {
    const s = session({ started_at_ms: start, ended_at_ms: start + 3_723_000, comment_count: 12_345 });
    expect(summaryPieces(s, all)).toEqual(["01/05 09:03〜", "長さ 01:02:03", "12,345コメ"]);
  });

  it("leaves out the length of a session still recording and dashes a missing start", () => {
    expect(summaryPieces(session({ started_at_ms: start }), all)).toEqual(["01/05 09:03〜", "0コメ"]);
    expect(summaryPieces(session(), new Set(["started_at"]))).toEqual(["—〜"]);
  });

  const conn = { connection_id: "c", name: "配信A", site_name: null, broadcaster_name: "Bob" };
  const part = (text: string, before = "", after = ""): ConnectionPart => ({ before, text, after });
  it.each([
    [["site_name"], []],
    [["connection_name"], [part("配信A")]],
    [["connection_name", "site_name", "broadcaster_name"], [part("配信A"), part("Bob", "配信者: ")]],
  ] as [SessionListField[], ConnectionPart[]][])("a connection without site with %j gives %j", (keys, parts) => {
    expect(connectionParts(conn, new Set(keys))).toEqual(parts);
  });

  it("puts the site name in brackets and leaves out an empty connection name", () => {
    const visible = new Set<SessionListField>(["connection_name", "site_name"]);
    expect(connectionParts({ ...conn, name: "", site_name: "replay" }, visible)).toEqual([part("replay", "[", "]")]);
  });
});
