import { describe, expect, it } from "vitest";
import { CommentList } from "../../frame/commentList";
import type { CommentRecord, UserSettingsMap } from "../../types";
import { DrawnComments, isDrawn, partsText } from "./commentFilter";
import { elapsedText, metadataRows } from "./metadataRows";
import { blockingReason, booleanOptions, extraValues } from "./sendForm";
import { connection } from "./testConnection";
import { testComment } from "../../testing/records";

function comment(id: string, extra: Partial<CommentRecord> = {}): CommentRecord {
  return testComment(id, {
    user_name: [{ type: "text", text: "name" }],
    text: [{ type: "text", text: `text ${id}` }],
    ...extra,
  });
}

const t = (key: string) => `<${key}>`;

describe("drawn comments", () => {
  const ng: UserSettingsMap = { "yt::bad": { nickname: "", is_plx_ng: true }, "tw::u1": { nickname: "", is_plx_ng: true } };
  it.each([
    { name: "a plain row", row: comment("a"), words: [], want: true },
    { name: "a hidden row", row: comment("a", { is_visible: false }), words: [], want: false },
    { name: "a user flagged NG on this site", row: comment("a", { user_id: "bad" }), words: [], want: false },
    { name: "the same user id on a site where it is not flagged", row: comment("a"), words: [], want: true },
    { name: "text holding an NG word", row: comment("a", { text: [{ type: "text", text: "buy cheap now" }] }), words: ["cheap"], want: false },
    { name: "NG words match case-sensitively", row: comment("a", { text: [{ type: "text", text: "Cheap" }] }), words: ["cheap"], want: true },
    {
      name: "an NG word across two text parts",
      row: comment("a", { text: [{ type: "text", text: "ch" }, { type: "image", url: "https://x/e.png", alt: "zz" }, { type: "text", text: "eap" }] }),
      words: ["cheap"],
      want: false,
    },
    { name: "image alternative texts are not searched", row: comment("a", { text: [{ type: "image", url: "https://x/e.png", alt: "cheap" }] }), words: ["cheap"], want: true },
  ])("$name: drawn = $want", ({ row, words, want }) => {
    expect(isDrawn(row, ng, words)).toBe(want);
  });

  it("joins text parts and leaves images out", () => {
    expect(partsText([{ type: "text", text: "a" }, { type: "image", url: "https://x" }, { type: "text", text: "b" }])).toBe("ab");
  });

  it("keeps the drawn rows those of a fresh filtering through every kind of change", () => {
    const spam = (id: string, extra: Partial<CommentRecord> = {}) => comment(id, { text: [{ type: "text", text: "spam" }], ...extra });
    const list = new CommentList<CommentRecord>();
    const drawn = new DrawnComments<CommentRecord>();
    const none: UserSettingsMap = {};
    const flagged: UserSettingsMap = { "yt::u2": { nickname: "", is_plx_ng: true } };
    const spamWords = ["spam"];
    const noWords: string[] = [];
    const steps: { name: string; change: () => void; settings?: UserSettingsMap; words?: string[]; want: string[]; inPlace: boolean }[] = [
      { name: "rows appended", change: () => list.merge([comment("a"), spam("b"), comment("c"), comment("d")]), want: ["a", "c", "d"], inPlace: false },
      { name: "more rows appended", change: () => list.merge([comment("e"), spam("f")]), want: ["a", "c", "d", "e"], inPlace: true },
      { name: "a drawn row edited", change: () => list.merge([comment("x1", { replaces_id: "a" })]), want: ["a", "c", "d", "e"], inPlace: true },
      { name: "a drawn row edited into an NG word", change: () => list.merge([spam("x2", { replaces_id: "c" })]), want: ["a", "d", "e"], inPlace: true },
      { name: "an NG row edited clean", change: () => list.merge([comment("x3", { replaces_id: "b" })]), want: ["a", "b", "d", "e"], inPlace: true },
      { name: "a placeholder, then its update", change: () => (list.merge([comment("p", { is_visible: false }), comment("g")]), list.merge([comment("x4", { replaces_id: "p" })])), want: ["a", "b", "d", "e", "p", "g"], inPlace: true },
      { name: "a first row edited clean behind NG rows", change: () => (list.merge([spam("x5", { replaces_id: "a" })]), list.merge([comment("x6", { replaces_id: "a" })])), want: ["a", "b", "d", "e", "p", "g"], inPlace: true },
      { name: "a deletion", change: () => list.merge([comment("x7", { replaces_id: "d", is_visible: false })]), want: ["a", "b", "e", "p", "g"], inPlace: false },
      { name: "a user flagged NG", change: () => list.merge([comment("h", { user_id: "u2" })]), settings: flagged, want: ["a", "b", "e", "p", "g"], inPlace: false },
      { name: "the NG words cleared", change: () => undefined, settings: flagged, words: noWords, want: ["a", "b", "c", "e", "f", "p", "g"], inPlace: false },
      { name: "the NG flag cleared", change: () => undefined, words: noWords, want: ["a", "b", "c", "e", "f", "p", "g", "h"], inPlace: false },
    ];
    for (const step of steps) {
      const before = drawn.rows;
      step.change();
      const settings = step.settings ?? none;
      const words = step.words ?? spamWords;
      drawn.update(list.rows, list.version, settings, words);
      expect(drawn.rows.map((r) => r.id), step.name).toEqual(step.want);
      expect(drawn.rows, step.name).toEqual(list.rows.filter((r) => isDrawn(r, settings, words)));
      expect(drawn.rows === before, step.name).toBe(step.inPlace);
    }
  });

  it("filters a list it does not follow anew for every new array", () => {
    const drawn = new DrawnComments<CommentRecord>();
    drawn.update([comment("a")], 0, {}, []);
    drawn.update([comment("b"), comment("c")], 0, {}, []);
    expect(drawn.rows.map((r) => r.id)).toEqual(["b", "c"]);
  });
});

