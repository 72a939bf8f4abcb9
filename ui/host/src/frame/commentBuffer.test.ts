import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createCommentBuffer, extendedFrom, mergeCommentRows, type MergeableRow } from "./commentBuffer";

interface Row extends MergeableRow {
  text: string;
}

const row = (id: string, text = id): Row => ({ id, text, is_visible: true, replaces_id: null });
const edit = (id: string, target: string, text: string): Row => ({ id, text, is_visible: true, replaces_id: target });
const del = (id: string, target: string): Row => ({ id, text: "", is_visible: false, replaces_id: target });
const placeholder = (id: string): Row => ({ id, text: "", is_visible: false, replaces_id: null });
const shown = (rows: Row[]) => rows.map((r) => `${r.id}:${r.text}${r.is_visible ? "" : " (hidden)"}`);

describe("mergeCommentRows", () => {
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
    expect(shown(mergeCommentRows(old, pending))).toEqual(want);
  });

  it.each([
    { name: "plain rows", pending: [row("b")], extends: true },
    { name: "an edit of a row of the same window", pending: [row("b"), edit("e", "b", "B2")], extends: true },
    { name: "a deletion of nothing listed", pending: [del("d", "zz")], extends: true },
    { name: "an edit of a listed row", pending: [edit("e", "a", "A2")], extends: false },
    { name: "a deletion of a listed row", pending: [del("d", "a")], extends: false },
  ])("marks the merge as an extension of the list only when listed rows stay: $name", ({ pending, extends: ext }) => {
    const old = [row("a")];
    const merged = mergeCommentRows(old, pending);
    expect(extendedFrom(merged) === old).toBe(ext);
  });

  it("leaves the shown list untouched", () => {
    const old = [row("a")];
    mergeCommentRows(old, [edit("e", "a", "A2"), del("d", "a")]);
    expect(shown(old)).toEqual(["a:a"]);
  });
});

describe("createCommentBuffer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("hands every row of one 32 ms window to a single flush", () => {
    const flush = vi.fn();
    const buffer = createCommentBuffer<Row>(flush);
    buffer.push([row("a")]);
    vi.advanceTimersByTime(20);
    buffer.push([row("b"), row("c")]);
    vi.advanceTimersByTime(11);
    expect(flush).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(flush).toHaveBeenCalledTimes(1);
    expect(shown(flush.mock.calls[0][0])).toEqual(["a:a", "b:b", "c:c"]);

    buffer.push([row("d")]);
    vi.advanceTimersByTime(32);
    expect(flush).toHaveBeenCalledTimes(2);
    expect(shown(flush.mock.calls[1][0])).toEqual(["d:d"]);
  });

  it("drops waiting rows when cancelled", () => {
    const flush = vi.fn();
    const buffer = createCommentBuffer<Row>(flush);
    buffer.push([row("a")]);
    buffer.cancel();
    vi.advanceTimersByTime(100);
    expect(flush).not.toHaveBeenCalled();
  });

  it("does not flush an emptied window", () => {
    const flush = vi.fn();
    const buffer = createCommentBuffer<Row>(flush);
    buffer.push([row("a")]);
    buffer.updatePending(() => []);
    vi.advanceTimersByTime(32);
    expect(flush).not.toHaveBeenCalled();
  });
});
