import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createCommentBuffer } from "./commentBuffer";
import type { MergeableRow } from "./commentList";

interface Row extends MergeableRow {
  text: string;
}

const row = (id: string, text = id): Row => ({ id, text, is_visible: true, replaces_id: null });
const shown = (rows: Row[]) => rows.map((r) => `${r.id}:${r.text}${r.is_visible ? "" : " (hidden)"}`);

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