describe("elapsed time", () => {
  it.each([
    { start: undefined, now: 5000, want: "-" },
    { start: 0, now: 65_000, want: "1:05" },
    { start: 0, now: 3_725_000, want: "1:02:05" },
    { start: 0, now: 3_599_999, want: "59:59" },
    { start: 0, now: 36_000_000, want: "10:00:00" },
    { start: 100, now: 50_000, want: "0:00" },
    { start: 10.5, now: 20_000, want: "0:09" },
  ])("started at $start, now $now ms: $want", ({ start, now, want }) => {
    expect(elapsedText(start, now)).toBe(want);
  });
});

describe("metadata rows", () => {
  it("shows dashes for missing or null values and keeps unchanged row objects", () => {
    const conns = [connection("c1"), connection("c2")];
    const first = metadataRows(conns, { c1: { title: "T", viewer_count: null, total_viewer_count: 12, start_time: 5 } }, []);
    expect(first.map((r) => [r.connection_name, r.title, r.broadcaster_name, r.viewer_count, r.total_viewer_count, r.others, r.start_time])).toEqual([
      ["name-c1", "T", "-", "-", "12", "-", 5],
      ["name-c2", "-", "-", "-", "-", "-", undefined],
    ]);
    const second = metadataRows(conns, { c1: { title: "T", viewer_count: null, total_viewer_count: 12, start_time: 5 }, c2: { title: "new" } }, first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
    expect(second[1].title).toBe("new");
  });
});

describe("send form rules", () => {
  it.each([
    { name: "nothing chosen", chosen: "", conns: [connection("c1")], want: "<commentsTab.noConnectionSelected>" },
    { name: "a connection no longer listed", chosen: "gone", conns: [connection("c1")], want: "<commentsTab.notConnected>" },
    { name: "a connecting connection", chosen: "c1", conns: [connection("c1", { status: { type: "Connecting" } })], want: "<commentsTab.notConnected>" },
    {
      name: "posting refused with a reason",
      chosen: "c1",
      conns: [connection("c1", { comment_availability: { can_post: false, reason: "members only" } })],
      want: "members only",
    },
    {
      name: "posting refused with an empty reason",
      chosen: "c1",
      conns: [connection("c1", { comment_availability: { can_post: false, reason: "" } })],
      want: "<commentsTab.cannotPost>",
    },
    { name: "posting refused without a reason", chosen: "c1", conns: [connection("c1", { comment_availability: { can_post: false } })], want: "<commentsTab.cannotPost>" },
    { name: "connected and allowed", chosen: "c1", conns: [connection("c1", { comment_availability: { can_post: true } })], want: null },
  ])("$name", ({ chosen, conns, want }) => {
    expect(blockingReason(chosen, conns, t)).toBe(want);
  });

  it("offers a checkbox for each boolean member but the text", () => {
    const schema = {
      properties: {
        text: { type: "boolean" },
        anonymous: { type: "boolean", title: "Anonymous" },
        sage: { type: "boolean" },
        colour: { type: "string", title: "Colour" },
      },
    };
    expect(booleanOptions(schema)).toEqual([
      { key: "anonymous", label: "Anonymous" },
      { key: "sage", label: "sage" },
    ]);
    expect(booleanOptions(null)).toEqual([]);
    expect(booleanOptions({ properties: [1] })).toEqual([]);
  });

  it.each([
    { values: { text: "hi" }, want: null },
    { values: { text: "hi", anonymous: true }, want: { anonymous: true } },
    { values: { text: "hi", anonymous: false }, want: { anonymous: false } },
  ])("sends the touched options only: $values", ({ values, want }) => {
    expect(extraValues(values)).toEqual(want);
  });
});
