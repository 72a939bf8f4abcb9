import { describe, expect, it } from "vitest";
import { CommentList, listChangesSince, type MergeableRow } from "./commentList";
import { hashId } from "./idCounts";

interface Row extends MergeableRow {
  text: string;
}

const row = (id: string, text = id): Row => ({ id, text, is_visible: true, replaces_id: null });
const edit = (id: string, target: string, text: string): Row => ({ id, text, is_visible: true, replaces_id: target });
const del = (id: string, target: string): Row => ({ id, text: "", is_visible: false, replaces_id: target });
const placeholder = (id: string): Row => ({ id, text: "", is_visible: false, replaces_id: null });
const shown = (rows: readonly Row[]) => rows.map((r) => `${r.id}:${r.text}${r.is_visible ? "" : " (hidden)"}`);

// Two ids of one hash, found by search.
const SAME_HASH = ["m-329599", "m-532382"] as const;

function listed(rows: Row[]): CommentList<Row> {
  const list = new CommentList<Row>();
  list.merge(rows);
  return list;
}

describe("merging pending rows", () => {
  it.each([
    { name: "plain rows are appended in arrival order", old: [row("a")], pending: [row("b"), row("c")], want: ["a:a", "b:b", "c:c"] },
    { name: "an edit of a shown row replaces it in place and keeps its id", old: [row("a"), row("b")], pending: [edit("e1", "a", "A2")], want: ["a:A2", "b:b"] },
    { name: "an edit of a row of the same window replaces that row", old: [], pending: [row("a"), row("b"), edit("e1", "a", "A2")], want: ["a:A2", "b:b"] },
    { name: "an edit whose target is in neither list is shown as a new row", old: [row("a")], pending: [edit("e1", "zz", "new")], want: ["a:a", "e1:new"] },
    { name: "an edit replaces only the first row with its target id", old: [row("a", "1"), row("a", "2")], pending: [edit("e1", "a", "X")], want: ["a:X", "a:2"] },
    { name: "a deletion removes every shown row with its target id", old: [row("a", "1"), row("b"), row("a", "2")], pending: [del("d1", "a")], want: ["b:b"] },
    { name: "a deletion removes its target from the same window", old: [row("x")], pending: [row("a"), row("b"), del("d1", "a")], want: ["x:x", "b:b"] },
    { name: "a deletion whose target is nowhere shows nothing", old: [row("a")], pending: [del("d1", "zz")], want: ["a:a"] },
    { name: "an edit after a deletion of the same target is shown as new", old: [row("a")], pending: [del("d1", "a"), edit("e1", "a", "again")], want: ["e1:again"] },
    { name: "a placeholder is kept, hidden", old: [row("a")], pending: [placeholder("p")], want: ["a:a", "p: (hidden)"] },
    { name: "an update naming a listed placeholder takes its place, shown", old: [placeholder("p"), row("b")], pending: [edit("e1", "p", "filled")], want: ["p:filled", "b:b"] },
    { name: "an update naming a placeholder of the same window takes its place", old: [], pending: [placeholder("p"), row("b"), edit("e1", "p", "filled")], want: ["p:filled", "b:b"] },
    { name: "a second update of an unmatched target does not find the first", old: [], pending: [edit("e1", "zz", "one"), edit("e2", "zz", "two")], want: ["e1:one", "e2:two"] },
  ])("$name", ({ old, pending, want }) => {
    const list = listed(old);
    list.merge(pending);
    expect(shown(list.rows)).toEqual(want);
  });

  it("finds a replaced row's id again for a later edit and forgets a deleted one", () => {
    const list = listed([row("a"), row("b")]);
    list.merge([edit("e1", "a", "A2")]);
    list.merge([edit("e2", "a", "A3"), del("d", "b")]);
    list.merge([edit("e3", "b", "back")]);
    expect(shown(list.rows)).toEqual(["a:A3", "e3:back"]);
  });

  it.each([
    { name: "plain rows", pending: [row("b")], want: { rewritten: false, replaced: [] } },
    { name: "an edit of a row of the same window", pending: [row("b"), edit("e", "b", "B2")], want: { rewritten: false, replaced: [] } },
    { name: "an edit of a listed row", pending: [edit("e", "a", "A2")], want: { rewritten: false, replaced: [{ index: 0, previous: "a:a", next: "a:A2" }] } },
    { name: "a deletion of a listed row", pending: [del("d", "a")], want: { rewritten: true } },
  ])("reports what a merge changed: $name", ({ pending, want }) => {
    const list = listed([row("a")]);
    const before = list.version;
    expect(list.merge(pending)).toBe(true);
    const changes = listChangesSince<Row>(list.rows, before);
    expect(
      changes && !changes.rewritten
        ? { rewritten: false, replaced: changes.replaced.map((r) => ({ index: r.index, previous: shown([r.previous])[0], next: shown([r.next])[0] })) }
        : changes,
    ).toEqual(want);
  });

  it.each([
    { name: "an edit of the unlisted id finds no row", pending: [edit("e", SAME_HASH[1], "new")], want: ["m-329599:m-329599", "b:b", "e:new"], changed: true },
    { name: "a deletion of the unlisted id removes nothing", pending: [del("d", SAME_HASH[1])], want: ["m-329599:m-329599", "b:b"], changed: false },
    { name: "a deletion of the listed id removes only its rows", pending: [del("d", SAME_HASH[0])], want: ["b:b"], changed: true },
  ])("tells apart ids of one hash: $name", ({ pending, want, changed }) => {
    expect(hashId(SAME_HASH[0])).toBe(hashId(SAME_HASH[1]));
    const list = listed([row(SAME_HASH[0]), row("b")]);
    expect(list.merge(pending)).toBe(changed);
    expect(shown(list.rows)).toEqual(want);
    list.merge([row(SAME_HASH[1], "late")]);
    list.merge([edit("e2", SAME_HASH[1], "edited")]);
    expect(shown(list.rows).slice(-1)).toEqual(["m-532382:edited"]);
  });

  it("reports nothing and keeps its version for a merge that changes nothing", () => {
    const list = listed([row("a")]);
    const before = list.version;
    expect(list.merge([del("d", "zz")])).toBe(false);
    expect(list.version).toBe(before);
  });

  it("cannot tell the changes of a version its log no longer reaches", () => {
    const list = listed([row("a")]);
    const before = list.version;
    for (let i = 0; i < 300; i++) list.merge([edit(`e${i}`, "a", `v${i}`)]);
    expect(listChangesSince(list.rows, before)).toBeNull();
    expect(listChangesSince(list.rows, list.version - 1)).toEqual({ rewritten: false, replaced: [expect.objectContaining({ index: 0 })] });
  });
});

describe("rewriting the list", () => {
  it("changes and drops rows in place, reports a rewrite and keeps the ids in step", () => {
    const list = listed([row("a"), row("b"), row("c")]);
    const rows = list.rows;
    const before = list.version;
    expect(list.rewrite((r) => (r.id === "b" ? null : r.id === "c" ? { ...r, is_visible: false } : r))).toBe(true);
    expect(list.rows).toBe(rows);
    expect(shown(list.rows)).toEqual(["a:a", "c:c (hidden)"]);
    expect(listChangesSince(list.rows, before)).toEqual({ rewritten: true });
    // The dropped id is no longer listed; the changed one still is.
    list.merge([edit("e1", "b", "B"), edit("e2", "c", "C")]);
    expect(shown(list.rows)).toEqual(["a:a", "c:C", "e1:B"]);
  });

  it("reports no change when nothing changed", () => {
    const list = listed([row("a")]);
    expect(list.rewrite((r) => r)).toBe(false);
  });
});
