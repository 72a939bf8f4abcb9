import { describe, expect, it } from "vitest";
import { columnsToSettings, restoreColumns } from "./columns";
import { restorePinnedTabs, togglePinnedTab } from "./tabs";
import { flattenUserSettings, nestUserSettings, splitUserKey, withUserEntry } from "./userKeys";
import { dropStartTime, keepMetadataOf, mergeStreamMetadata } from "./metadata";
import type { Column, ColumnSettings } from "../types";

const t = (key: string) => `<${key}>`;

describe("restoreColumns", () => {
  const layout = (cols: Column[]) => cols.map((c) => `${c.key}:${c.width}:${c.visible ? "on" : "off"}`);

  it.each<{ name: string; saved: ColumnSettings; want: string[] }>([
    {
      name: "named columns first, unknown names skipped, the rest in default order",
      saved: { order: ["text", "bogus", "timestamp", "connection_name"], widths: {}, visibility: {} },
      want: ["text:400:on", "timestamp:150:on", "connection_name:150:on", "avatar_url:48:on", "user_name:150:on", "user_id:150:off"],
    },
    {
      name: "widths and visibility where the record has them, defaults elsewhere",
      saved: { order: [], widths: { user_id: 90, avatar_url: 32 }, visibility: { user_id: true, timestamp: false } },
      want: ["connection_name:150:on", "avatar_url:32:on", "user_name:150:on", "user_id:90:on", "text:400:on", "timestamp:150:off"],
    },
    {
      name: "the comment text cannot be hidden by a saved layout",
      saved: { order: ["text"], widths: {}, visibility: { text: false } },
      want: ["text:400:on", "connection_name:150:on", "avatar_url:48:on", "user_name:150:on", "user_id:150:off", "timestamp:150:on"],
    },
  ])("$name", ({ saved, want }) => {
    expect(layout(restoreColumns(saved, t))).toEqual(want);
  });

  it("takes the labels of the language in force", () => {
    expect(restoreColumns({ order: ["text"], widths: {}, visibility: {} }, t)[0].label).toBe("<app.columnComment>");
  });
});

describe("columnsToSettings", () => {
  it("writes order, widths (100 when missing) and visibility (shown unless false)", () => {
    const cols = [
      { key: "a", label: "A", width: 120, visible: false, resizable: true },
      { key: "b", label: "B", width: undefined as unknown as number, visible: undefined as unknown as boolean, resizable: true },
    ];
    expect(columnsToSettings(cols)).toEqual({ order: ["a", "b"], widths: { a: 120, b: 100 }, visibility: { a: false, b: true } });
  });
});

describe("pinned tabs", () => {
  it.each([
    { name: "nothing saved keeps the default", saved: null, want: ["comments", "updates", "plugins", "settings"] },
    { name: "an empty list keeps the default", saved: [], want: ["comments", "updates", "plugins", "settings"] },
    { name: "a list without comments gets it first", saved: ["users", "plugins"], want: ["comments", "users", "plugins"] },
    { name: "a list with comments is kept as saved", saved: ["ng-words", "comments"], want: ["ng-words", "comments"] },
    { name: "unknown and repeated ids are dropped", saved: ["users", "nope", "users"], want: ["comments", "users"] },
  ])("$name", ({ saved, want }) => {
    expect(restorePinnedTabs(saved)).toEqual(want);
  });

  it.each([
    { name: "pinning appends", pinned: ["comments", "updates"], id: "users", want: ["comments", "updates", "users"] },
    { name: "unpinning removes", pinned: ["comments", "updates", "users"], id: "updates", want: ["comments", "users"] },
    { name: "comments never changes", pinned: ["comments"], id: "comments", want: ["comments"] },
  ] as const)("$name", ({ pinned, id, want }) => {
    expect(togglePinnedTab(pinned, id)).toEqual(want);
  });
});

describe("user keys", () => {
  it.each([
    { key: "yt::abc", want: { siteId: "yt", userId: "abc" } },
    { key: "yt::a::b", want: { siteId: "yt", userId: "a::b" } },
    { key: "::abc", want: { siteId: "", userId: "abc" } },
    { key: "plain", want: { siteId: "", userId: "plain" } },
  ])("splits $key at its first separator", ({ key, want }) => {
    expect(splitUserKey(key)).toEqual(want);
  });

  it("flattens the stored document and nests it back unchanged", () => {
    const stored = {
      yt: { u1: { nickname: "n", is_plx_ng: false }, "a::b": { nickname: "", is_plx_ng: true, bgColor: "#fff" } },
      __unknown__: { "": { nickname: "sys", is_plx_ng: false } },
    };
    const map = flattenUserSettings(stored);
    expect(Object.keys(map).sort()).toEqual(["__unknown__::", "yt::a::b", "yt::u1"]);
    expect(nestUserSettings(map)).toEqual(stored);
  });

  it("skips values of the stored document that are not entries", () => {
    expect(flattenUserSettings({ yt: { u1: "x", u2: { nickname: "ok", is_plx_ng: false } }, bad: 3 })).toEqual({
      "yt::u2": { nickname: "ok", is_plx_ng: false },
    });
  });

  it("creates a missing entry with an empty nickname before changing it", () => {
    expect(withUserEntry({}, "yt::u", { bgColor: "#000" })).toEqual({ "yt::u": { nickname: "", is_plx_ng: false, bgColor: "#000" } });
  });
});

describe("stream metadata", () => {
  const before = { c1: { title: "old", start_time: 5, viewer_count: 3 }, c2: { title: "other" } };

  it.each([
    { name: "fields are laid over the earlier ones", payload: { connection_id: "c1", viewer_count: 9 }, want: { connection_id: "c1", title: "old", start_time: 5, viewer_count: 9 } },
    { name: "clear drops the earlier fields", payload: { connection_id: "c1", clear: true, title: "new" }, want: { connection_id: "c1", title: "new" } },
  ])("$name", ({ payload, want }) => {
    const after = mergeStreamMetadata(before, payload);
    expect(after.c1).toEqual(want);
    expect(after.c2).toEqual(before.c2);
  });

  it("a stream that ended keeps its metadata without the start time", () => {
    expect(dropStartTime(before, "c1").c1).toEqual({ title: "old", viewer_count: 3 });
  });

  it("keeps only the metadata of listed connections", () => {
    expect(Object.keys(keepMetadataOf(before, ["c2", "c3"]))).toEqual(["c2"]);
  });
});
